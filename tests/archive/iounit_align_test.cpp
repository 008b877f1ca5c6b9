// The block cache over a unit in memory: reads and writes across block boundaries against
// the plain bytes, the size rules, write-back, eviction order, shrinking and growing.
#include <vector>

#include "iounit_fixture.h"

namespace {

using iounit_test::MemoryUnit;
using iounit_test::Pattern;

constexpr uint32_t kBlock = 16;

struct Cache {
    explicit Cache(std::vector<uint8_t> data, IOAlignParams params = {0, kBlock, 4, 0, 1, 1})
        : lower(new MemoryUnit(std::move(data))), unit(IOCreateAlignUnit(params, lower)) {}
    ~Cache() {
        if (unit != nullptr) IOReleaseUnit(unit);
    }
    uint64_t Size() {
        uint64_t size = 0;
        EXPECT_TRUE(unit->GetSize(&size));
        return size;
    }
    MemoryUnit* lower;
    IOAlignUnit* unit;
};

TEST(IOAlign, ReadsAnyRangeAsThePlainBytes) {
    std::vector<uint8_t> bytes = Pattern(100);
    struct Case {
        int64_t base;
        uint8_t bulk;
    };
    for (Case c : {Case{0, 0}, Case{0, 1}, Case{5, 0}, Case{37, 1}}) {
        Cache cache(bytes, {c.base, kBlock, 2, c.bulk, 1, 8});
        ASSERT_NE(cache.unit, nullptr);
        int64_t phase = c.base % kBlock;
        for (int64_t p = phase; p < 100; p += 3) {
            for (uint32_t len : {1u, 7u, 16u, 17u, 33u, 64u}) {
                std::vector<uint8_t> out(len, 0xEE);
                uint32_t count = 0;
                ASSERT_TRUE(cache.unit->Read(out.data(), p, len, &count)) << p << " " << len;
                uint32_t expected = static_cast<uint32_t>(std::min<int64_t>(len, 100 - p));
                ASSERT_EQ(count, expected);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + expected,
                                       bytes.begin() + static_cast<ptrdiff_t>(p)))
                    << p << " " << len;
                EXPECT_EQ(cache.unit->Read(out.data(), p, len), p + len <= 100) << p << " " << len;
            }
        }
    }
}

