// VMem3: orders, buddy placement and merging, regions, page commitment and the usage
// figures, on a private heap.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "vmem_fixture.h"

namespace {

using namespace VMemTest;
using VMem3::OrderForSize;

constexpr uint32_t kPage = 4096;
// The smallest block holds nothing but its header: 8 bytes make order 3, 16 bytes make order 4.
constexpr uint32_t kMinOrderHere = kHeader == 8 ? 3 : 4;

TEST(VMemOrder, RequestsAreServedByTheSmallestOrderThatHoldsTheHeaderToo) {
    struct Case {
        uint32_t size;
        uint32_t order;
    };
    // The pairs Fits(n) and Fits(n) + 1 sit on both sides of each limit. With a 16-byte header
    // Fits(5) is 16, so 16 bytes still fit order 5 and 17 need order 6. kOrderCount stands for a
    // request that no order can hold. UINT32_MAX must give it too, although adding the header in
    // 32 bits would wrap round to a tiny size.
    const Case cases[] = {
        {0, kMinOrderHere},
        {1, kMinOrderHere + 1},
        {Fits(5), 5},
        {Fits(5) + 1, 6},
        {Fits(12), 12},
        {Fits(12) + 1, 13},
        {Fits(24), 24},
        {Fits(24) + 1, 25},
        {Fits(31), 31},
        {Fits(31) + 1, VMem3::kOrderCount},
        {UINT32_MAX, VMem3::kOrderCount},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrderForSize(c.size), c.order) << "size " << c.size;
}

TEST_F(PrivateHeap, PayloadsFollowTheHeaderAndKeepItsAlignment) {
    // An empty request still gets a block of its own, so two of them must differ. Both stay live
    // through the loop below, which keeps the region from being given back between sizes.
    void* empty = Alloc(0);
    void* other = Alloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, other);
    EXPECT_EQ(Offset(empty), 0u);
    for (uint32_t size : {0u, 1u, 7u, 100u, 5000u}) {
        void* p = Alloc(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHeader, 0u);
        if (sizeof(void*) == 8) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        }
        Free(p);
    }
    Free(empty);
    Free(other);
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
}

TEST_F(PrivateHeap, TwoBlocksOfAnOrderFromAnEmptyHeapLieSideBySide) {
    // Order 23 is the last that fits here, since two such blocks fill a region of order 24. Each
    // pass must give its region back, or the next would not start from an empty heap and the
    // offset of 0 would not hold.
    for (uint32_t order : {kMinOrderHere, 9u, 12u, 13u, 17u, 23u}) {
        char* first = static_cast<char*>(Alloc(Fits(order)));
        char* second = static_cast<char*>(Alloc(Fits(order)));
        EXPECT_EQ(Offset(first), 0u) << "order " << order;
        EXPECT_EQ(Block(second) - Block(first), uintptr_t{1} << order) << "order " << order;
        EXPECT_EQ(VMem3::BlockOrder(first), order);
        EXPECT_EQ(VMem3::BlockOrder(second), order);
        // Filling both payloads to the last byte touches their whole committed range, and a block
        // placed too close would have its header overwritten before CheckHeap looks.
        memset(first, 1, Fits(order));
        memset(second, 2, Fits(order));
        EXPECT_TRUE(VMem3::CheckHeap(&heap_));
        Free(first);
        Free(second);
        EXPECT_EQ(Regions(), 0u) << "order " << order;
    }
}

TEST_F(PrivateHeap, SplittingLeavesOneFreeBuddyPerOrderWithItsFirstPageCommitted) {
    // With a 16-byte header, 1 byte needs order 5. The region is halved from order 24 down to 5,
    // and each halving leaves its upper half free, so orders 5 to 23 hold one free block each.
    void* p = Alloc(1);
    uint32_t order = VMem3::BlockOrder(p);
    for (uint32_t k = order; k < VMem3::kRegionOrder; ++k)
        EXPECT_EQ(FreeCount(k), 1u) << "order " << k;
    EXPECT_EQ(FreeCount(VMem3::kRegionOrder), 0u);
    uintptr_t base = VMem3::RegionBase(&heap_, 0);
    // The block lies at offset 0, so its buddy of order k starts at 2^k. Buddies below order 12
    // start inside the region's first page and add no page of their own.
    for (uint32_t k = 12; k < VMem3::kRegionOrder; ++k) {
        uintptr_t buddy = base + (uintptr_t{1} << k);
        EXPECT_TRUE(Committed(buddy)) << "order " << k;
        // An order-12 buddy is a single page. The page after it, at offset 8192, is the first page
        // of the order-13 buddy and is committed.
        if (k > 12) {
            EXPECT_FALSE(Committed(buddy + kPage)) << "order " << k;
        }
    }
    // The region's first page and the first pages of the buddies of orders 12 to 23.
    EXPECT_EQ(Usage().committedPages, 1u + 12u);
    Free(p);
    for (uint32_t k = 0; k < VMem3::kOrderCount; ++k)
        EXPECT_EQ(FreeCount(k), 0u);
    EXPECT_EQ(Regions(), 0u);
    EXPECT_EQ(Usage().committedPages, 0u);
}

