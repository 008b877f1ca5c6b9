// What only the POSIX side of the layer does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vexil/os/debug.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"
#include "vexil/os/posix/pending_pages.h"

namespace {

TEST(OsPosix, DebugOutputOnlyWhenAsked) {
    unsetenv("VEXIL_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    VOs::DebugOutput("quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("VEXIL_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    VOs::DebugOutput("heard\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "heard\n");
    unsetenv("VEXIL_DEBUG_OUTPUT");
}

TEST(OsPosix, MisalignedCommitIsInvalidParameter) {
    char* base = static_cast<char*>(VOs::MemReserve(1u << 20));
    ASSERT_NE(base, nullptr);
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::MemCommit(base + 1, VOs::kPageSize));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_FALSE(VOs::MemDecommit(base, 100));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_TRUE(VOs::MemRelease(base, 1u << 20));
}

// Decommitted pages wait in the layer and are handed back later. These tests hand them
// back with MADV_DONTNEED, after which a page reads as zero: so a purge that reached a
// committed page would show as lost data, and one that missed its pages as data left.
// Each runs with purges in one call and with one call per run. Every PendingBytes figure
// is compared across layer calls only, which never allocate, so the memory manager that
// serves the test program cannot add pages of its own in between.
class OsPosixPending : public testing::TestWithParam<bool> {
  protected:
    static constexpr size_t kPage = VOs::kPageSize;

    void SetUp() override {
        VOs::PendingPages::UseDontNeed(true);
        VOs::PendingPages::UseSingleCalls(GetParam());
        VOs::PendingPages::PurgeAll();
    }
    void TearDown() override {
        VOs::PendingPages::PurgeAll();
        VOs::PendingPages::UseSingleCalls(false);
        VOs::PendingPages::UseDontNeed(false);
    }

    static char Fill(size_t page) { return static_cast<char>(page % 251 + 1); }
    static void FillPage(char* base, size_t page) { std::memset(base + page * kPage, Fill(page), kPage); }
    static bool PageHolds(const char* base, size_t page, char value) {
        const char* p = base + page * kPage;
        for (size_t i = 0; i < kPage; i += 512)
            if (p[i] != value) return false;
        return p[kPage - 1] == value;
    }
    // Lines of /proc/self/maps: one kernel area each. Read without allocating.
    static int MappingCount() {
        int fd = open("/proc/self/maps", O_RDONLY);
        if (fd < 0) return -1;
        int lines = 0;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
            for (ssize_t i = 0; i < got; ++i)
                lines += buffer[i] == '\n';
        close(fd);
        return lines;
    }
};

TEST_P(OsPosixPending, PurgeTakesExactlyTheDecommittedPages) {
    constexpr size_t kPages = 32;
    char* base = static_cast<char*>(VOs::MemReserve(1u << 20));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VOs::MemCommit(base, kPages * kPage));
    for (size_t page = 0; page < kPages; ++page)
        FillPage(base, page);
    // Runs next to live pages on both sides, a single page, the last page of the span.
    const bool gone[kPages] = {false, true,  true,  true,  false, false, false, false, true,  false, true,
                               true,  false, false, false, false, false, false, false, false, false, false,
                               false, false, false, false, false, false, false, false, false, true};
    ASSERT_TRUE(VOs::MemDecommit(base + 1 * kPage, 3 * kPage));
    ASSERT_TRUE(VOs::MemDecommit(base + 8 * kPage, kPage));
    ASSERT_TRUE(VOs::MemDecommit(base + 10 * kPage, 2 * kPage));
    ASSERT_TRUE(VOs::MemDecommit(base + 31 * kPage, kPage));
    ASSERT_TRUE(VOs::MemDecommit(base + 2 * kPage, kPage));  // pending already: counted once
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 7 * kPage);
    // Waiting pages keep their memory until the purge.
    EXPECT_TRUE(PageHolds(base, 8, Fill(8)));
    VOs::PendingPages::PurgeAll();
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 0u);
    for (size_t page = 0; page < kPages; ++page)
        EXPECT_TRUE(PageHolds(base, page, gone[page] ? 0 : Fill(page))) << "page " << page;
    EXPECT_TRUE(VOs::MemRelease(base, 1u << 20));
}

