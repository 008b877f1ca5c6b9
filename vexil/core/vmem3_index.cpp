// The free indexes (address-ordered binary min-heaps whose members know their position),
// the regions and the commit bitmap of the buddy allocator.
#include <bit>
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vmem3_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"
#include "vexil/os/process.h"

namespace VMem3::Internal {

namespace {

// Keeps the bookkeeping under the buddy allocator: which blocks of an order are free, and which
// pages of a region are committed. Each free index is an array heap whose blocks store their own
// position, so a block can be removed from the middle without a search. The commit bitmap and the
// committedPages count change together, after the system has agreed to a change. Nothing here
// takes the heap lock.
const char kOwnTag[] = "VMem3";

// 128 slots of 128 words of 4 bytes: 65536 bytes.
constexpr size_t kCommitBitsBytes = size_t{kRegionSlots} * kBitmapWordsPerRegion * sizeof(uint32_t);

// Keeps the order in the low five bits: order 12 at position 3 becomes 3 * 32 + 12 = 108.
VMEM_RAW void SetPosition(BlockHeader* block, uint32_t position) {
    block->order = (block->order & kOrderMask) | position << kPositionShift;
}

VMEM_RAW uint32_t PositionOf(const BlockHeader* block) {
    return block->order >> kPositionShift;
}

// Moves higher parents down into the gap and writes the item once at the end. Each block moved
// gets its new position at the same time, or a later IndexRemove would take out the wrong entry.
// Returns where the item came to rest.
VMEM_RAW uint32_t SiftUp(FreeIndex* index, uint32_t position) {
    BlockHeader* item = index->items[position];
    while (position > 0) {
        uint32_t parent = (position - 1) / 2;
        BlockHeader* above = index->items[parent];
        if (AddressOf(item) > AddressOf(above)) break;
        index->items[position] = above;
        SetPosition(above, position);
        position = parent;
    }
    index->items[position] = item;
    SetPosition(item, position);
    return position;
}

VMEM_RAW void SiftDown(FreeIndex* index, uint32_t position) {
    BlockHeader* item = index->items[position];
    for (;;) {
        uint32_t child = 2 * position + 1;
        if (child >= index->count) break;
        // The lower of the two children must come up, or it would end below a higher sibling.
        if (child + 1 < index->count && AddressOf(index->items[child + 1]) < AddressOf(index->items[child]))
            ++child;
        BlockHeader* below = index->items[child];
        if (AddressOf(item) < AddressOf(below)) break;
        index->items[position] = below;
        SetPosition(below, position);
        position = child;
    }
    index->items[position] = item;
    SetPosition(item, position);
}

// The arrays come from the system directly: the heap cannot allocate from itself while
// it is changing.
void GrowIndex(FreeIndex* index) {
    // From order 17 up, the first array already has room for every block of that order in all
    // slots: order 20 gets 2^11 = 2048 entries, 16 blocks in each of 128 regions. Smaller orders
    // start at 16384 and double.
    uint32_t capacity = index->capacity != 0 ? index->capacity * 2
                                             : 1u << (index->order < 17 ? 14 : kMaxOrder - index->order);
    void* array = VOs::MemAllocate(size_t{capacity} * sizeof(BlockHeader*), 0);
    if (array == nullptr) {
        VErr::DisplayError(VOs::kErrorNotEnoughMemory, kOwnTag, 0, nullptr, false, 1);
        VOs::ExitProcess(1);
    }
    if (index->items != nullptr) {
        memcpy(array, index->items, size_t{index->count} * sizeof(BlockHeader*));
        VOs::MemRelease(index->items, size_t{index->capacity} * sizeof(BlockHeader*));
    }
    index->items = static_cast<BlockHeader**>(array);
    index->capacity = capacity;
}

uint32_t* SlotBits(const Heap* heap, uint32_t slot) {
    return heap->commitBits + size_t{slot} * kBitmapWordsPerRegion;
}

// The first page from first to last whose bit is set (wanted true) or clear; last + 1
// when there is none.
uint32_t NextPage(const uint32_t* bits, uint32_t first, uint32_t last, bool wanted) {
    uint32_t page = first;
    while (page <= last) {
        // Inverting the word turns the search for a clear bit into one for a set bit.
        uint32_t word = wanted ? bits[page / 32] : ~bits[page / 32];
        // Drops the pages before the current one: for page 35, bits 0 to 2 of word 1.
        word &= ~0u << (page % 32);
        if (word != 0) {
            uint32_t found = page / 32 * 32 + static_cast<uint32_t>(std::countr_zero(word));
            // The word may also hold a match beyond last, which does not count.
            return found <= last ? found : last + 1;
        }
        page = page / 32 * 32 + 32;
    }
    return last + 1;
}

// Sets or clears the bits of pages first to first + count - 1.
void MarkPages(uint32_t* bits, uint32_t first, uint32_t count, bool committed) {
    for (uint32_t page = first; page < first + count;) {
        uint32_t inWord = 32 - page % 32;
        if (inWord > first + count - page) inWord = first + count - page;
        // A shift by 32 is undefined, hence the separate case for a full word. Pages 30 to 34 take
        // two rounds: mask 0xC0000000 in word 0, then 0x7 in word 1.
        uint32_t mask = (inWord == 32 ? ~0u : ((1u << inWord) - 1)) << (page % 32);
        if (committed)
            bits[page / 32] |= mask;
        else
            bits[page / 32] &= ~mask;
        page += inWord;
    }
}

void* PageAddress(const Heap* heap, uint32_t slot, uint32_t page) {
    return reinterpret_cast<void*>(heap->regions[slot] + (uintptr_t{page} << heap->pageShift));
}

}  // namespace

VMEM_RAW void IndexInsert(FreeIndex* index, BlockHeader* block) {
    // Growing replaces the array, so it must come before the write to items.
    if (index->count == index->capacity) GrowIndex(index);
    index->items[index->count] = block;
    ++index->count;
    SiftUp(index, index->count - 1);
}

// The block must be in this index; its stored position is used without a check.
VMEM_RAW void IndexRemove(FreeIndex* index, BlockHeader* block) {
    uint32_t position = PositionOf(block);
    --index->count;
    if (position == index->count) return;
    index->items[position] = index->items[index->count];
    // The last item fills the gap. It may come from another branch, so it can belong higher or
    // lower; SiftDown goes on from wherever SiftUp left it.
    SiftDown(index, SiftUp(index, position));
}

// The order stays, so the index can be used again: with capacity 0 the next insert allocates a new
// array.
void IndexReleaseArray(FreeIndex* index) {
    if (index->items != nullptr)
        VOs::MemRelease(index->items, size_t{index->capacity} * sizeof(BlockHeader*));
    index->items = nullptr;
    index->count = 0;
    index->capacity = 0;
}

// Does not touch the free indexes: the region's blocks must be out of them, or their entries would
// point into released memory.
void ReleaseRegion(Heap* heap, uint32_t slot) {
    uint32_t* bits = SlotBits(heap, slot);
    for (uint32_t word = 0; word < kBitmapWordsPerRegion; ++word) {
        heap->committedPages -= static_cast<uint32_t>(std::popcount(bits[word]));
        bits[word] = 0;
    }
    // The address space may be handed out again to someone who knows nothing of poisoning.
    Unpoison(heap->regions[slot], kRegionSize);
    VOs::MemRelease(reinterpret_cast<void*>(heap->regions[slot]), kRegionSize);
    heap->regions[slot] = 0;
    --heap->regionCount;
    // Also skips slots emptied earlier: with slots 0 and 2 in use, releasing 2 takes slotsEnd from
    // 3 to 1.
    while (heap->slotsEnd > 0 && heap->regions[heap->slotsEnd - 1] == 0)
        --heap->slotsEnd;
}

bool EnsureCommitBits(Heap* heap) {
    if (heap->commitBits == nullptr)
        heap->commitBits = static_cast<uint32_t*>(VOs::MemAllocate(kCommitBitsBytes, 0));
    return heap->commitBits != nullptr;
}

void ReleaseCommitBits(Heap* heap) {
    if (heap->commitBits != nullptr) VOs::MemRelease(heap->commitBits, kCommitBitsBytes);
    heap->commitBits = nullptr;
}

// After a refusal the runs committed before it stay committed, marked and counted.
bool CommitPages(Heap* heap, uint32_t slot, uint32_t first, uint32_t last) {
    uint32_t* bits = SlotBits(heap, slot);
    for (uint32_t page = NextPage(bits, first, last, false); page <= last;) {
        // The run ends before the next page already committed: for pages 2 to 7 with 4 committed,
        // the system sees 2 to 3 and then 5 to 7.
        uint32_t end = NextPage(bits, page, last, true);
        if (!VOs::MemCommit(PageAddress(heap, slot, page), size_t{end - page} << heap->pageShift))
            return false;
        MarkPages(bits, page, end - page, true);
        heap->committedPages += end - page;
        page = end <= last ? NextPage(bits, end, last, false) : end;
    }
    return true;
}

void DecommitPages(Heap* heap, uint32_t slot, uint32_t first, uint32_t last) {
    uint32_t* bits = SlotBits(heap, slot);
    for (uint32_t page = NextPage(bits, first, last, true); page <= last;) {
        uint32_t end = NextPage(bits, page, last, false);
        // The bits are cleared only on success, so they keep matching the pages; after a refusal
        // the loop goes on with the next run.
        if (VOs::MemDecommit(PageAddress(heap, slot, page), size_t{end - page} << heap->pageShift)) {
            MarkPages(bits, page, end - page, false);
            heap->committedPages -= end - page;
        }
        page = end <= last ? NextPage(bits, end, last, true) : end;
    }
}

}  // namespace VMem3::Internal