TEST_F(PrivateHeap, AllocatedBlocksCommitUpToTheirLastRequestedByte) {
    // Order 16, 16 pages; the request ends in page 9.
    char* p = static_cast<char*>(Alloc(9 * kPage));
    // 9 * 4096 bytes plus the header is just over 36864, which is above 32768 and so takes order
    // 16. The header pushes the last requested bytes past the ninth page into page 9, counted from
    // 0, so ten pages are committed and six are not.
    ASSERT_EQ(VMem3::BlockOrder(p), 16u);
    uintptr_t block = Block(p);
    for (uint32_t page = 0; page < 16; ++page)
        EXPECT_EQ(Committed(block + page * kPage), page <= 9) << "page " << page;
    memset(p, 0x5A, 9 * kPage);
    Free(p);
    EXPECT_EQ(Regions(), 0u);
}

TEST_F(PrivateHeap, FreedBuddiesMergeAndTheLowestFreeBlockIsTakenFirst) {
    void* a = Alloc(Fits(8));
    void* b = Alloc(Fits(8));
    void* c = Alloc(Fits(8));
    ASSERT_EQ(Offset(c), 512u);
    // a, b and c lie at 0, 256 and 512, with c's free buddy at 768. Freeing b joins it with a into
    // an order-9 block at 0. The merge stops there because the other order-9 half still contains
    // c.
    Free(a);
    EXPECT_EQ(FreeCount(8), 2u);  // a, and c's buddy
    Free(b);
    EXPECT_EQ(FreeCount(8), 1u);
    EXPECT_EQ(FreeCount(9), 1u);
    void* merged = Alloc(Fits(9));
    EXPECT_EQ(Offset(merged), 0u);
    EXPECT_EQ(Offset(Alloc(Fits(8))), 768u);

    // Blocks that are not buddies stay apart; the next requests take them lowest first.
    std::vector<void*> row;
    for (int i = 0; i < 8; ++i)
        row.push_back(Alloc(Fits(6)));
    uintptr_t start = Offset(row[0]);
    // Blocks 4, 0 and 2, the buddies of these three, are still live, so nothing merges. The mixed
    // order of the frees tells lowest-first apart from reuse of the latest freed block, which
    // would return 3 first.
    for (int i : {5, 1, 3})
        Free(row[static_cast<size_t>(i)]);
    for (int i : {1, 3, 5})
        EXPECT_EQ(Offset(Alloc(Fits(6))), start + static_cast<uintptr_t>(i) * 64);
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
}

// A freed block merges with its buddy only when the buddy is free too: merging with a live
// one would hand the live block out again and break the free lists under every caller.
TEST_F(PrivateHeap, AFreeNeverMergesWithAnAllocatedBuddy) {
    void* low = Alloc(Fits(8));
    void* high = Alloc(Fits(8));
    ASSERT_EQ(Offset(low), 0u);
    ASSERT_EQ(Offset(high), 256u);
    std::memset(low, 0x6B, Fits(8));
    Free(high);
    EXPECT_EQ(FreeCount(8), 1u) << "the freed block merged with its allocated buddy";
    // Above order 8 the buddies of orders 9 to 23 are all free, so one wrong merge would run
    // unhindered up to the whole region.
    EXPECT_EQ(Regions(), 1u) << "the merge went on up and gave back the live block's region";
    void* again = Alloc(Fits(8));
    EXPECT_EQ(Offset(again), 256u) << "the live buddy was handed out again";
    // This last payload byte is at offset 255 of the region, right before the header of the block
    // just allocated at 256.
    EXPECT_EQ(static_cast<uint8_t*>(low)[Fits(8) - 1], 0x6B);
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
}

