// VMem: the process-wide heap, one VMem3 heap in static storage.
#include "vexil/core/vmem.h"

#include "vexil/core/verr.h"
#include "vexil/core/vmem3.h"
#include "vexil/core/vmem3_internal.h"

namespace VMem {

void* Alloc(uint32_t size, const char* tag, int32_t line, uint32_t flags) {
    return VMem3::Alloc(VMem3::ProcessHeap(), size, tag, line, flags);
}

bool Free(void* pointer, const char* tag, int32_t line, uint32_t flags) {
    return VMem3::Free(VMem3::ProcessHeap(), pointer, tag, line, flags);
}

void* ReAlloc(void* pointer, uint32_t size, const char* tag, int32_t line, uint32_t flags) {
    return VMem3::ReAlloc(VMem3::ProcessHeap(), pointer, size, tag, line, flags);
}

void Initialize() {
    VMem3::Internal::LinkOperators();
    VMem3::Initialize(VMem3::ProcessHeap());
}

uint32_t LiveBlockCount() {
    return VMem3::GetUsage(VMem3::ProcessHeap()).liveBlocks;
}

uint64_t LiveByteCount() {
    return VMem3::GetUsage(VMem3::ProcessHeap()).liveBytes;
}

}  // namespace VMem

bool VMemDestroy() {
    VMem3::Heap* heap = VMem3::ProcessHeap();
    if (heap->initialized) {
#if VEXIL_FAULT_INJECTION
        // Test builds: every block still allocated at the very end of the process is a leak.
        VMem3::Usage usage = VMem3::GetUsage(heap);
        DebugPrintf("VMem live blocks at exit: %u (%llu bytes)\n", usage.liveBlocks,
                    static_cast<unsigned long long>(usage.liveBytes));
#endif
        DebugPrintf("VMemDestroy()\n");
        VMem3::Destroy(heap);
    }
    return true;
}
