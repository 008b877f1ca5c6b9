// Recursive locks on Windows: critical sections in the lock's storage.
#include <windows.h>

#include <new>

#include "vexil/os/sync.h"

namespace VOs {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock::storage), "Lock storage too small");

namespace {
CRITICAL_SECTION* Section(Lock* lock) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(lock->storage));
}
}  // namespace

void LockInit(Lock* lock) {
    InitializeCriticalSection(new (lock->storage) CRITICAL_SECTION);
}
void LockDelete(Lock* lock) {
    DeleteCriticalSection(Section(lock));
}
void LockEnter(Lock* lock) {
    EnterCriticalSection(Section(lock));
}
void LockLeave(Lock* lock) {
    LeaveCriticalSection(Section(lock));
}

}  // namespace VOs