TEST_F(PrivateHeap, RegionsFallFreeAndTheLowestEmptySlotIsReservedNext) {
    void* whole = Alloc(Fits(24));
    EXPECT_EQ(VMem3::BlockSlot(whole), 0u);
    // The order-24 block fills slot 0 completely, so even 16 bytes need a second region.
    void* small = Alloc(16);
    EXPECT_EQ(VMem3::BlockSlot(small), 1u);
    EXPECT_EQ(Regions(), 2u);
    Free(whole);
    EXPECT_EQ(Regions(), 1u);
    EXPECT_EQ(VMem3::RegionBase(&heap_, 0), 0u);
    // Small requests stay in the region that has room; a new region takes slot 0 again.
    EXPECT_EQ(VMem3::BlockSlot(Alloc(16)), 1u);
    void* again = Alloc(Fits(24));
    EXPECT_EQ(VMem3::BlockSlot(again), 0u);
    EXPECT_EQ(Regions(), 2u);
    Free(again);
    Free(small);
    // The unnamed 16-byte block allocated above is still live in slot 1 and holds that region
    // until the heap is destroyed.
    EXPECT_EQ(Regions(), 1u);
}

TEST_F(PrivateHeap, SixteenMebibytesLessTheHeaderIsTheLastPooledRequest) {
    char* pooled = static_cast<char*>(Alloc(Fits(24)));
    EXPECT_EQ(VMem3::BlockOrder(pooled), 24u);
    EXPECT_EQ(Offset(pooled), 0u);
    EXPECT_EQ(Usage().committedPages, VMem3::kPagesPerRegion);
    pooled[Fits(24) - 1] = 1;

    // One byte more passes the region size, so the block gets memory of its own and the region
    // count stays at 1.
    char* large = static_cast<char*>(Alloc(Fits(24) + 1));
    EXPECT_EQ(VMem3::BlockOrder(large), 25u);
    EXPECT_EQ(Regions(), 1u);
    // (n + header) rounded up to 64 KiB, not the block's 32 MiB.
    EXPECT_EQ(Usage().largeBytes, uint64_t{16} * 1024 * 1024 + 65536);
    EXPECT_EQ(Block(large) % kPage, 0u);
    large[0] = 1;
    // The last requested byte. Counted from the header it is at offset 2^24, the first byte beyond
    // 16 MiB, so it shows that the extra 64 KiB can be written.
    large[Fits(24)] = 2;
    Free(large);
    EXPECT_EQ(Usage().largeBlocks, 0u);
    EXPECT_EQ(Usage().largeBytes, 0u);
    Free(pooled);
    EXPECT_EQ(Regions(), 0u);
}

TEST_F(PrivateHeap, UsageCountsLiveBlocksAndTheirRequestedBytes) {
    void* a = Alloc(10);
    void* b = Alloc(Fits(24) + 100);
    EXPECT_EQ(Usage().liveBlocks, 2u);
    EXPECT_EQ(Usage().liveBytes, 10u + Fits(24) + 100);
    // The resize replaces 10 by 300 in the sum instead of adding to it. It goes from order 5 to
    // order 9, so the pointer may change and has to be taken over.
    a = ReAlloc(a, 300);
    EXPECT_EQ(Usage().liveBytes, 300u + Fits(24) + 100);
    Free(b);
    Free(a);
    EXPECT_EQ(Usage().liveBlocks, 0u);
    EXPECT_EQ(Usage().liveBytes, 0u);
}

TEST_F(PrivateHeap, DestroyReturnsEverythingAndTheHeapCanStartAgain) {
    // None of these blocks is freed: Destroy has to give back regions that still contain live
    // blocks. The sizes run from 0 to 29700 and together fit one region, so the order-24 block
    // makes the second.
    for (int i = 0; i < 100; ++i)
        Alloc(static_cast<uint32_t>(i * 300));
    Alloc(Fits(24));
    EXPECT_EQ(Regions(), 2u);
    VMem3::Destroy(&heap_);
    EXPECT_EQ(VMem3::GetUsage(&heap_).regions, 0u);
    VMem3::Initialize(&heap_);
    EXPECT_EQ(Regions(), 0u);
    EXPECT_EQ(Usage().liveBlocks, 0u);
    EXPECT_EQ(Offset(Alloc(5)), 0u);
}

