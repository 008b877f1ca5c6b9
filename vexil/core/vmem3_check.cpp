// The heap's self-check: everything the allocator relies on, recomputed from the blocks.
#include <bit>

#include "vexil/core/vmem3_internal.h"

namespace VMem3 {

namespace {

using namespace Internal;

// Recomputes the state of a heap from its blocks and compares it with what the allocator has
// recorded. CheckHeap takes the heap lock, first tests the order and positions inside each free
// index, then has CheckRegion walk every region in use and count its free and live blocks.
// PagesInState compares runs of pages with the commit bitmap. The totals meet at the end, and the
// first disagreement gives false; the heap itself is not changed.
bool PagesInState(const Heap* heap, uint32_t slot, uint32_t first, uint32_t last, bool committed) {
    for (uint32_t page = first; page <= last; ++page)
        if (PageCommitted(heap, slot, page) != committed) return false;
    // An empty range, first past last, passes: a request that reaches the block's last page has no
    // tail to test.
    return true;
}

// Walks one region from its start: every block must start where the previous one ended,
// carry a sane header and hold exactly the pages that the rules give it.
VMEM_RAW bool CheckRegion(const Heap* heap, uint32_t slot, uint32_t* freeBlocks, uint32_t* liveBlocks) {
    uintptr_t base = heap->regions[slot];
    uintptr_t offset = 0;
    uint32_t shift = heap->pageShift;
    while (offset < kRegionSize) {
        uint32_t page = static_cast<uint32_t>(offset >> shift);
        // The bitmap is asked before the header is read, since reading a decommitted page would
        // fault.
        if (!PageCommitted(heap, slot, page)) return false;
        const BlockHeader* block = HeaderAt(base + offset);
        uint32_t order = OrderOf(block);
        if (order < kMinOrder || order > kRegionOrder || SlotOf(block) != slot) return false;
        uintptr_t size = uintptr_t{1} << order;
        // A block lies at a multiple of its size: order 12 at offset 0x1800 leaves 0x800 under the
        // mask and fails.
        if ((offset & (size - 1)) != 0) return false;
        uint32_t lastPage = static_cast<uint32_t>((offset + size - 1) >> shift);
        if ((block->state & kStateAllocated) != 0) {
            uint32_t request = block->state >> kStateSizeShift;
            if (OrderForSize(request) != order) return false;
            uint32_t payloadPage = static_cast<uint32_t>((offset + kHeader + request - 1) >> shift);
            // Only blocks larger than a page are tested here. Pages up to the end of the request
            // must be committed, and the rest of the block must not be.
            if (order > shift && (!PagesInState(heap, slot, page, payloadPage, true) ||
                                  !PagesInState(heap, slot, payloadPage + 1, lastPage, false)))
                return false;
            ++*liveBlocks;
        } else {
            if ((block->state >> kStateSizeShift) != 0) return false;
            const FreeIndex& index = heap->free[order];
            uint32_t position = block->order >> kPositionShift;
            if (position >= index.count || index.items[position] != block) return false;
            // A large enough free block keeps just its first page, which holds the header.
            if (order > shift && !PagesInState(heap, slot, page + 1, lastPage, false)) return false;
            // Two free buddies of one order would have been merged.
            if (order < kRegionOrder) {
                // Flipping the size bit gives the buddy: order 12 at 0x3000 pairs with 0x2000. Its
                // header is read only once its page proves committed.
                const BlockHeader* buddy = HeaderAt(base + (offset ^ size));
                if (PageCommitted(heap, slot, static_cast<uint32_t>((offset ^ size) >> shift)) &&
                    OrderOf(buddy) == order && (buddy->state & kStateAllocated) == 0)
                    return false;
            }
            ++*freeBlocks;
        }
        offset += size;
    }
    return true;
}

}  // namespace

VMEM_RAW bool CheckHeap(Heap* heap) {
    VOs::LockGuard guard(&heap->lock);
    if (!heap->initialized) return false;
    uint32_t indexed = 0;
    for (uint32_t order = 0; order < kOrderCount; ++order) {
        const FreeIndex& index = heap->free[order];
        if (index.order != order || index.count > index.capacity) return false;
        if ((order < kMinOrder || order > kRegionOrder) && index.count != 0) return false;
        for (uint32_t position = 0; position < index.count; ++position) {
            const BlockHeader* block = index.items[position];
            if (OrderOf(block) != order || (block->order >> kPositionShift) != position) return false;
            // The parent of position p is (p - 1) / 2 and must not lie at a higher address.
            if (position > 0 && AddressOf(index.items[(position - 1) / 2]) > AddressOf(block)) return false;
        }
        indexed += index.count;
    }
    uint32_t freeBlocks = 0;
    uint32_t liveBlocks = 0;
    uint32_t regions = 0;
    uint32_t committed = 0;
    for (uint32_t slot = 0; slot < kRegionSlots; ++slot) {
        if (heap->regions[slot] == 0) continue;
        if (slot >= heap->slotsEnd) return false;
        ++regions;
        if (!CheckRegion(heap, slot, &freeBlocks, &liveBlocks)) return false;
        for (uint32_t word = 0; word < kBitmapWordsPerRegion; ++word)
            committed += static_cast<uint32_t>(
                std::popcount(heap->commitBits[size_t{slot} * kBitmapWordsPerRegion + word]));
    }
    // CheckRegion has found each free block at its own index position, so equal counts mean that
    // the indexes hold nothing else.
    return freeBlocks == indexed && regions == heap->regionCount && committed == heap->committedPages &&
           liveBlocks + heap->largeBlocks == heap->liveBlocks;
}

}  // namespace VMem3
