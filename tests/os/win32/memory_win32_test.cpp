// Windows keeps uncommitted pages inaccessible; the POSIX side maps them readable.
#include <gtest/gtest.h>

#include <cstdint>

#include "vexil/os/memory.h"

namespace {

constexpr size_t kRegion = 1u << 20;
constexpr size_t kPage = VOs::kPageSize;

TEST(OsWin32, UncommittedPagesAreNotReadable) {
    char* base = static_cast<char*>(VOs::MemReserve(kRegion));
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(VOs::MemIsReadable(base, 8));

    ASSERT_TRUE(VOs::MemCommit(base + kPage, 2 * kPage));
    EXPECT_TRUE(VOs::MemIsReadable(base + kPage, 2 * kPage));
    EXPECT_FALSE(VOs::MemIsReadable(base, 8));
    // A range that runs from a committed page into an uncommitted one is not readable.
    EXPECT_FALSE(VOs::MemIsReadable(base + 3 * kPage - 4, 8));

    char* page = base + kPage;
    page[0] = 0x5A;
    ASSERT_TRUE(VOs::MemDecommit(page, kPage));
    EXPECT_FALSE(VOs::MemIsReadable(page, 1));
    EXPECT_TRUE(VOs::MemIsReadable(page + kPage, 1));
    ASSERT_TRUE(VOs::MemCommit(page, kPage));
    EXPECT_EQ(page[0], 0);

    EXPECT_TRUE(VOs::MemRelease(base, kRegion));
}

}  // namespace
