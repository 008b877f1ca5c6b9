#include "vexil/os/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "vexil/os/errors.h"
#include "vexil/os/time.h"

namespace {

TEST(OsProcess, ExecutablePath) {
    char path[260];
    uint32_t length = VOs::GetExecutablePath(path, sizeof(path));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(path), length);
    EXPECT_NE(std::string(path).find("os_tests"), std::string::npos) << path;

    // A small buffer holds the cut path, terminated.
    char small[5];
    EXPECT_EQ(VOs::GetExecutablePath(small, sizeof(small)), 4u);
    EXPECT_EQ(std::strlen(small), 4u);
    EXPECT_EQ(std::string(path, 4), small);

    VOs::SetLastError(0);
    EXPECT_EQ(VOs::GetExecutablePath(nullptr, 10), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST(OsProcess, LastErrorIsPerThread) {
    // Both threads set their codes while the other one runs: starting and joining a thread
    // are system calls that may themselves change the caller's last error.
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage != 1) {
        }
        VOs::SetLastError(2);
        stage = 2;
        while (stage != 3) {
        }
        EXPECT_EQ(VOs::GetLastError(), 2u);  // the main thread's 7 did not reach here
    });
    VOs::SetLastError(6);
    stage = 1;
    while (stage != 2) {
    }
    EXPECT_EQ(VOs::GetLastError(), 6u);  // the other thread's 2 did not reach here
    VOs::SetLastError(7);
    stage = 3;
    other.join();
}

TEST(OsProcess, ThreadIdsDiffer) {
    uint32_t mine = VOs::CurrentThreadId();
    uint32_t theirs = 0;
    std::thread other([&] { theirs = VOs::CurrentThreadId(); });
    other.join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, theirs);
    EXPECT_NE(VOs::CurrentProcessId(), 0u);
}

TEST(OsProcess, ExitProcessSkipsExitHandlers) {
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handler ran\n", stderr); });
            VOs::ExitProcess(3);
        },
        testing::ExitedWithCode(3), "^$");
}

TEST(OsTime, TickCountAdvancesAndLocalTimeIsSane) {
    uint32_t before = VOs::TickCount();
    VOs::Sleep(100);
    uint32_t elapsed = VOs::TickCount() - before;
    EXPECT_GE(elapsed, 60u);  // the Windows tick moves in steps of about 15 ms
    EXPECT_LT(elapsed, 5000u);

    VOs::LocalTime now{};
    VOs::GetLocalTime(&now);
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.dayOfWeek, 6);
}

}  // namespace
