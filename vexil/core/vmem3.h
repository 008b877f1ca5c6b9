// VMem3: the buddy allocator behind VMem, on an explicit heap state so that tests can run
// a private heap next to the process-wide one. Library code calls VMem (vmem.h); this
// header is for the manager itself and for its tests.
//
// Blocks are powers of two, 2^order bytes, orders 3 to 31. Orders up to 24 are pooled:
// carved out of 16 MiB regions of reserved address space at offsets that are multiples of
// their size. Orders 25 to 31 are large blocks, each its own allocation from the system.
// Every block starts with a header of VMem::kHeaderSize bytes: the state word (allocated
// flag, region slot or high size bits, low 24 size bits) and the order word (order, and
// the block's position in the free index of its order while it is free).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexil/core/vmem.h"
#include "vexil/os/sync.h"

namespace VMem3 {

inline constexpr uint32_t kMinOrder = 3;
inline constexpr uint32_t kRegionOrder = 24;  // the largest pooled order: a whole region
inline constexpr uint32_t kMaxOrder = 31;
inline constexpr uint32_t kOrderCount = 32;
inline constexpr uint32_t kRegionSize = 1u << kRegionOrder;
inline constexpr uint32_t kRegionSlots = 128;
inline constexpr uint32_t kLargeGranule = 65536;  // large blocks are rounded up to this
inline constexpr uint32_t kPagesPerRegion = kRegionSize / 4096;
inline constexpr uint32_t kBitmapWordsPerRegion = kPagesPerRegion / 32;

// The state word.
inline constexpr uint32_t kStateAllocated = 0x1;
inline constexpr uint32_t kStateSlotShift = 1;
inline constexpr uint32_t kStateSlotMask = 0xFE;
inline constexpr uint32_t kStateSizeShift = 8;
// The order word.
inline constexpr uint32_t kOrderMask = 0x1F;
inline constexpr uint32_t kPositionShift = 5;

struct BlockHeader {
    uint32_t state;
    uint32_t order;
};
static_assert(VMem::kHeaderSize >= sizeof(BlockHeader) && VMem::kHeaderSize % 8 == 0);

// The free blocks of one order: a binary min-heap ordered by address, so that its top is
// the lowest free block. Its array comes from the system, never from the heap itself.
struct FreeIndex {
    BlockHeader** items;
    uint32_t count;
    uint32_t capacity;
    uint32_t order;
};

// All state of one heap. Plain data: a zero-filled Heap is a valid, uninitialised heap,
// so the process-wide one works before any static constructor has run.
struct Heap {
    uint32_t pageSize;
    uint32_t pageMask;
    uint32_t pageShift;
    FreeIndex free[kOrderCount];
    uintptr_t regions[kRegionSlots];  // region base addresses, 0 for an empty slot
    uint32_t slotsEnd;                // one past the highest slot in use
    uint32_t regionCount;
    // One bit per page of every region slot, set while the page is committed: it tells
    // validation whether a header inside a region can be read, without a system call.
    uint32_t* commitBits;
    uint32_t largeBlockFlags;
    bool initialized;
    bool lockReady;
    // Usage figures, for tests and for the leak check at the end of a run.
    uint32_t liveBlocks;
    uint64_t liveBytes;  // requested bytes of the live blocks
    uint32_t committedPages;
    uint32_t largeBlocks;
    uint64_t largeBytes;  // bytes taken from the system for large blocks
    VOs::Lock lock;
};

// The process-wide heap behind VMem.
Heap* ProcessHeap();

// Sets a heap up; a second call does nothing.
void Initialize(Heap* heap);
// Releases every region and free-index array of the heap (not its large blocks) and
// returns it to the uninitialised state.
void Destroy(Heap* heap);

// The operations of VMem on a given heap, with the same contracts.
void* Alloc(Heap* heap, uint32_t size, const char* tag, int32_t line, uint32_t flags);
bool Free(Heap* heap, void* pointer, const char* tag, int32_t line, uint32_t flags);
void* ReAlloc(Heap* heap, void* pointer, uint32_t size, const char* tag, int32_t line, uint32_t flags);
// The requested size of an allocated block; an invalid pointer is fatal.
uint32_t Size(Heap* heap, const void* pointer, const char* tag, int32_t line);

// The order that serves a request of size bytes; kOrderCount when none does.
uint32_t OrderForSize(uint32_t size);

// Inspection, for tests. The block functions read the header of a valid pointer.
uint32_t BlockOrder(const void* pointer);
uint32_t BlockSlot(const void* pointer);  // pooled blocks only
uint32_t FreeBlockCount(Heap* heap, uint32_t order);
uint32_t RegionCount(Heap* heap);
uintptr_t RegionBase(Heap* heap, uint32_t slot);
bool IsPageCommitted(Heap* heap, const void* address);  // inside a region of the heap

// Walks every region block by block and checks the free indexes, the page rules and the
// usage figures against what it finds. True when all agree; for tests and debugging.
bool CheckHeap(Heap* heap);

struct Usage {
    uint32_t liveBlocks;
    uint64_t liveBytes;
    uint32_t regions;
    uint32_t committedPages;
    uint32_t largeBlocks;
    uint64_t largeBytes;
};
Usage GetUsage(Heap* heap);

}  // namespace VMem3
