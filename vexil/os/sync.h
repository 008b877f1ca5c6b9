// Recursive locks (critical sections) and interlocked counters.
#pragma once
#include <atomic>
#include <cstdint>

namespace VOs {

// A recursive lock: the owning thread may enter it again. Plain storage, so that a lock
// can live in a zero-initialised static and be set up before any static constructor.
struct Lock {
    alignas(16) unsigned char storage[64];
};

void LockInit(Lock* lock);
void LockDelete(Lock* lock);
void LockEnter(Lock* lock);
void LockLeave(Lock* lock);

// Holds a lock for the life of a scope.
class LockGuard {
  public:
    explicit LockGuard(Lock* lock) : lock_(lock) { LockEnter(lock_); }
    ~LockGuard() { LockLeave(lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock* lock_;
};

// Interlocked operations on 32-bit values; each returns the value after the operation,
// except Exchange and CompareExchange, which return the value before it.
inline int32_t InterlockedIncrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_add(1) + 1;
}
inline int32_t InterlockedDecrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_sub(1) - 1;
}
inline int32_t InterlockedExchange(int32_t* value, int32_t newValue) {
    return std::atomic_ref<int32_t>(*value).exchange(newValue);
}
inline int32_t InterlockedCompareExchange(int32_t* value, int32_t newValue, int32_t comparand) {
    std::atomic_ref<int32_t>(*value).compare_exchange_strong(comparand, newValue);
    return comparand;
}
inline int32_t InterlockedRead(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).load();
}

}  // namespace VOs
