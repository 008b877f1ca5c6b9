// The time stamps of log lines. Formatting the local time costs more than writing a line, so
// the last stamp of any log is kept with the tick count it was made at, and a line written
// in the same tick takes it again.
//
// The cache has no lock, so that four logs never wait for each other here. It is a sequence
// lock that nobody waits on: a writer that finds it taken keeps its own text to itself, and
// a reader that sees a write going on formats its own text. So a reader only ever takes a
// complete text, never one half replaced.
#include <atomic>
#include <cstring>

#include "vexil/core/vlog_internal.h"
#include "vexil/core/vstr.h"

namespace VLog::Internal {

namespace {

constexpr uint32_t kStampWords = kStampCapacity / sizeof(uint64_t);

std::atomic<uint32_t> gSequence;  // odd while a writer replaces the text
std::atomic<uint32_t> gValid;     // non-zero once a text is kept
std::atomic<uint32_t> gTick;      // the tick count the text was made at
std::atomic<uint64_t> gText[kStampWords];

std::atomic<TickSource> gTickSource;
std::atomic<TimeSource> gTimeSource;

uint32_t Tick() {
    const TickSource source = gTickSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : VOs::TickCount();
}

uint32_t Format(char* text) {
    VOs::LocalTime now{};
    const TimeSource source = gTimeSource.load(std::memory_order_relaxed);
    if (source != nullptr)
        source(&now);
    else
        VOs::GetLocalTime(&now);
    const int32_t length = VStr::Printf(
        text, kStampCapacity, "%u/%u %02u:%02u:%02u.%03u  ", unsigned{now.month}, unsigned{now.day},
        unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second}, unsigned{now.milliseconds});
    return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// The kept text of tick, into text; false when there is none or a writer is at work.
bool TakeKept(uint32_t tick, char* text) {
    const uint32_t before = gSequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || gValid.load(std::memory_order_relaxed) == 0 ||
        gTick.load(std::memory_order_relaxed) != tick)
        return false;
    uint64_t words[kStampWords];
    for (uint32_t i = 0; i < kStampWords; ++i)
        words[i] = gText[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (gSequence.load(std::memory_order_relaxed) != before) return false;
    std::memcpy(text, words, kStampCapacity);
    text[kStampCapacity - 1] = '\0';
    return true;
}

void Keep(uint32_t tick, const char* text) {
    uint32_t sequence = gSequence.load(std::memory_order_relaxed);
    if ((sequence & 1) != 0 ||
        !gSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t words[kStampWords];
    std::memcpy(words, text, kStampCapacity);
    for (uint32_t i = 0; i < kStampWords; ++i)
        gText[i].store(words[i], std::memory_order_relaxed);
    gTick.store(tick, std::memory_order_relaxed);
    gValid.store(1, std::memory_order_relaxed);
    gSequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

uint32_t CurrentStamp(char* text) {
    const uint32_t tick = Tick();
    if (TakeKept(tick, text)) return VStr::Len(text);
    char made[kStampCapacity] = {};
    const uint32_t length = Format(made);
    Keep(tick, made);
    std::memcpy(text, made, kStampCapacity);
    return length;
}

void SetClock(TickSource tick, TimeSource time) {
    gTickSource.store(tick, std::memory_order_relaxed);
    gTimeSource.store(time, std::memory_order_relaxed);
    gValid.store(0, std::memory_order_relaxed);
}

}  // namespace VLog::Internal
