// Pieces of the buddy allocator shared by its source files: header access, the free
// indexes, the regions and their commit bitmap, and the sanitizer's poisoning.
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

// Marks bytes that callers must not touch (free blocks, the slack behind a request) for
// the address sanitizer; nothing without it.
#if defined(VMEM_ASAN)
inline void Poison(uintptr_t address, size_t size) {
    if (size != 0) __asan_poison_memory_region(reinterpret_cast<const volatile void*>(address), size);
}
inline void Unpoison(uintptr_t address, size_t size) {
    if (size != 0) __asan_unpoison_memory_region(reinterpret_cast<const volatile void*>(address), size);
}
#else
inline void Poison(uintptr_t, size_t) {}
inline void Unpoison(uintptr_t, size_t) {}
#endif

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
