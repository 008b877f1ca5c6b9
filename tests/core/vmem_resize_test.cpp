// VMem3::ReAlloc: in-place growth and shrinking, moves, the in-place-only flag, zero fill.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vmem_fixture.h"

namespace {

using namespace VMemTest;

constexpr uint32_t kPage = 4096;

bool AllBytes(const void* data, uint32_t size, unsigned char value) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < size; ++i)
        if (bytes[i] != value) return false;
    return true;
}

TEST_F(PrivateHeap, ReAllocOfNullAllocatesAndToZeroFrees) {
    void* p = ReAlloc(nullptr, 40, VMem::kZeroFill | VMem::kInPlace);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 40, 0));
    EXPECT_EQ(VMem3::Size(&heap_, p, "heap.cpp", kLine), 40u);
    EXPECT_EQ(Usage().liveBlocks, 1u);
    EXPECT_EQ(ReAlloc(p, 0), nullptr);
    EXPECT_EQ(Usage().liveBlocks, 0u);
    EXPECT_EQ(Regions(), 0u);
}

TEST_F(PrivateHeap, LowerHalfGrowsInPlaceOverFreeBuddies) {
    char* p = static_cast<char*>(Alloc(100));  // order 7, at the region's start
    memset(p, 0x11, 100);
    uint32_t before9 = FreeCount(9);
    // Within its own order, and then across orders 7 and 8 into order 9 (more than a page: no).
    EXPECT_EQ(ReAlloc(p, Fits(7), VMem::kInPlace), p);
    EXPECT_EQ(VMem3::BlockOrder(p), 7u);
    EXPECT_EQ(ReAlloc(p, Fits(9), VMem::kInPlace), p);
    EXPECT_EQ(VMem3::BlockOrder(p), 9u);
    EXPECT_EQ(FreeCount(7), 0u);
    EXPECT_EQ(FreeCount(8), 0u);
    EXPECT_EQ(FreeCount(9), before9);
    EXPECT_TRUE(AllBytes(p, 100, 0x11));
    // Into many pages: the pages up to the new last byte are committed.
    EXPECT_EQ(ReAlloc(p, 5 * kPage, VMem::kInPlace), p);
    EXPECT_EQ(VMem3::BlockOrder(p), 15u);
    for (uint32_t page = 0; page < 8; ++page)
        EXPECT_EQ(Committed(Block(p) + page * kPage), page <= 5) << "page " << page;
    memset(p, 0x22, 5 * kPage);
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
    Free(p);
    EXPECT_EQ(Regions(), 0u);
}

TEST_F(PrivateHeap, UpperHalfOrABlockWithAnAllocatedBuddyCannotGrowAcrossOrders) {
    char* lower = static_cast<char*>(Alloc(Fits(10)));
    char* upper = static_cast<char*>(Alloc(Fits(10)));
    memset(upper, 0x33, Fits(10));
    EXPECT_EQ(ReAlloc(upper, Fits(11), VMem::kInPlace), nullptr);
    EXPECT_EQ(ReAlloc(lower, Fits(11), VMem::kInPlace), nullptr);
    EXPECT_EQ(VMem3::BlockOrder(upper), 10u);
    EXPECT_EQ(VMem3::Size(&heap_, upper, "heap.cpp", kLine), Fits(10));
    EXPECT_TRUE(AllBytes(upper, Fits(10), 0x33));
    // Without the flag the block moves, its contents with it.
    char* moved = static_cast<char*>(ReAlloc(upper, Fits(11)));
    EXPECT_NE(moved, upper);
    EXPECT_EQ(VMem3::BlockOrder(moved), 11u);
    EXPECT_TRUE(AllBytes(moved, Fits(10), 0x33));
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
}