TEST_P(OsPosixPending, CommitTakesPagesOutOfTheBatch) {
    char* base = static_cast<char*>(VOs::MemReserve(1u << 20));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VOs::MemCommit(base, 32 * kPage));
    for (size_t page = 0; page < 32; ++page)
        FillPage(base, page);
    // The middle of a pending run is committed again, and a page comes straight back.
    ASSERT_TRUE(VOs::MemDecommit(base, 8 * kPage));
    ASSERT_TRUE(VOs::MemCommit(base + 3 * kPage, 2 * kPage));
    ASSERT_TRUE(VOs::MemDecommit(base + 20 * kPage, kPage));
    ASSERT_TRUE(VOs::MemCommit(base + 20 * kPage, kPage));
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 6 * kPage);
    for (size_t page : {3, 4, 20})
        std::memset(base + page * kPage, 0x77, kPage);
    VOs::PendingPages::PurgeAll();
    for (size_t page = 0; page < 32; ++page) {
        char expected = page == 3 || page == 4 || page == 20 ? char{0x77} : page < 8 ? char{0} : Fill(page);
        EXPECT_TRUE(PageHolds(base, page, expected)) << "page " << page;
    }
    EXPECT_TRUE(VOs::MemRelease(base, 1u << 20));
}

// Many single-page ranges between live pages, more than the budget holds: the oldest go
// back on the way, the newest still wait, the live ones stay, and the mapping stays one
// kernel area (page protections would split it into one per page).
TEST_P(OsPosixPending, BudgetHandsBackTheOldestFirst) {
    constexpr size_t kPages = 3 * VOs::PendingPages::kBudgetBytes / kPage;
    const size_t size = kPages * kPage;
    int mappingsBefore = MappingCount();
    char* base = static_cast<char*>(VOs::MemReserve(size));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VOs::MemCommit(base, size));
    for (size_t page = 0; page < kPages; ++page)
        FillPage(base, page);
    for (size_t page = 1; page < kPages; page += 2)
        ASSERT_TRUE(VOs::MemDecommit(base + page * kPage, kPage));
    size_t pending = VOs::PendingPages::PendingBytes();
    EXPECT_GT(pending, 0u);
    EXPECT_LE(pending, VOs::PendingPages::kBudgetBytes);
    EXPECT_LE(MappingCount(), mappingsBefore + 4);
    EXPECT_TRUE(PageHolds(base, 1, 0));
    EXPECT_TRUE(PageHolds(base, kPages - 1, Fill(kPages - 1)));
    for (size_t page = 0; page < kPages; page += 2)
        ASSERT_TRUE(PageHolds(base, page, Fill(page))) << "page " << page;
    VOs::PendingPages::PurgeAll();
    for (size_t page = 1; page < kPages; page += 2)
        ASSERT_TRUE(PageHolds(base, page, 0)) << "page " << page;
    // One decommit larger than the budget does not wait at all.
    ASSERT_TRUE(VOs::MemDecommit(base, size));
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 0u);
    EXPECT_TRUE(PageHolds(base, 0, 0));
    EXPECT_TRUE(VOs::MemRelease(base, size));
}

// Pages unmapped behind the layer's back while they wait do not keep the purge from
// handing back the others.
TEST_P(OsPosixPending, PurgeGoesOnPastUnmappedPages) {
    char* base = static_cast<char*>(VOs::MemReserve(1u << 20));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VOs::MemCommit(base, 16 * kPage));
    for (size_t page = 0; page < 16; ++page)
        FillPage(base, page);
    for (size_t page : {2, 6, 10})
        ASSERT_TRUE(VOs::MemDecommit(base + page * kPage, 2 * kPage));
    ASSERT_EQ(munmap(base + 6 * kPage, 2 * kPage), 0);
    VOs::PendingPages::PurgeAll();
    for (size_t page = 0; page < 16; ++page) {
        if (page == 6 || page == 7) continue;
        bool gone = page == 2 || page == 3 || page == 10 || page == 11;
        EXPECT_TRUE(PageHolds(base, page, gone ? 0 : Fill(page))) << "page " << page;
    }
    EXPECT_TRUE(VOs::MemRelease(base, 1u << 20));
}

