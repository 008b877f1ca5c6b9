/*
 * Checks the locks, the interlocked operations and the run-once helper, first in one thread and
 * then, where it matters, with several threads competing. The racing tests work by counting: a
 * lost update or a second run changes a total that is otherwise exact. Threads are joined before
 * the totals are read, so the final checks need no lock.
 */
#include "vexil/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(OsLock, IsRecursive) {
    static VOs::Lock lock;  // a zero-initialised static, as the library's own locks are
    VOs::LockInit(&lock);
    VOs::LockEnter(&lock);
    VOs::LockEnter(&lock);  // the owner may enter again
    VOs::LockLeave(&lock);
    VOs::LockLeave(&lock);
    VOs::LockDelete(&lock);
}

// The counter is a plain integer and its update is a separate read and write, so only the guard
// keeps the sum at 4 times 20000.
TEST(OsLock, ExcludesOtherThreads) {
    VOs::Lock lock;
    VOs::LockInit(&lock);
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                VOs::LockGuard guard(&lock);
                counter = counter + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    VOs::LockDelete(&lock);
}

TEST(OsInterlocked, Operations) {
    int32_t value = 5;
    EXPECT_EQ(VOs::InterlockedIncrement(&value), 6);
    EXPECT_EQ(VOs::InterlockedDecrement(&value), 5);
    EXPECT_EQ(VOs::InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(VOs::InterlockedCompareExchange(&value, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(value, 9);
    // The old value comes back whether or not the swap took place. A caller knows it succeeded
    // when the result equals the value it compared with, here 9.
    EXPECT_EQ(VOs::InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(VOs::InterlockedRead(&value), 1);

    int32_t shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                VOs::InterlockedIncrement(&shared);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 40000);
}

// The sleep holds the first run open so that the other threads arrive in the middle of it. Since
// done is set only after the sleep, a caller let through early would add 0 and leave the sum below
// 8.
TEST(OsOnce, RacingCallersRunItOnceAndWaitForIt) {
    static VOs::Once once;  // a zero-initialised static, as the library's own are
    std::atomic<int> runs{0};
    std::atomic<int> done{0};
    std::atomic<int> sawDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            VOs::CallOnce(&once, [&] {
                ++runs;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done = 1;
            });
            sawDone += done.load();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(sawDone, 8);  // nobody came back before the initialisation had finished
}

// A reset before any run returns false and skips the undo. After a run it undoes once and returns
// true, and a second reset finds nothing left to undo.
TEST(OsOnce, ResetUndoesOnlyWhatWasDoneAndLetsItRunAgain) {
    VOs::Once once{};
    int runs = 0;
    int undos = 0;
    EXPECT_FALSE(VOs::ResetOnce(&once, [&] { ++undos; }));
    EXPECT_EQ(undos, 0);
    VOs::CallOnce(&once, [&] { ++runs; });
    VOs::CallOnce(&once, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(VOs::ResetOnce(&once, [&] { ++undos; }));
    EXPECT_FALSE(VOs::ResetOnce(&once, [&] { ++undos; }));
    EXPECT_EQ(undos, 1);
    VOs::CallOnce(&once, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

}  // namespace