TEST_F(PrivateHeap, ShrinkingKeepsThePointerAndFreesTheHalvesForLaterRequests) {
    char* p = static_cast<char*>(Alloc(Fits(20)));
    memset(p, 0x44, 1000);
    uintptr_t block = Block(p);
    std::vector<uint32_t> before;
    for (uint32_t k = 0; k < VMem3::kOrderCount; ++k)
        before.push_back(FreeCount(k));
    EXPECT_EQ(ReAlloc(p, 1000), p);
    EXPECT_EQ(VMem3::BlockOrder(p), 10u);
    EXPECT_TRUE(AllBytes(p, 1000, 0x44));
    for (uint32_t k = 10; k < 20; ++k)
        EXPECT_EQ(FreeCount(k), before[k] + 1) << "order " << k;
    // The pages that the old size covered go back, except the halves' first pages.
    for (uint32_t k = 12; k < 20; ++k) {
        EXPECT_TRUE(Committed(block + (uintptr_t{1} << k))) << "order " << k;
        if (k > 12) {
            EXPECT_FALSE(Committed(block + (uintptr_t{1} << k) + kPage)) << "order " << k;
        }
    }
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
    // Each cut-off half is the lowest free block of its order, so requests get them.
    for (uint32_t k = 19; k >= 10; --k)
        EXPECT_EQ(Block(Alloc(Fits(k))), block + (uintptr_t{1} << k)) << "order " << k;
    EXPECT_TRUE(VMem3::CheckHeap(&heap_));
}

TEST_F(PrivateHeap, ShrinkThenGrowInPlaceZeroesTheGrownBytesOnlyWhenAsked) {
    char* p = static_cast<char*>(Alloc(3 * kPage));
    memset(p, 0x55, 3 * kPage);
    ASSERT_EQ(ReAlloc(p, 100), p);
    ASSERT_EQ(ReAlloc(p, 3 * kPage, VMem::kInPlace | VMem::kZeroFill), p);
    EXPECT_TRUE(AllBytes(p, 100, 0x55));
    EXPECT_TRUE(AllBytes(p + 100, 3 * kPage - 100, 0));
    // A moving growth zeroes the new part too.
    memset(p, 0x66, 3 * kPage);
    Alloc(Fits(14));  // takes the buddy, so the next growth must move
    char* moved = static_cast<char*>(ReAlloc(p, 5 * kPage, VMem::kZeroFill));
    ASSERT_NE(moved, p);
    EXPECT_TRUE(AllBytes(moved, 3 * kPage, 0x66));
    EXPECT_TRUE(AllBytes(moved + 3 * kPage, 2 * kPage, 0));
}

TEST_F(PrivateHeap, AllocZeroFillClearsReusedMemory) {
    char* p = static_cast<char*>(Alloc(200));
    memset(p, 0x77, 200);
    char* keep = static_cast<char*>(Alloc(200));  // holds the region
    Free(p);
    char* again = static_cast<char*>(Alloc(200, VMem::kZeroFill));
    ASSERT_EQ(again, p);
    EXPECT_TRUE(AllBytes(again, 200, 0));
    Free(keep);
}

TEST_F(PrivateHeap, LargeBlocksNeverResizeInPlace) {
    uint32_t size = Fits(24) + 1;
    char* large = static_cast<char*>(Alloc(size));
    large[0] = 9;
    large[size - 1] = 8;
    EXPECT_EQ(ReAlloc(large, size - 1000, VMem::kInPlace), nullptr);
    EXPECT_EQ(ReAlloc(large, size + 1000, VMem::kInPlace), nullptr);
    EXPECT_EQ(large[size - 1], 8);
    char* smaller = static_cast<char*>(ReAlloc(large, 100));
    EXPECT_NE(smaller, large);
    EXPECT_EQ(VMem3::BlockOrder(smaller), 7u);
    EXPECT_EQ(smaller[0], 9);
    EXPECT_EQ(Usage().largeBlocks, 0u);
    // Nor does a pooled block grow into a large one.
    char* pooled = static_cast<char*>(Alloc(Fits(24)));
    EXPECT_EQ(ReAlloc(pooled, Fits(24) + 1, VMem::kInPlace), nullptr);
    char* grown = static_cast<char*>(ReAlloc(pooled, Fits(24) + 1));
    EXPECT_EQ(VMem3::BlockOrder(grown), 25u);
    Free(grown);
    EXPECT_EQ(Usage().largeBlocks, 0u);
}

}  // namespace
