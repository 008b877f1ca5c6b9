// Recursive locks on POSIX: recursive pthread mutexes in the lock's storage.
#include <pthread.h>

#include <new>

#include "vexil/os/sync.h"

namespace VOs {

// Builds a pthread mutex inside each Lock's own bytes, so LockInit must come before LockEnter and
// LockLeave, and LockDelete last.
static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage), "Lock storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(Lock), "Lock storage misaligned");

namespace {
pthread_mutex_t* Mutex(Lock* lock) {
    // The storage is declared as raw bytes; launder yields a valid pointer to the mutex that
    // LockInit built there.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(lock->storage));
}
}  // namespace

void LockInit(Lock* lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The owner may enter again, but must leave equally often before another thread gets in.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (lock->storage) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void LockDelete(Lock* lock) {
    pthread_mutex_destroy(Mutex(lock));
}
void LockEnter(Lock* lock) {
    pthread_mutex_lock(Mutex(lock));
}
void LockLeave(Lock* lock) {
    pthread_mutex_unlock(Mutex(lock));
}

}  // namespace VOs
