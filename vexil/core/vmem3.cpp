// The buddy allocator: taking and releasing blocks, page commitment, validation and
// in-place resizing, on an explicit heap. The free indexes and the commit bitmap live in
// vmem3_index.cpp.
//
// Page rules inside a region: a free block of at least one page has exactly its first
// page committed; an allocated block of more than one page has every page from its start
// to the page of its last requested byte committed; smaller blocks live in pages that an
// enclosing block committed. So the first page of every block, free or allocated, is
// committed, and a block's header can always be read while the block exists.
#include "vexil/core/vmem3.h"

#include <bit>
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vmem3_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"
#include "vexil/os/process.h"

namespace VMem3 {

namespace {

using namespace Internal;

const char kInvalidBlockText[] = "VMem3: Pointer does not refer to a valid allocated block of memory";

Heap gProcessHeap;  // zero-initialised, so usable before any static constructor

uint32_t PooledState(uint32_t slot, uint32_t size) {
    return kStateAllocated | slot << kStateSlotShift | size << kStateSizeShift;
}

// A large block keeps bits 24 to 30 of its size where a pooled block keeps its slot.
uint32_t LargeState(uint32_t size) {
    return kStateAllocated | ((size >> 24) & 0x7F) << kStateSlotShift | size << kStateSizeShift;
}

VMEM_RAW uint32_t StoredSize(const BlockHeader* block) {
    uint32_t state = block->state;
    if (OrderOf(block) <= kRegionOrder) return state >> kStateSizeShift;
    return state >> kStateSizeShift | (state & kStateSlotMask) << 23;
}

uint64_t LargeBytes(uint32_t size) {
    return (uint64_t{size} + kHeader + kLargeGranule - 1) & ~uint64_t{kLargeGranule - 1};
}

// Page numbers inside the block's region.
uint32_t PageOf(const Heap* heap, uint32_t slot, uintptr_t address) {
    return static_cast<uint32_t>((address - heap->regions[slot]) >> heap->pageShift);
}
uint32_t LastPayloadPage(const Heap* heap, uint32_t slot, uintptr_t block, uint32_t size) {
    return PageOf(heap, slot, block + kHeader + size - 1);
}
uint32_t LastBlockPage(const Heap* heap, uint32_t slot, uintptr_t block, uint32_t order) {
    return PageOf(heap, slot, block + (uintptr_t{1} << order) - 1);
}

[[noreturn]] void Raise(uint32_t code, const char* tag, int32_t line, const char* text) {
    VErr::DisplayError(code, tag, line, text, false, 1);
    VOs::ExitProcess(1);
}

[[noreturn]] void RaiseInvalidBlock(const char* tag, int32_t line) {
    Raise(VEXIL_ERROR_MEMORY_INVALID_BLOCK, tag, line, kInvalidBlockText);
}

// Makes the block at address a free block of the order and files it.
VMEM_RAW void MakeFree(Heap* heap, uint32_t slot, uintptr_t address, uint32_t order) {
    // The header may lie inside a block's payload or slack until now.
    MarkHeader(address);
    BlockHeader* block = HeaderAt(address);
    block->state = slot << kStateSlotShift;
    block->order = order;
    IndexInsert(&heap->free[order], block);
    Poison(address + kHeader, (uintptr_t{1} << order) - kHeader);
}

// Decommits every page of a free block except its first.
void TrimFree(Heap* heap, uint32_t slot, uintptr_t address, uint32_t order) {
    if (order <= heap->pageShift) return;
    DecommitPages(heap, slot, PageOf(heap, slot, address) + 1, LastBlockPage(heap, slot, address, order));
}

// Decommits the pages of an allocated block beyond the page of its last requested byte.
void TrimAllocated(Heap* heap, uint32_t slot, uintptr_t address, uint32_t order, uint32_t size) {
    if (order <= heap->pageShift) return;
    DecommitPages(heap, slot, LastPayloadPage(heap, slot, address, size) + 1,
                  LastBlockPage(heap, slot, address, order));
}

VMEM_RAW BlockHeader* NewRegion(Heap* heap, uint32_t size) {
    uint32_t slot = 0;
    while (slot < kRegionSlots && heap->regions[slot] != 0)
        ++slot;
    if (slot == kRegionSlots) return nullptr;
    if (!EnsureCommitBits(heap)) return nullptr;
    void* base = VOs::MemReserve(kRegionSize);
    if (base == nullptr) return nullptr;
    heap->regions[slot] = reinterpret_cast<uintptr_t>(base);
    if (slot + 1 > heap->slotsEnd) heap->slotsEnd = slot + 1;
    ++heap->regionCount;
    if (!CommitPages(heap, slot, 0, 0)) {
        ReleaseRegion(heap, slot);
        return nullptr;
    }
    BlockHeader* block = static_cast<BlockHeader*>(base);
    block->state = PooledState(slot, size);
    block->order = kRegionOrder;
    return block;
}

VMEM_RAW BlockHeader* TakeLarge(Heap* heap, uint32_t order, uint32_t size) {
    uint64_t bytes = LargeBytes(size);
    if (bytes > SIZE_MAX) return nullptr;
    void* memory = VOs::MemAllocate(static_cast<size_t>(bytes), heap->largeBlockFlags);
    if (memory == nullptr) return nullptr;
    BlockHeader* block = static_cast<BlockHeader*>(memory);
    block->state = LargeState(size);
    block->order = order;
    ++heap->largeBlocks;
    heap->largeBytes += bytes;
    return block;
}

// Takes a block of the order for a request of size bytes, marked allocated. With
// commitPayload the pages up to the last requested byte are committed as well; without,
// only the block's first page (the caller is a split that needs the header alone).
VMEM_RAW BlockHeader* Take(Heap* heap, uint32_t order, uint32_t size, bool commitPayload) {
    if (order > kRegionOrder) return TakeLarge(heap, order, size);
    FreeIndex* index = &heap->free[order];
    BlockHeader* block;
    if (index->count != 0) {
        block = index->items[0];
        IndexRemove(index, block);
        block->state = PooledState(SlotOf(block), size);
        block->order = order;
    } else if (order == kRegionOrder) {
        block = NewRegion(heap, size);
        if (block == nullptr) return nullptr;
    } else {
        block = Take(heap, order + 1, size, false);
        if (block == nullptr) return nullptr;
        uint32_t slot = SlotOf(block);
        block->order = order;
        uintptr_t upper = AddressOf(block) + (uintptr_t{1} << order);
        if (order >= heap->pageShift) {
            uint32_t page = PageOf(heap, slot, upper);
            if (!CommitPages(heap, slot, page, page)) return nullptr;
        }
        MakeFree(heap, slot, upper, order);
    }
    if (commitPayload && order > heap->pageShift) {
        uint32_t slot = SlotOf(block);
        uintptr_t start = AddressOf(block);
        if (!CommitPages(heap, slot, PageOf(heap, slot, start) + 1, LastPayloadPage(heap, slot, start, size)))
            return nullptr;
    }
    return block;
}

VMEM_RAW void ReleasePooled(Heap* heap, BlockHeader* block) {
    uint32_t slot = SlotOf(block);
    uintptr_t base = heap->regions[slot];
    uint32_t order = OrderOf(block);
    uintptr_t merged = AddressOf(block);
    // The freed header stops saying "allocated" even when the block merges into its lower
    // buddy and is no block of its own any more: a second free of it is then caught.
    block->state = slot << kStateSlotShift;
    while (order < kRegionOrder) {
        uintptr_t buddy = base + ((merged - base) ^ (uintptr_t{1} << order));
        if (!PageCommitted(heap, slot, PageOf(heap, slot, buddy))) break;
        BlockHeader* other = HeaderAt(buddy);
        if (OrderOf(other) != order || (other->state & kStateAllocated) != 0) break;
        IndexRemove(&heap->free[order], other);
        if (buddy < merged) merged = buddy;
        ++order;
    }
    if (order == kRegionOrder) {
        ReleaseRegion(heap, slot);
        return;
    }
    MakeFree(heap, slot, merged, order);
    // What goes back: the freed payload's pages beyond its first, and the first pages of
    // the upper halves merged at orders of a page or more. All lie in the merged block
    // behind its first page, where nothing else is committed, so one pass over that span
    // finds them and hands adjacent ones to the system together.
    TrimFree(heap, slot, merged, order);
}

VMEM_RAW void Release(Heap* heap, BlockHeader* block) {
    if (OrderOf(block) <= kRegionOrder) {
        ReleasePooled(heap, block);
        return;
    }
    uint64_t bytes = LargeBytes(StoredSize(block));
    Unpoison(AddressOf(block), static_cast<size_t>(bytes));
    --heap->largeBlocks;
    heap->largeBytes -= bytes;
    VOs::MemRelease(block, static_cast<size_t>(bytes));
}

// Checks that pointer is the payload of an allocated block of this heap; anything else is
// fatal. Headers inside a region are known readable from the commit bitmap; others are
// asked of the system.
VMEM_RAW BlockHeader* Validate(Heap* heap, const void* pointer, const char* tag, int32_t line) {
    uintptr_t address = AddressOf(pointer);
    if (address < kHeader || (address & (kHeader - 1)) != 0) RaiseInvalidBlock(tag, line);
    uintptr_t header = address - kHeader;
    int32_t region = FindRegion(heap, header);
    bool readable = region >= 0 ? PageCommitted(heap, static_cast<uint32_t>(region),
                                                PageOf(heap, static_cast<uint32_t>(region), header))
                                : VOs::MemIsReadable(HeaderAt(header), kHeader);
    if (!readable) RaiseInvalidBlock(tag, line);
    BlockHeader* block = HeaderAt(header);
    if ((block->state & kStateAllocated) == 0) RaiseInvalidBlock(tag, line);
    uint32_t order = OrderOf(block);
    // Every allocated block has exactly the order that its stored size needs.
    if (order < kMinOrder || OrderForSize(StoredSize(block)) != order) RaiseInvalidBlock(tag, line);
    if (order <= kRegionOrder) {
        if (region < 0 || static_cast<uint32_t>(region) != SlotOf(block)) RaiseInvalidBlock(tag, line);
        if (((header - heap->regions[region]) & ((uintptr_t{1} << order) - 1)) != 0)
            RaiseInvalidBlock(tag, line);
    } else if (region >= 0 || (header & heap->pageMask) != 0) {
        RaiseInvalidBlock(tag, line);
    }
    return block;
}

// Marks an allocated block of size requested bytes whose first kept bytes hold the caller's
// data already: the bytes from kept to size are fresh, what follows them is off limits.
// Headers of live blocks are never poisoned; only validation reads other places.
VMEM_RAW void MarkAllocated(BlockHeader* block, uint32_t kept, uint32_t size) {
    uintptr_t start = AddressOf(block);
    uint64_t end =
        OrderOf(block) <= kRegionOrder ? uint64_t{1} << OrderOf(block) : LargeBytes(StoredSize(block));
    MarkHeader(start);
    if (size > kept) MarkFresh(start + kHeader + kept, size - kept);
    Poison(start + kHeader + size, static_cast<size_t>(end - kHeader - size));
}

// Shrinks a pooled block of order k to size bytes of order m <= k: the upper halves at
// orders k - 1 down to m become free blocks, and pages beyond the new size go back.
VMEM_RAW bool ShrinkInPlace(Heap* heap, BlockHeader* block, uint32_t size, uint32_t newOrder) {
    uint32_t slot = SlotOf(block);
    uintptr_t start = AddressOf(block);
    uint32_t order = OrderOf(block);
    // The first page of each upper half lies inside the old payload, so it is committed;
    // the commit only reaches the system if that ever were not so.
    for (uint32_t half = order; half > newOrder;) {
        --half;
        if (half < heap->pageShift) break;
        uint32_t page = PageOf(heap, slot, start + (uintptr_t{1} << half));
        if (!CommitPages(heap, slot, page, page)) return false;
    }
    heap->liveBytes -= StoredSize(block) - size;
    block->state = PooledState(slot, size);
    block->order = newOrder;
    for (uint32_t half = order; half > newOrder;) {
        --half;
        uintptr_t upper = start + (uintptr_t{1} << half);
        MakeFree(heap, slot, upper, half);
        TrimFree(heap, slot, upper, half);
    }
    TrimAllocated(heap, slot, start, newOrder, size);
    MarkAllocated(block, size, size);
    return true;
}

// Grows a pooled block to size bytes of order m >= k: possible when the block is the
// lower half at every order from k to m - 1 and each of those buddies is free whole.
VMEM_RAW bool GrowInPlace(Heap* heap, BlockHeader* block, uint32_t size, uint32_t newOrder) {
    uint32_t slot = SlotOf(block);
    uintptr_t start = AddressOf(block);
    uintptr_t offset = start - heap->regions[slot];
    uint32_t order = OrderOf(block);
    uint32_t oldSize = StoredSize(block);
    for (uint32_t level = order; level < newOrder; ++level) {
        if ((offset >> level & 1) != 0) return false;
        uintptr_t buddy = start + (uintptr_t{1} << level);
        if (!PageCommitted(heap, slot, PageOf(heap, slot, buddy))) return false;
        const BlockHeader* other = HeaderAt(buddy);
        if (OrderOf(other) != level || (other->state & kStateAllocated) != 0) return false;
    }
    if (newOrder > heap->pageShift) {
        uint32_t first = LastPayloadPage(heap, slot, start, oldSize) + 1;
        if (!CommitPages(heap, slot, first, LastPayloadPage(heap, slot, start, size))) {
            // Back to the state before: the block's tail and the buddies hold their first pages only.
            TrimAllocated(heap, slot, start, order, oldSize);
            for (uint32_t level = order; level < newOrder; ++level)
                TrimFree(heap, slot, start + (uintptr_t{1} << level), level);
            return false;
        }
    }
    for (uint32_t level = order; level < newOrder; ++level)
        IndexRemove(&heap->free[level], HeaderAt(start + (uintptr_t{1} << level)));
    heap->liveBytes += size - oldSize;
    block->state = PooledState(slot, size);
    block->order = newOrder;
    // Absorbed buddies' first pages beyond the new size are not needed any more.
    TrimAllocated(heap, slot, start, newOrder, size);
    MarkAllocated(block, oldSize, size);
    return true;
}

VMEM_RAW bool ResizeInPlace(Heap* heap, BlockHeader* block, uint32_t size) {
    uint32_t order = OrderOf(block);
    uint32_t newOrder = OrderForSize(size);
    if (order > kRegionOrder || newOrder > kRegionOrder) return false;
    uint32_t oldSize = StoredSize(block);
    if (size < oldSize) return ShrinkInPlace(heap, block, size, newOrder);
    if (size > oldSize) return GrowInPlace(heap, block, size, newOrder);
    return true;
}

}  // namespace

Heap* ProcessHeap() {
    return &gProcessHeap;
}

uint32_t OrderForSize(uint32_t size) {
    uint64_t need = uint64_t{size} + kHeader;
    uint32_t order = static_cast<uint32_t>(std::bit_width(need - 1));
    if (order < kMinOrder) order = kMinOrder;
    return order > kMaxOrder ? kOrderCount : order;
}

void Initialize(Heap* heap) {
    if (!heap->lockReady) {
        VOs::LockInit(&heap->lock);
        heap->lockReady = true;
    }
    VOs::LockGuard guard(&heap->lock);
    if (heap->initialized) return;
    heap->pageSize = VOs::kPageSize;
    heap->pageMask = VOs::kPageSize - 1;
    heap->pageShift = static_cast<uint32_t>(std::countr_zero(VOs::kPageSize));
    for (uint32_t order = 0; order < kOrderCount; ++order)
        heap->free[order] = FreeIndex{nullptr, 0, 0, order};
    for (uintptr_t& region : heap->regions)
        region = 0;
    heap->slotsEnd = 0;
    heap->regionCount = 0;
    heap->commitBits = nullptr;
    heap->largeBlockFlags = VOs::MemLargeBlockFlags();
    heap->liveBlocks = 0;
    heap->liveBytes = 0;
    heap->committedPages = 0;
    heap->largeBlocks = 0;
    heap->largeBytes = 0;
    heap->initialized = true;
}

void Destroy(Heap* heap) {
    if (!heap->lockReady) return;
    {
        VOs::LockGuard guard(&heap->lock);
        if (!heap->initialized) return;
        heap->initialized = false;
        for (FreeIndex& index : heap->free)
            IndexReleaseArray(&index);
        for (uint32_t slot = 0; slot < heap->slotsEnd; ++slot)
            if (heap->regions[slot] != 0) ReleaseRegion(heap, slot);
        ReleaseCommitBits(heap);
    }
    VOs::LockDelete(&heap->lock);
    heap->lockReady = false;
}

void* Alloc(Heap* heap, uint32_t size, const char* tag, int32_t line, uint32_t flags) {
    uint32_t order = OrderForSize(size);
    if (order == kOrderCount) Raise(VOs::kErrorNotEnoughMemory, tag, line, nullptr);
    BlockHeader* block = nullptr;
    if (heap->lockReady) {
        VOs::LockGuard guard(&heap->lock);
        if (heap->initialized) {
            block = Take(heap, order, size, true);
            if (block != nullptr) {
                ++heap->liveBlocks;
                heap->liveBytes += size;
                MarkAllocated(block, 0, size);
            }
        }
    }
    if (block == nullptr) Raise(VOs::kErrorNotEnoughMemory, tag, line, nullptr);
    void* payload = PayloadOf(block);
    if ((flags & VMem::kZeroFill) != 0) memset(payload, 0, size);
    return payload;
}

bool Free(Heap* heap, void* pointer, const char* tag, int32_t line, uint32_t /*flags*/) {
    if (pointer == nullptr || !heap->lockReady) return true;
    VOs::LockGuard guard(&heap->lock);
    if (!heap->initialized) return true;
    BlockHeader* block = Validate(heap, pointer, tag, line);
    --heap->liveBlocks;
    heap->liveBytes -= StoredSize(block);
    Release(heap, block);
    return true;
}

void* ReAlloc(Heap* heap, void* pointer, uint32_t size, const char* tag, int32_t line, uint32_t flags) {
    bool zeroFill = (flags & VMem::kZeroFill) != 0;
    bool inPlaceOnly = (flags & VMem::kInPlace) != 0;
    if (pointer == nullptr) {
        if (inPlaceOnly && !heap->initialized) return nullptr;
        return Alloc(heap, size, tag, line, zeroFill ? VMem::kZeroFill : 0);
    }
    if (size == 0) {
        Free(heap, pointer, tag, line, 0);
        return nullptr;
    }
    uint32_t oldSize = 0;
    bool resized = false;
    if (heap->lockReady) {
        VOs::LockGuard guard(&heap->lock);
        if (heap->initialized) {
            BlockHeader* block = Validate(heap, pointer, tag, line);
            oldSize = StoredSize(block);
            resized = ResizeInPlace(heap, block, size);
        }
    }
    char* bytes = static_cast<char*>(pointer);
    if (resized) {
        if (zeroFill && size > oldSize) memset(bytes + oldSize, 0, size - oldSize);
        return pointer;
    }
    if (inPlaceOnly) return nullptr;
    char* moved = static_cast<char*>(Alloc(heap, size, tag, line, 0));
    memcpy(moved, bytes, oldSize < size ? oldSize : size);
    Free(heap, pointer, tag, line, 0);
    if (zeroFill && size > oldSize) memset(moved + oldSize, 0, size - oldSize);
    return moved;
}

uint32_t Size(Heap* heap, const void* pointer, const char* tag, int32_t line) {
    if (!heap->lockReady) return 0;
    VOs::LockGuard guard(&heap->lock);
    if (!heap->initialized) return 0;
    return StoredSize(Validate(heap, pointer, tag, line));
}

uint32_t BlockOrder(const void* pointer) {
    return OrderOf(HeaderAt(AddressOf(pointer) - kHeader));
}

uint32_t BlockSlot(const void* pointer) {
    return SlotOf(HeaderAt(AddressOf(pointer) - kHeader));
}

uint32_t FreeBlockCount(Heap* heap, uint32_t order) {
    VOs::LockGuard guard(&heap->lock);
    return order < kOrderCount ? heap->free[order].count : 0;
}

uint32_t RegionCount(Heap* heap) {
    VOs::LockGuard guard(&heap->lock);
    return heap->regionCount;
}

uintptr_t RegionBase(Heap* heap, uint32_t slot) {
    VOs::LockGuard guard(&heap->lock);
    return slot < kRegionSlots ? heap->regions[slot] : 0;
}

bool IsPageCommitted(Heap* heap, const void* address) {
    VOs::LockGuard guard(&heap->lock);
    int32_t region = FindRegion(heap, AddressOf(address));
    if (region < 0) return false;
    uint32_t slot = static_cast<uint32_t>(region);
    return PageCommitted(heap, slot, PageOf(heap, slot, AddressOf(address)));
}

Usage GetUsage(Heap* heap) {
    if (!heap->lockReady) return Usage{};
    VOs::LockGuard guard(&heap->lock);
    return Usage{heap->liveBlocks,     heap->liveBytes,   heap->regionCount,
                 heap->committedPages, heap->largeBlocks, heap->largeBytes};
}

}  // namespace VMem3
