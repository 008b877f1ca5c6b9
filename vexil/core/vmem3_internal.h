// Pieces of the buddy allocator shared by its source files: header access, the free
// indexes, the regions and their commit bitmap, and what the checking tools are told.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexil/core/vmem3.h"

#if defined(__SANITIZE_ADDRESS__)
#define VMEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMEM_ASAN 1
#endif
#endif

#if defined(VMEM_ASAN)
#include <sanitizer/asan_interface.h>
// Code that reads and writes block headers inside payloads that are poisoned for callers.
#define VMEM_RAW __attribute__((no_sanitize_address))
#else
#define VMEM_RAW
#endif

namespace VMem3::Internal {

inline constexpr uint32_t kHeader = VMem::kHeaderSize;

inline uintptr_t AddressOf(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
inline BlockHeader* HeaderAt(uintptr_t address) {
    return reinterpret_cast<BlockHeader*>(address);
}
inline void* PayloadOf(BlockHeader* block) {
    return reinterpret_cast<void*>(AddressOf(block) + kHeader);
}
VMEM_RAW inline uint32_t OrderOf(const BlockHeader* block) {
    return block->order & kOrderMask;
}
VMEM_RAW inline uint32_t SlotOf(const BlockHeader* block) {
    return (block->state & kStateSlotMask) >> kStateSlotShift;
}

// What the checking tools may know of the blocks: the address sanitizer (in sanitizer
// builds) and valgrind's memcheck (with VEXIL_MEMCHECK; its requests cost next to nothing
// outside valgrind). Both see the regions as plain mapped memory otherwise, so an overrun
// from one block into the next, or a read of a block's stale contents, would go unseen.
#if defined(VEXIL_MEMCHECK) && VEXIL_MEMCHECK
#include <valgrind/memcheck.h>
#define VMEM_MEMCHECK(request) (void)(request)
#else
#define VMEM_MEMCHECK(request) ((void)0)
#endif

// Bytes that callers must not touch: free blocks, the slack behind a request.
inline void Poison([[maybe_unused]] uintptr_t address, [[maybe_unused]] size_t size) {
    if (size == 0) return;
#if defined(VMEM_ASAN)
    __asan_poison_memory_region(reinterpret_cast<const volatile void*>(address), size);
#endif
    VMEM_MEMCHECK(VALGRIND_MAKE_MEM_NOACCESS(address, size));
}
// A block header, which the manager writes before it reads it.
inline void MarkHeader([[maybe_unused]] uintptr_t address) {
#if defined(VMEM_ASAN)
    __asan_unpoison_memory_region(reinterpret_cast<const volatile void*>(address), kHeader);
#endif
    VMEM_MEMCHECK(VALGRIND_MAKE_MEM_DEFINED(address, kHeader));
}
// Bytes that become a caller's and hold nothing that the caller wrote.
inline void MarkFresh([[maybe_unused]] uintptr_t address, [[maybe_unused]] size_t size) {
    if (size == 0) return;
#if defined(VMEM_ASAN)
    __asan_unpoison_memory_region(reinterpret_cast<const volatile void*>(address), size);
#endif
    VMEM_MEMCHECK(VALGRIND_MAKE_MEM_UNDEFINED(address, size));
}
// Memory that goes back to the system, which may hand the addresses out again to code that
// knows nothing of poisoning; memcheck forgets unmapped memory by itself.
inline void Unpoison([[maybe_unused]] uintptr_t address, [[maybe_unused]] size_t size) {
#if defined(VMEM_ASAN)
    if (size != 0) __asan_unpoison_memory_region(reinterpret_cast<const volatile void*>(address), size);
#endif
}

// Free indexes. Insert grows the array through the system when it is full; when that
// fails the process ends with the out-of-memory error.
void IndexInsert(FreeIndex* index, BlockHeader* block);
void IndexRemove(FreeIndex* index, BlockHeader* block);
void IndexReleaseArray(FreeIndex* index);

// Regions. FindRegion gives the slot whose region holds the address, or -1; a process
// has one or two regions, so the scan is short.
inline int32_t FindRegion(const Heap* heap, uintptr_t address) {
    for (uint32_t slot = 0; slot < heap->slotsEnd; ++slot) {
        uintptr_t base = heap->regions[slot];
        if (base != 0 && address - base < kRegionSize) return static_cast<int32_t>(slot);
    }
    return -1;
}
// Returns the whole reservation to the system and empties the slot.
void ReleaseRegion(Heap* heap, uint32_t slot);

// The commit bitmap, storage for every slot taken from the system on first use.
bool EnsureCommitBits(Heap* heap);
void ReleaseCommitBits(Heap* heap);
inline bool PageCommitted(const Heap* heap, uint32_t slot, uint32_t page) {
    const uint32_t* bits = heap->commitBits + size_t{slot} * kBitmapWordsPerRegion;
    return (bits[page / 32] >> (page % 32) & 1) != 0;
}
// Commit or decommit pages first to last (inclusive, numbered inside the region). Only
// the pages not yet in the wanted state reach the system, a run at a time. Commit stops
// at the first refusal; a refused decommit leaves its pages committed.
bool CommitPages(Heap* heap, uint32_t slot, uint32_t first, uint32_t last);
void DecommitPages(Heap* heap, uint32_t slot, uint32_t first, uint32_t last);

// Defined next to the allocation operators and called when the manager starts: the call
// pulls the operators into every program that links the library statically, whatever
// else (a sanitizer's run time, the C++ library) defines them too.
void LinkOperators();

}  // namespace VMem3::Internal