// Once a reservation is released its addresses may be mapped again by anyone, so nothing
// of it may stay in the batch.
TEST_P(OsPosixPending, ReleaseForgetsPendingPages) {
    const size_t size = 1u << 20;
    char* first = static_cast<char*>(VOs::MemReserve(size));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(VOs::MemCommit(first, size));
    ASSERT_TRUE(VOs::MemDecommit(first + 16 * kPage, 16 * kPage));
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 16 * kPage);
    ASSERT_TRUE(VOs::MemRelease(first, size));
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 0u);

    char* second = static_cast<char*>(VOs::MemReserve(size));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(VOs::MemCommit(second, size));
    std::memset(second, 0x42, size);
    VOs::PendingPages::PurgeAll();
    for (size_t page = 0; page < size / kPage; ++page)
        ASSERT_TRUE(PageHolds(second, page, 0x42)) << "page " << page;
    EXPECT_TRUE(VOs::MemRelease(second, size));
}

// Memory that MemAllocate gave is no reservation of the batch: its decommits act at once.
TEST_P(OsPosixPending, DecommitOutsideReservationsActsAtOnce) {
    char* block = static_cast<char*>(VOs::MemAllocate(4 * kPage, 0));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x42, 4 * kPage);
    ASSERT_TRUE(VOs::MemDecommit(block + kPage, kPage));
    EXPECT_EQ(VOs::PendingPages::PendingBytes(), 0u);
    EXPECT_TRUE(PageHolds(block, 0, 0x42));
    EXPECT_TRUE(PageHolds(block, 1, 0));
    EXPECT_TRUE(PageHolds(block, 2, 0x42));
    EXPECT_TRUE(VOs::MemRelease(block, 4 * kPage));
}

// Threads commit, fill, check and decommit their own pages of one reservation, and push
// the batch over its budget now and then, so that purges run while others work.
TEST_P(OsPosixPending, ThreadsNeverLoseCommittedPages) {
    constexpr size_t kThreads = 4;
    constexpr size_t kOwn = 64;
    const size_t scratch = VOs::PendingPages::kBudgetBytes;
    const size_t share = kOwn * kPage + scratch;
    const size_t size = kThreads * share;
    char* base = static_cast<char*>(VOs::MemReserve(size));
    ASSERT_NE(base, nullptr);
    std::atomic<int> lost{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char* own = base + t * share;
            char* spare = own + kOwn * kPage;
            bool committed[kOwn] = {};
            char value[kOwn] = {};
            for (uint32_t step = 0; step < 4000; ++step) {
                size_t page = (step * 37 + t) % kOwn;
                char* p = own + page * kPage;
                if (committed[page]) {
                    if (p[0] != value[page] || p[kPage - 1] != value[page]) ++lost;
                    if (!VOs::MemDecommit(p, kPage)) ++refused;
                } else {
                    if (!VOs::MemCommit(p, kPage)) ++refused;
                    value[page] = static_cast<char>(step % 250 + 1);
                    std::memset(p, value[page], kPage);
                }
                committed[page] = !committed[page];
                if (step % 200 == 0 && (!VOs::MemDecommit(spare, scratch) || !VOs::MemCommit(spare, scratch)))
                    ++refused;
            }
            for (size_t page = 0; page < kOwn; ++page) {
                const char* p = own + page * kPage;
                if (committed[page] && (p[0] != value[page] || p[kPage - 1] != value[page])) ++lost;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(VOs::MemRelease(base, size));
}

INSTANTIATE_TEST_SUITE_P(Purges, OsPosixPending, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "OneCallPerRun" : "Batched");
                         });

}  // namespace
