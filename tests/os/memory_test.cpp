#include "vexil/os/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vexil/os/errors.h"

namespace {

constexpr size_t kRegion = 1u << 20;

TEST(OsMemory, ReserveCommitDecommitRelease) {
    char* base = static_cast<char*>(VOs::MemReserve(kRegion));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 65536, 0u);
    // Reserved pages cannot be read until they are committed.
    EXPECT_FALSE(VOs::MemIsReadable(base, 8));

    ASSERT_TRUE(VOs::MemCommit(base + VOs::kPageSize, 2 * VOs::kPageSize));
    EXPECT_TRUE(VOs::MemIsReadable(base + VOs::kPageSize, 2 * VOs::kPageSize));
    EXPECT_FALSE(VOs::MemIsReadable(base, 8));
    // A range that runs from a committed page into an uncommitted one is not readable.
    EXPECT_FALSE(VOs::MemIsReadable(base + 3 * VOs::kPageSize - 4, 8));

    char* page = base + VOs::kPageSize;
    for (uint32_t i = 0; i < VOs::kPageSize; ++i) EXPECT_EQ(page[i], 0) << i;
    std::memset(page, 0x5A, VOs::kPageSize);

    // Decommitted pages lose their contents and read as zero once committed again.
    ASSERT_TRUE(VOs::MemDecommit(page, VOs::kPageSize));
    EXPECT_FALSE(VOs::MemIsReadable(page, 1));
    ASSERT_TRUE(VOs::MemCommit(page, VOs::kPageSize));
    EXPECT_EQ(page[0], 0);
    EXPECT_EQ(page[VOs::kPageSize - 1], 0);

    EXPECT_TRUE(VOs::MemRelease(base, kRegion));
}

TEST(OsMemory, AllocateIsCommittedAndZero) {
    const size_t size = 3 * 65536;
    auto* block = static_cast<unsigned char*>(VOs::MemAllocate(size, VOs::MemLargeBlockFlags()));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(VOs::MemIsReadable(block, size));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    block[size - 1] = 1;
    EXPECT_TRUE(VOs::MemRelease(block, size));
}

TEST(OsMemory, ReadabilityOfForeignAddresses) {
    int onStack = 7;
    EXPECT_TRUE(VOs::MemIsReadable(&onStack, sizeof(onStack)));
    EXPECT_FALSE(VOs::MemIsReadable(nullptr, 1));
    EXPECT_FALSE(VOs::MemIsReadable(reinterpret_cast<const void*>(uintptr_t{16}), 8));
    EXPECT_TRUE(VOs::MemIsReadable(nullptr, 0));
}

}  // namespace
