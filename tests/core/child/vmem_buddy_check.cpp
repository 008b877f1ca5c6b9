// The buddy rule of the memory manager, checked in a program of its own: a freed block merges
// with its buddy only when the buddy is free too. A manager that merges with a live buddy
// breaks the heap that every other test program starts on, and those die before they can say
// why. This one runs on a private heap before anything else and says what it does before it
// frees, so that its output names the rule even when the free itself crashes.
#include <cstdio>
#include <cstring>

#include "vexil/core/vmem.h"
#include "vexil/core/vmem3.h"

namespace {

constexpr uint32_t kOrder = 8;
constexpr uint32_t kFits = (1u << kOrder) - VMem::kHeaderSize;

int Fail(const char* what) {
    std::fprintf(stderr, "vmem_buddy_check: %s\n", what);
    return 1;
}

uintptr_t Offset(VMem3::Heap* heap, const void* payload) {
    return reinterpret_cast<uintptr_t>(payload) - VMem::kHeaderSize - VMem3::RegionBase(heap, 0);
}

int Check(VMem3::Heap* heap) {
    void* low = VMem3::Alloc(heap, kFits, "buddy", 1, 0);
    void* high = VMem3::Alloc(heap, kFits, "buddy", 2, 0);
    if (low == nullptr || high == nullptr || Offset(heap, low) != 0 || Offset(heap, high) != 1u << kOrder)
        return Fail("two blocks from an empty heap are not buddies side by side");
    std::memset(low, 0x6B, kFits);
    std::fprintf(stderr,
                 "vmem_buddy_check: freeing a block whose buddy is allocated: the two must stay apart\n");
    VMem3::Free(heap, high, "buddy", 3, 0);
    if (VMem3::FreeBlockCount(heap, kOrder) != 1)
        return Fail("a freed block merged with its allocated buddy");
    if (VMem3::RegionCount(heap) != 1)
        return Fail("the merge went on up and gave back the live block's region");
    void* again = VMem3::Alloc(heap, kFits, "buddy", 4, 0);
    if (again == nullptr || Offset(heap, again) != 1u << kOrder)
        return Fail("the live buddy was handed out again");
    if (static_cast<unsigned char*>(low)[kFits - 1] != 0x6B) return Fail("the live block's bytes changed");
    if (!VMem3::CheckHeap(heap)) return Fail("the heap does not check out");
    return 0;
}

}  // namespace

int main() {
    VMem3::Heap heap{};
    VMem3::Initialize(&heap);
    const int result = Check(&heap);
    VMem3::Destroy(&heap);
    if (result == 0) std::printf("vmem_buddy_check: a free never merges with an allocated buddy\n");
    return result;
}