TEST(IOAlign, RefusesReadsBelowThePhaseAndAtTheEnd) {
    Cache cache(Pattern(100), {5, kBlock, 4, 0, 1, 1});
    uint8_t out[8];
    uint32_t count = 9;
    EXPECT_FALSE(cache.unit->Read(out, 4, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(cache.unit->Read(out, 100, 1, &count));
    EXPECT_FALSE(cache.unit->Read(out, 101, 1, &count));
    EXPECT_FALSE(cache.unit->Read(out, 96, 8));  // past the size without a count
    ASSERT_TRUE(cache.unit->Read(out, 96, 8, &count));
    EXPECT_EQ(count, 4u);
}

TEST(IOAlign, MiddleBlocksBypassTheCacheAsOneRequestOrPerBlock) {
    for (uint8_t bulk : {uint8_t{0}, uint8_t{1}}) {
        Cache cache(Pattern(200), {0, kBlock, 4, bulk, 1, 1});
        std::vector<uint8_t> out(100);
        // Head 8 bytes of block 0, blocks 1 to 5 whole, tail 12 bytes of block 6.
        ASSERT_TRUE(cache.unit->Read(out.data(), 8, 100));
        EXPECT_EQ(cache.lower->ReadsOf(5 * kBlock), bulk ? 1u : 0u);
        EXPECT_EQ(cache.lower->ReadsOf(kBlock), bulk ? 2u : 7u);
    }
}

TEST(IOAlign, MiddleReadSeesDirtyBlocksAndMiddleWriteDropsThem) {
    std::vector<uint8_t> bytes = Pattern(128);
    Cache cache(bytes);
    uint8_t mark[4] = {1, 2, 3, 4};
    ASSERT_TRUE(cache.unit->Write(mark, 34, 4));  // dirty in block 2
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(cache.unit->Read(out.data(), 16, 64));  // blocks 1 to 4 past the cache
    EXPECT_EQ(out[18], 1);
    EXPECT_EQ(out[21], 4);
    EXPECT_EQ(cache.lower->data()[34], 1);  // written back first

    // Now cached clean; a whole-block write past the cache replaces it.
    std::vector<uint8_t> fresh(32, 0x5A);
    ASSERT_TRUE(cache.unit->Read(out.data(), 33, 2));
    ASSERT_TRUE(cache.unit->Write(fresh.data(), 32, 32));
    ASSERT_TRUE(cache.unit->Read(out.data(), 33, 2));
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[1], 0x5A);
}

TEST(IOAlign, WritePastTheEndGrowsTheSizeBeforeFlush) {
    std::vector<uint8_t> bytes = Pattern(40);
    Cache cache(bytes);
    std::vector<uint8_t> more = Pattern(10, 2);
    ASSERT_TRUE(cache.unit->Write(more.data(), 45, 10));  // a head and a tail block, both cached
    EXPECT_EQ(cache.Size(), 55u);
    EXPECT_EQ(cache.lower->data().size(), 40u);  // still in dirty blocks
    std::vector<uint8_t> out(55);
    ASSERT_TRUE(cache.unit->Read(out.data(), 0, 55));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 40, out.begin() + 45, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), out.begin() + 45));
    ASSERT_TRUE(cache.unit->Flush());
    EXPECT_EQ(cache.lower->flushes, 1);
    // Exact size: the last block goes down only up to the size.
    ASSERT_EQ(cache.lower->data().size(), 55u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), cache.lower->data().begin()));
}

TEST(IOAlign, WithoutExactSizeBlocksGoDownWholeAndZeroPadded) {
    Cache cache(Pattern(20), {0, kBlock, 4, 0, 0, 1});
    EXPECT_EQ(cache.Size(), 32u);  // rounded up to whole blocks
    ASSERT_TRUE(cache.unit->Write("x", 40, 1));
    IOChainUnit* keep = IOCreateChainUnit(cache.lower);  // keeps the lower unit alive
    IOReleaseUnit(cache.unit);                           // destruction writes back
    cache.unit = nullptr;
    ASSERT_EQ(cache.lower->data().size(), 48u);
    EXPECT_EQ(cache.lower->data()[40], 'x');
    EXPECT_EQ(cache.lower->data()[41], 0);
    EXPECT_EQ(cache.lower->data()[47], 0);
    IOReleaseUnit(keep);
}

TEST(IOAlign, EvictsTheLeastRecentlyUsedBlockWritingItBack) {
    Cache cache(Pattern(160), {0, kBlock, 2, 0, 1, 1});
    uint8_t byte = 0;
    ASSERT_TRUE(cache.unit->Write("A", 1, 1));    // block 0, dirty
    ASSERT_TRUE(cache.unit->Read(&byte, 17, 1));  // block 1
    ASSERT_TRUE(cache.unit->Read(&byte, 2, 1));   // block 0 used again
    EXPECT_EQ(cache.lower->Writes(), 0u);
    ASSERT_TRUE(cache.unit->Read(&byte, 33, 1));  // block 2 evicts block 1, clean
    EXPECT_EQ(cache.lower->Writes(), 0u);
    ASSERT_TRUE(cache.unit->Read(&byte, 49, 1));  // block 3 evicts block 0, dirty
    EXPECT_EQ(cache.lower->Writes(), 1u);
    EXPECT_EQ(cache.lower->data()[1], 'A');
    size_t reads = cache.lower->requests.size();
    ASSERT_TRUE(cache.unit->Read(&byte, 34, 1));  // still cached
    EXPECT_EQ(cache.lower->requests.size(), reads);
}

