// VSettings: the library settings. Plain process-wide values that start at 0; atomics,
// because any thread may read them while another sets one.
#include "vexil/core/vsettings.h"

#include <atomic>

#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VSettings {

namespace {

std::atomic<uint32_t> gValues[kCount + 1];  // indexed by option number; 0 unused
std::atomic<uint32_t> gCounters[2];
std::atomic<BackgroundReaderSource> gReaderSource{nullptr};

// Options held as one value: not 6 (a pair of counters) and not 8 (never stored).
bool IsSingleValue(uint32_t option) {
    return option >= 1 && option <= kCount && option != kEventCounters && option != kBackgroundReader;
}

}  // namespace

uint32_t Get(uint32_t option) {
    if (!IsSingleValue(option)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    return gValues[option].load(std::memory_order_relaxed);
}

bool Set(uint32_t option, uint32_t value) {
    if (!IsSingleValue(option)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    gValues[option].store(value, std::memory_order_relaxed);
    return true;
}

void GetCounters(uint32_t* first, uint32_t* second) {
    if (first != nullptr) *first = gCounters[0].load(std::memory_order_relaxed);
    if (second != nullptr) *second = gCounters[1].load(std::memory_order_relaxed);
}

void SetCounters(uint32_t first, uint32_t second) {
    gCounters[0].store(first, std::memory_order_relaxed);
    gCounters[1].store(second, std::memory_order_relaxed);
}

void SetBackgroundReaderSource(BackgroundReaderSource source) {
    gReaderSource.store(source);
}

bool GetBackgroundReader(uint32_t* threadId, void** handle) {
    if (threadId != nullptr) *threadId = 0;
    if (handle != nullptr) *handle = nullptr;
    BackgroundReaderSource source = gReaderSource.load();
    if (source == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    return source(threadId, handle);
}

}  // namespace VSettings
