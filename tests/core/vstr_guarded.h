// A test buffer of a given capacity with guard bytes on both sides, to prove that an
// operation writes nothing outside the capacity it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexil/os/errors.h"

namespace VStrTest {

class GuardedBuffer {
  public:
    static constexpr size_t kGuard = 16;
    static constexpr char kFill = static_cast<char>(0xA5);

    explicit GuardedBuffer(size_t capacity)
        : bytes_(kGuard + capacity + kGuard, kFill), capacity_(capacity) {}

    char* data() { return bytes_.data() + kGuard; }
    size_t capacity() const { return capacity_; }

    // Puts text (with its terminator) at the start of the capacity.
    void Set(const std::string& text) { std::memcpy(data(), text.c_str(), text.size() + 1); }

    // No byte before the buffer or after its capacity has changed.
    bool GuardsIntact() const { return Unchanged(0, kGuard) && Unchanged(kGuard + capacity_, kGuard); }
    // No byte of the buffer from offset on has changed since construction.
    bool UntouchedFrom(size_t offset) const { return Unchanged(kGuard + offset, capacity_ - offset); }

    // The text at the start of the buffer; empty when it has no terminator inside the capacity.
    std::string Text() const {
        const char* begin = bytes_.data() + kGuard;
        const void* end = std::memchr(begin, '\0', capacity_);
        return end == nullptr ? std::string() : std::string(begin, static_cast<const char*>(end));
    }
    bool Terminated() const { return std::memchr(bytes_.data() + kGuard, '\0', capacity_) != nullptr; }

  private:
    bool Unchanged(size_t from, size_t count) const {
        for (size_t i = from; i < from + count; ++i) {
            if (bytes_[i] != kFill) return false;
        }
        return true;
    }

    std::vector<char> bytes_;
    size_t capacity_;
};

// A last error that no operation of the module sets, to show that success leaves it alone.
inline constexpr uint32_t kUntouched = 0x2A2A;

inline void ResetLastError() {
    VOs::SetLastError(kUntouched);
}

}  // namespace VStrTest