TEST(IOAlign, ShrinkZeroesTheCutBlockAndGrowingReadsZeros) {
    std::vector<uint8_t> bytes = Pattern(64);
    Cache cache(bytes);
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(cache.unit->Read(out.data(), 0, 64));  // head 0 bytes: blocks go past the cache
    uint8_t byte = 0;
    ASSERT_TRUE(cache.unit->Read(&byte, 20, 1));  // block 1 cached
    ASSERT_TRUE(cache.unit->Read(&byte, 40, 1));  // block 2 cached
    ASSERT_TRUE(cache.unit->SetSize(21));
    EXPECT_EQ(cache.Size(), 21u);
    EXPECT_EQ(cache.lower->data().size(), 21u);
    EXPECT_FALSE(cache.unit->Read(&byte, 21, 1, nullptr));
    ASSERT_TRUE(cache.unit->SetSize(64));
    // Through the cache: the cut block from its new end, and the dropped block, read zeros.
    for (int64_t p : {21, 25, 31, 33, 40}) {
        byte = 0xEE;
        ASSERT_TRUE(cache.unit->Read(&byte, p, 1));
        EXPECT_EQ(byte, 0) << p;
    }
    ASSERT_TRUE(cache.unit->Read(&byte, 20, 1));
    EXPECT_EQ(byte, bytes[20]);
}

TEST(IOAlign, FailuresOfTheLowerUnitFailTheTransfer) {
    Cache cache(Pattern(64), {0, kBlock, 1, 0, 1, 1});
    uint8_t byte = 0;
    cache.lower->failReads = true;
    EXPECT_FALSE(cache.unit->Read(&byte, 3, 1));
    cache.lower->failReads = false;
    ASSERT_TRUE(cache.unit->Write("d", 3, 1));  // dirty block 0, the only entry
    cache.lower->failWrites = true;
    EXPECT_FALSE(cache.unit->Read(&byte, 20, 1));  // cannot evict it
    EXPECT_FALSE(cache.unit->Flush());             // still dirty: reported again
    cache.lower->failWrites = false;
    EXPECT_TRUE(cache.unit->Flush());                   // the failed Flush left it clean
    EXPECT_EQ(cache.lower->data()[3], Pattern(64)[3]);  // never written again
}

TEST(IOAlign, FactoryRefusals) {
    auto* lower = new MemoryUnit(Pattern(10));
    EXPECT_EQ(IOCreateAlignUnit({0, kBlock, 4, 0, 1, 1}, nullptr), nullptr);
    EXPECT_EQ(IOCreateAlignUnit({0, 0, 4, 0, 1, 1}, lower), nullptr);
    EXPECT_EQ(IOCreateAlignUnit({0, kBlock, 0, 0, 1, 1}, lower), nullptr);
    EXPECT_EQ(IOCreateAlignUnit({0, kBlock, 4, 0, 1, 3}, lower), nullptr);
    EXPECT_EQ(IOCreateAlignUnit({0, 0x10000000, 16, 0, 1, 1}, lower), nullptr);
    lower->failGetSize = true;
    EXPECT_EQ(IOCreateAlignUnit({0, kBlock, 4, 0, 1, 1}, lower), nullptr);
    EXPECT_EQ(lower->RefCount(), 1);  // the caller keeps its reference
    IOReleaseUnit(lower);
}

TEST(IOAlign, BlockBuffersKeepTheirAlignment) {
    auto* lower = new MemoryUnit(Pattern(4096));
    IOAlignUnit* unit = IOCreateAlignUnit({0, 512, 3, 0, 1, 512}, lower);
    ASSERT_NE(unit, nullptr);
    uint8_t out[3];
    for (int64_t p : {700, 1500, 2100, 3000}) {
        ASSERT_TRUE(unit->Read(out, p, 3));
        EXPECT_EQ(out[0], lower->data()[static_cast<size_t>(p)]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lower->lastReadBuffer) % 512, 0u) << p;
    }
    IOReleaseUnit(unit);
}

}  // namespace
