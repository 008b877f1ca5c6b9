// VMem3: invalid pointers and running out of memory end the process with exit code 1,
// after a report that names the caller's tag and line.
#include <gtest/gtest.h>

#include <cstring>

#include "display_quiet.h"
#include "vexil/core/vmem3_internal.h"
#include "vexil/os/memory.h"
#include "vmem_fixture.h"

namespace {

using namespace VMemTest;

class VMemDeathTest : public PrivateHeap {
  protected:
    // Writes a header at an address, as a stray pointer might find one.
    static void* FakeBlock(uintptr_t header, uint32_t slot, uint32_t size, uint32_t order) {
        VMem3::BlockHeader fake{
            VMem3::kStateAllocated | slot << VMem3::kStateSlotShift | size << VMem3::kStateSizeShift, order};
        memcpy(reinterpret_cast<void*>(header), &fake, sizeof(fake));
        return reinterpret_cast<void*>(header + kHeader);
    }
    void FreeAt(void* pointer, int32_t line) { VMem3::Free(&heap_, pointer, "caller.cpp", line, 0); }

    DisplayTest::QuietDisplay quiet_;
};

class VMemUninitialisedDeathTest : public testing::Test {
    DisplayTest::QuietDisplay quiet_;
};

const char kInvalidAt77[] = "caller\\.cpp\\(77\\) : error 124: ";

TEST_F(VMemDeathTest, ForeignAndUnreadablePointers) {
    alignas(16) static unsigned char foreign[256];
    EXPECT_EXIT(FreeAt(foreign + 64, 77), testing::ExitedWithCode(1), kInvalidAt77);
    // A header on a page that the region has not committed (the second page of a free
    // order-13 buddy), and one in reserved address space outside every region.
    Alloc(1);
    uintptr_t uncommitted = VMem3::RegionBase(&heap_, 0) + 8192 + 4096;
    ASSERT_FALSE(Committed(uncommitted));
    EXPECT_EXIT(FreeAt(reinterpret_cast<void*>(uncommitted + kHeader), 77), testing::ExitedWithCode(1),
                kInvalidAt77);
    char* reserved = static_cast<char*>(VOs::MemReserve(65536));
    ASSERT_NE(reserved, nullptr);
    EXPECT_EXIT(FreeAt(reserved + kHeader, 77), testing::ExitedWithCode(1), kInvalidAt77);
    // ReAlloc and the size query validate as well.
    EXPECT_EXIT(VMem3::ReAlloc(&heap_, foreign + 64, 10, "caller.cpp", 77, 0), testing::ExitedWithCode(1),
                kInvalidAt77);
    EXPECT_EXIT(VMem3::Size(&heap_, foreign + 64, "caller.cpp", 77), testing::ExitedWithCode(1),
                kInvalidAt77);
    VOs::MemRelease(reserved, 65536);
}

TEST_F(VMemDeathTest, BlocksFreedTwice) {
    void* a = Alloc(100);
    void* b = Alloc(100);  // a's buddy
    void* c = Alloc(100);
    Alloc(100);  // c's buddy, which keeps the merges below from reaching the whole region
    Free(c);     // stays a free block of its own
    EXPECT_EXIT(FreeAt(c, 77), testing::ExitedWithCode(1), kInvalidAt77);
    // b merges into a when both are free; b's old header must not pass for a block.
    Free(a);
    Free(b);
    EXPECT_EXIT(FreeAt(b, 77), testing::ExitedWithCode(1), kInvalidAt77);
    void* large = Alloc(Fits(24) + 1);
    Free(large);
    EXPECT_EXIT(FreeAt(large, 77), testing::ExitedWithCode(1), kInvalidAt77);
}

TEST_F(VMemDeathTest, HeadersThatBreakTheBlockRules) {
    char* host = static_cast<char*>(Alloc(Fits(12)));  // region slot 0, offset 0
    uintptr_t base = Block(host);
    // Not on a header boundary at all.
    EXPECT_EXIT(FreeAt(host + 1, 77), testing::ExitedWithCode(1), kInvalidAt77);
    // Order 10 at offset 512: not aligned to its order.
    EXPECT_EXIT(FreeAt(FakeBlock(base + 512, 0, 600, 10), 77), testing::ExitedWithCode(1), kInvalidAt77);
    // Order 9 at offset 512 is aligned, but names another region's slot.
    EXPECT_EXIT(FreeAt(FakeBlock(base + 512, 5, 300, 9), 77), testing::ExitedWithCode(1), kInvalidAt77);
    // A size that does not need the order.
    EXPECT_EXIT(FreeAt(FakeBlock(base + 512, 0, 10, 9), 77), testing::ExitedWithCode(1), kInvalidAt77);
    // Names slot 0 but lies outside every region.
    alignas(4096) static unsigned char foreign[8192];
    uintptr_t offPage = reinterpret_cast<uintptr_t>(foreign) + 16;
    EXPECT_EXIT(FreeAt(FakeBlock(offPage, 0, 1, kHeader == 8 ? 4 : 5), 77), testing::ExitedWithCode(1),
                kInvalidAt77);
    // A large block's header must be on a page boundary and outside the regions.
    EXPECT_EXIT(FreeAt(FakeBlock(offPage, 0, Fits(24) + 1, 25), 77), testing::ExitedWithCode(1),
                kInvalidAt77);
    EXPECT_EXIT(FreeAt(FakeBlock(base + 1024, 0, Fits(24) + 1, 25), 77), testing::ExitedWithCode(1),
                kInvalidAt77);
}

TEST_F(VMemDeathTest, RequestsBeyondTheLargestOrderAreOutOfMemory) {
    EXPECT_EXIT(VMem3::Alloc(&heap_, Fits(31) + 1, "caller.cpp", 12, 0), testing::ExitedWithCode(1),
                "caller\\.cpp\\(12\\) : error 8: ");
    EXPECT_EXIT(VMem3::ReAlloc(&heap_, Alloc(10), UINT32_MAX, "caller.cpp", 13, 0),
                testing::ExitedWithCode(1), "caller\\.cpp\\(13\\) : error 8: ");
}

TEST_F(VMemDeathTest, TheHundredAndTwentyNinthRegionIsOutOfMemory) {
    auto fill = [this] {
        // Each request needs a region of its own; the pages are committed but never touched.
        for (uint32_t i = 0; i < VMem3::kRegionSlots; ++i)
            VMem3::Alloc(&heap_, Fits(23) + 1, "fill.cpp", 1, 0);
        EXPECT_EQ(Regions(), VMem3::kRegionSlots);
        VMem3::Alloc(&heap_, Fits(23) + 1, "last.cpp", 129, 0);
    };
    // A 32-bit process has no room for 128 regions: the system refuses first.
    EXPECT_EXIT(fill(), testing::ExitedWithCode(1),
                sizeof(void*) == 8 ? "last\\.cpp\\(129\\) : error 8: " : "fill\\.cpp\\(1\\) : error 8: ");
}

TEST_F(VMemUninitialisedDeathTest, FreeIgnoresAndAllocIsOutOfMemory) {
    static VMem3::Heap heap;  // never initialised
    static unsigned char foreign[64];
    EXPECT_TRUE(VMem3::Free(&heap, foreign + 16, "caller.cpp", 1, 0));
    EXPECT_EQ(VMem3::ReAlloc(&heap, foreign + 16, 10, "caller.cpp", 1, VMem::kInPlace), nullptr);
    EXPECT_EQ(VMem3::ReAlloc(&heap, nullptr, 10, "caller.cpp", 1, VMem::kInPlace), nullptr);
    EXPECT_EXIT(VMem3::Alloc(&heap, 10, "caller.cpp", 31, 0), testing::ExitedWithCode(1),
                "caller\\.cpp\\(31\\) : error 8: ");
    EXPECT_EXIT(VMem3::ReAlloc(&heap, foreign + 16, 10, "caller.cpp", 32, 0), testing::ExitedWithCode(1),
                "caller\\.cpp\\(32\\) : error 8: ");
}

#if defined(VMEM_ASAN)
// With the address sanitizer, the bytes behind a request and freed blocks are poisoned.
TEST_F(VMemDeathTest, SanitizerSeesSlackAndFreedBlocks) {
    volatile char* p = static_cast<volatile char*>(Alloc(20));
    p[19] = 1;
    EXPECT_DEATH(p[20] = 1, "use-after-poison");
    Alloc(20);  // keeps the region
    Free(const_cast<char*>(p));
    EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

}  // namespace
