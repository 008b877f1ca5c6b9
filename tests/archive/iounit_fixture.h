// Helpers of the I/O unit tests: a unit over memory that records its traffic and can be
// told to fail, and a fresh folder per test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace iounit_test {

// A bottom unit over a byte vector that behaves like a file: a read with a count at the
// end fails, one without a count fails when it comes up short, writes grow the data.
class MemoryUnit : public IOUnit {
  public:
    // One entry for each Read or Write call, appended before the failure switches are looked at,
    // so refused requests are recorded too.
    struct Request {
        bool write;
        int64_t position;
        uint32_t size;
    };
    // The flag behind destroyed must outlive the unit, because the destructor writes through it.
    // It is how a test sees that the last release really deleted the unit.
    explicit MemoryUnit(std::vector<uint8_t> data, bool* destroyed = nullptr)
        : data_(std::move(data)), destroyed_(destroyed) {}
    ~MemoryUnit() override {
        if (destroyed_ != nullptr) *destroyed_ = true;
    }

    // With 10 bytes held, a read of 4 at position 8 copies 2 bytes. With a count it returns true
    // and sets 2; without one it returns false, although the 2 bytes are already in the buffer.
    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) override {
        requests.push_back({false, position, size});
        lastReadBuffer = buffer;
        if (count != nullptr) *count = 0;
        if (failReads || position < 0) return false;
        uint64_t at = static_cast<uint64_t>(position);
        // Testing at against the size first keeps the unsigned subtraction from wrapping when the
        // position lies past the end.
        uint32_t n =
            at >= data_.size() ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size, data_.size() - at));
        if (n != 0) std::memcpy(buffer, data_.data() + at, n);
        if (count != nullptr) *count = n;
        // A read of zero bytes succeeds in both forms, even at the end.
        return count != nullptr ? n >= 1 || size == 0 : n == size;
    }
    // A write past the end fills the gap with zeros: 2 bytes at position 20 over 10 bytes leave
    // 22, with 10 to 19 zero.
    bool Write(const void* buffer, int64_t position, uint32_t size) override {
        requests.push_back({true, position, size});
        if (failWrites || position < 0) return false;
        size_t end = static_cast<size_t>(position) + size;
        if (end > data_.size()) data_.resize(end);
        if (size != 0) std::memcpy(data_.data() + position, buffer, size);
        return true;
    }
    bool Flush() override {
        ++flushes;
        return true;
    }
    bool GetSize(uint64_t* size) override {
        if (failGetSize) return false;
        *size = data_.size();
        return true;
    }
    bool SetSize(uint64_t size) override {
        data_.resize(static_cast<size_t>(size));
        return true;
    }
    VOs::FileHandle GetHandle() override { return nullptr; }

    // Gives the live vector, not a copy; iterators into it die when a write or SetSize makes it
    // reallocate.
    std::vector<uint8_t>& data() { return data_; }
    size_t ReadsOf(uint32_t size) const {
        return static_cast<size_t>(std::count_if(
            requests.begin(), requests.end(), [&](const Request& r) { return !r.write && r.size == size; }));
    }
    size_t Writes() const {
        return static_cast<size_t>(
            std::count_if(requests.begin(), requests.end(), [](const Request& r) { return r.write; }));
    }

    std::vector<Request> requests;
    bool failReads = false;
    bool failWrites = false;
    bool failGetSize = false;
    int flushes = 0;
    // The address given to the latest Read, even a failed one. It is for comparing only, since the
    // memory may be gone by then.
    const void* lastReadBuffer = nullptr;

  private:
    std::vector<uint8_t> data_;
    bool* destroyed_;
};

// Bytes that differ from block to block and from their neighbours.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    // The same seed gives the same sequence, so a longer pattern starts with the shorter one.
    uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte comes from bits
        // 16 to 23. Seed 1 gives state 0x41C67EA6 and first byte 0xC6.
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// A fresh folder per test, named as the library speaks (backslash separators).
class IOUnitFolder : public testing::Test {
  protected:
    // The folder is named after the test alone, without its suite, so tests that may run at the
    // same time need different names. Clearing it first removes what an aborted run left behind.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("vexil-iounit-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not fail the test here.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_.string() + "\\" + name; }
    std::filesystem::path Native(const std::string& name) const { return dir_ / name; }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void Create(const std::string& name, const std::vector<uint8_t>& bytes) const {
        FILE* file = std::fopen(Native(name).string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
    }
    // A missing file and an empty one both give an empty vector.
    std::vector<uint8_t> Contents(const std::string& name) const {
        std::vector<uint8_t> bytes;
        FILE* file = std::fopen(Native(name).string().c_str(), "rb");
        if (file == nullptr) return bytes;
        // An int keeps EOF apart from a 0xFF byte.
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
        return bytes;
    }
    // The result holds only a pointer into path, so the string must live as long as the parameters
    // are used.
    static IOFileParams ReadParams(const std::string& path, uint32_t flags = VOs::kAttrNormal) {
        return IOFileParams{path.c_str(), VOs::kGenericRead, VOs::kShareRead, VOs::kOpenExisting, flags};
    }
    // Read access is asked for as well, so a test can read back through the same unit. Shared
    // reading lets Contents look at the file while the unit still has it open.
    static IOFileParams WriteParams(const std::string& path, uint32_t disposition,
                                    uint32_t flags = VOs::kAttrNormal) {
        return IOFileParams{path.c_str(), VOs::kGenericRead | VOs::kGenericWrite, VOs::kShareRead,
                            disposition, flags};
    }

    std::filesystem::path dir_;
};

}  // namespace iounit_test
