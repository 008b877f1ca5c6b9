#include "vexil/os/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vexil/os/errors.h"

namespace {

constexpr size_t kRegion = 1u << 20;
constexpr size_t kPage = VOs::kPageSize;

TEST(OsMemory, ReserveCommitDecommitRelease) {
    char* base = static_cast<char*>(VOs::MemReserve(kRegion));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 65536, 0u);

    char* page = base + kPage;
    ASSERT_TRUE(VOs::MemCommit(page, 2 * kPage));
    EXPECT_TRUE(VOs::MemIsReadable(page, 2 * kPage));
    // Pages committed for the first time read as zero.
    for (uint32_t i = 0; i < 2 * kPage; ++i)
        ASSERT_EQ(page[i], 0) << i;
    std::memset(page, 0x5A, 2 * kPage);
    // Committing pages that are committed already keeps their contents.
    ASSERT_TRUE(VOs::MemCommit(page, kPage));
    EXPECT_EQ(page[kPage - 1], 0x5A);

    // A decommitted page can be committed again and used; what it holds until then is
    // undefined, so only what is written afterwards is checked.
    ASSERT_TRUE(VOs::MemDecommit(page, kPage));
    ASSERT_TRUE(VOs::MemCommit(page, kPage));
    std::memset(page, 0x3C, kPage);
    EXPECT_EQ(page[0], 0x3C);
    EXPECT_EQ(page[kPage - 1], 0x3C);
    EXPECT_EQ(page[kPage], 0x5A);

    EXPECT_TRUE(VOs::MemRelease(base, kRegion));
}

// Committed pages keep their contents whatever happens around them: neighbours that are
// decommitted, decommitted and committed again, and decommits elsewhere in the reservation
// that are large enough for the system to take pages back on the way.
TEST(OsMemory, DecommitNeverTouchesCommittedPages) {
    constexpr uint32_t kPages = 64;
    constexpr size_t kReservation = size_t{16} << 20;
    char* base = static_cast<char*>(VOs::MemReserve(kReservation));
    ASSERT_NE(base, nullptr);
    auto fill = [](uint32_t page, uint32_t round) { return static_cast<char>(page * 7 + round * 13 + 1); };
    auto filled = [&](uint32_t page, uint32_t round) {
        const char* p = base + page * kPage;
        return p[0] == fill(page, round) && p[kPage / 2] == fill(page, round) &&
               p[kPage - 1] == fill(page, round);
    };
    ASSERT_TRUE(VOs::MemCommit(base, kPages * kPage));
    for (uint32_t page = 0; page < kPages; ++page)
        std::memset(base + page * kPage, fill(page, 0), kPage);

    char* far = base + (size_t{1} << 20);
    const size_t farSize = kReservation - (size_t{1} << 20);
    for (uint32_t round = 1; round <= 8; ++round) {
        // Odd pages go and come back, singly and as a run of three; even pages stay.
        for (uint32_t page = 1; page < kPages; page += 2)
            ASSERT_TRUE(VOs::MemDecommit(base + page * kPage, kPage));
        ASSERT_TRUE(VOs::MemDecommit(base + 9 * kPage, 3 * kPage));
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(VOs::MemCommit(far, farSize));
            ASSERT_TRUE(VOs::MemDecommit(far, farSize));
        }
        for (uint32_t page = 0; page < kPages; page += 2)
            ASSERT_TRUE(page == 10 || filled(page, 0)) << "page " << page << ", round " << round;
        for (uint32_t page = 1; page < kPages; page += 2) {
            ASSERT_TRUE(VOs::MemCommit(base + page * kPage, kPage));
            std::memset(base + page * kPage, fill(page, round), kPage);
        }
        ASSERT_TRUE(VOs::MemCommit(base + 10 * kPage, kPage));  // the even page inside the run
        std::memset(base + 10 * kPage, fill(10, 0), kPage);
        for (uint32_t page = 1; page < kPages; page += 2)
            ASSERT_TRUE(filled(page, round)) << "page " << page << ", round " << round;
    }
    EXPECT_TRUE(VOs::MemRelease(base, kReservation));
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
    // Released memory is not mapped any more.
    char* base = static_cast<char*>(VOs::MemAllocate(65536, 0));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VOs::MemRelease(base, 65536));
    EXPECT_FALSE(VOs::MemIsReadable(base, 8));
}

}  // namespace
