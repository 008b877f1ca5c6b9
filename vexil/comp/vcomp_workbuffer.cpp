// The work buffer that multi-codec blocks share: one per process, handed to one call at a
// time. A call that finds it taken gets a private block instead of waiting, so the lock is
// held only while the buffer changes hands.
#include "vexil/comp/vcomp.h"
#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"
#include "vexil/os/process.h"
#include "vexil/os/sync.h"

namespace VComp {

namespace {

struct SharedBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t holder;  // thread id of the call that has it, 0 while free
    bool held;
    VOs::Lock lock;
};

SharedBuffer gShared;

// The lock lives from static initialisation to process exit.
VOs::LockLifetime gSharedLockLifetime(&gShared.lock);

uint8_t* NewBlock(uint32_t size) {
    return static_cast<uint8_t*>(VMem::Alloc(size, Internal::kTag, __LINE__));
}

void FreeBlock(uint8_t* block) {
    VMem::Free(block, Internal::kTag, __LINE__);
}

}  // namespace

namespace Internal {

WorkBuffer AcquireWorkBuffer(uint32_t size) {
    {
        VOs::LockGuard guard(&gShared.lock);
        if (!gShared.held) {
            if (gShared.data != nullptr && gShared.size < size) {
                FreeBlock(gShared.data);
                gShared.data = nullptr;
            }
            if (gShared.data == nullptr) {
                gShared.data = NewBlock(size);
                gShared.size = size;
            }
            gShared.held = true;
            gShared.holder = VOs::CurrentThreadId();
            return {gShared.data, false};
        }
    }
    // Taken by another call: this one gets a block of its own, allocated outside the lock.
    return {NewBlock(size), true};
}

void ReleaseWorkBuffer(const WorkBuffer& buffer) {
    if (buffer.data == nullptr) return;
    if (!buffer.isPrivate) {
        VOs::LockGuard guard(&gShared.lock);
        if (buffer.data == gShared.data) {
            gShared.held = false;
            gShared.holder = 0;
            return;
        }
        // Destroy let go of the buffer while this call had it; it is this call's to free.
    }
    FreeBlock(buffer.data);
}

}  // namespace Internal

int Destroy() {
    Internal::ReleaseZlibCoders();
    VOs::LockGuard guard(&gShared.lock);
    // A buffer that a call still holds is left to that call's release.
    if (gShared.data != nullptr && !gShared.held) FreeBlock(gShared.data);
    gShared.data = nullptr;
    gShared.size = 0;
    gShared.held = false;
    gShared.holder = 0;
    return 1;
}

}  // namespace VComp