// A long random mix of requests, frees and resizes: blocks never overlap, keep their
// contents, and the heap's own invariants hold throughout; at the end nothing is left.
TEST_F(PrivateHeap, RandomWorkKeepsBlocksIntactAndReturnsEverything) {
    struct Live {
        unsigned char* data;
        uint32_t size;
        unsigned char seed;
    };
    // The fixed seed and the plain remainders repeat the same sequence on each run, so a reported
    // step number can be reached again.
    std::mt19937 engine(20240611);
    auto random = [&engine] { return static_cast<uint32_t>(engine()); };
    std::vector<Live> live;
    std::map<uintptr_t, uintptr_t> spans;  // block start -> block end
    // Choosing the bit count first favours small sizes: 3 bits give 0 to 7, and 18 bits give at
    // most 262143.
    auto sizeOf = [&] {
        uint32_t bits = random() % 19;
        return static_cast<uint32_t>(random() & ((1u << bits) - 1));
    };
    // Byte i holds seed + 7 * i modulo 256. As 7 is odd, the values repeat only after 256 bytes,
    // so contents shifted by a few bytes do not pass.
    auto fill = [](const Live& block) {
        for (uint32_t i = 0; i < block.size; ++i)
            block.data[i] = static_cast<unsigned char>(block.seed + i * 7);
    };
    auto intact = [](const Live& block, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i)
            if (block.data[i] != static_cast<unsigned char>(block.seed + i * 7)) return false;
        return true;
    };
    // Records the span of a block and tells whether it was free of others. A pooled block counts
    // with its full 2^order bytes, slack included. The recorded spans are disjoint, so looking at
    // the nearest neighbour on each side is enough. A block's old span must be erased first, or it
    // would collide with itself.
    auto track = [&](const Live& block) {
        uintptr_t start = Block(block.data);
        uint32_t order = VMem3::BlockOrder(block.data);
        uintptr_t end = order <= 24 ? start + (uintptr_t{1} << order) : start + kHeader + block.size;
        auto next = spans.lower_bound(start);
        bool clear = (next == spans.end() || next->first >= end) &&
                     (next == spans.begin() || std::prev(next)->second <= start);
        spans[start] = end;
        return clear;
    };
    for (int step = 0; step < 20000; ++step) {
        if (step % 1000 == 0) {
            ASSERT_TRUE(VMem3::CheckHeap(&heap_)) << "step " << step;
        }
        // Of 20 values, 0 to 9 allocate, 10 to 16 free, 17 and 18 resize freely and 19 resizes in
        // place. With no live block the step has to allocate, which also avoids a remainder by
        // zero below.
        uint32_t action = live.empty() ? 0 : random() % 20;
        if (action < 10) {
            Live block{static_cast<unsigned char*>(Alloc(sizeOf())), 0, static_cast<unsigned char>(step)};
            block.size = VMem3::Size(&heap_, block.data, "heap.cpp", kLine);
            ASSERT_TRUE(track(block)) << "step " << step;
            fill(block);
            live.push_back(block);
            continue;
        }
        size_t which = random() % live.size();
        Live& block = live[which];
        ASSERT_TRUE(intact(block, block.size)) << "step " << step;
        // The span goes before the block is freed or resized; a block that survives is tracked
        // again at the end of the step.
        spans.erase(Block(block.data));
        if (action < 17) {
            Free(block.data);
            live[which] = live.back();
            live.pop_back();
            continue;
        }
        uint32_t size = sizeOf() + 1;
        uint32_t flags = action == 19 ? VMem::kInPlace : 0;
        void* moved = ReAlloc(block.data, size, flags);
        // Only an in-place resize may fail. The block then keeps its address, size and contents,
        // so it is tracked again unchanged.
        if (moved == nullptr) {
            ASSERT_EQ(flags, VMem::kInPlace);
        } else {
            // The bytes common to the old and new size must have survived. Growing from 100 to 300
            // checks 100 bytes, and the fill below then extends the pattern to all 300.
            ASSERT_TRUE(
                intact(Live{static_cast<unsigned char*>(moved), 0, block.seed}, std::min(size, block.size)));
            block.data = static_cast<unsigned char*>(moved);
            block.size = size;
            fill(block);
        }
        ASSERT_TRUE(track(block)) << "step " << step;
    }
    ASSERT_TRUE(VMem3::CheckHeap(&heap_));
    uint64_t bytes = 0;
    for (const Live& block : live)
        bytes += block.size;
    EXPECT_EQ(Usage().liveBlocks, live.size());
    EXPECT_EQ(Usage().liveBytes, bytes);
    for (const Live& block : live) {
        ASSERT_TRUE(intact(block, block.size));
        Free(block.data);
    }
    EXPECT_EQ(Regions(), 0u);
    EXPECT_EQ(Usage().committedPages, 0u);
    EXPECT_EQ(Usage().liveBlocks, 0u);
    for (uint32_t k = 0; k < VMem3::kOrderCount; ++k)
        EXPECT_EQ(FreeCount(k), 0u);
}

}  // namespace
