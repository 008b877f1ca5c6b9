// Recursive locks (critical sections), interlocked counters and one-time initialisation.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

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

// Sets a lock up for as long as this object lives: a static one beside a static lock keeps
// the lock from static initialisation to process exit.
class LockLifetime {
  public:
    explicit LockLifetime(Lock* lock) : lock_(lock) { LockInit(lock_); }
    ~LockLifetime() { LockDelete(lock_); }
    LockLifetime(const LockLifetime&) = delete;
    LockLifetime& operator=(const LockLifetime&) = delete;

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

// A one-time initialisation that shut-down may undo. Plain storage, zero meaning "not done",
// so that it works in a zero-initialised static before any static constructor has run.
struct Once {
    int32_t state;  // 0 not done, 1 being done or undone, 2 done
};

// Runs init on the first call. A thread that arrives while another runs it waits until it
// has finished, so that nobody sees what it sets up half made; later calls return at once.
// Neither init nor undo (below) may call CallOnce on the same Once: it would wait for itself.
template <typename Init>
void CallOnce(Once* once, Init&& init) {
    std::atomic_ref<int32_t> state(once->state);
    for (;;) {
        int32_t seen = state.load();
        if (seen == 2) return;
        if (seen == 0 && state.compare_exchange_strong(seen, 1)) {
            init();
            state.store(2);
            return;
        }
        // Initialisations are short: giving up the time slice is enough.
        std::this_thread::yield();
    }
}

// When init has run, runs undo and makes the next CallOnce run init again; false and
// nothing done otherwise. For shut-down: no other thread may use what init set up.
template <typename Undo>
bool ResetOnce(Once* once, Undo&& undo) {
    std::atomic_ref<int32_t> state(once->state);
    int32_t done = 2;
    if (!state.compare_exchange_strong(done, 1)) return false;
    undo();
    state.store(0);
    return true;
}

}  // namespace VOs
