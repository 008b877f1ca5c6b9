// What only the POSIX side of the layer does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vexil/os/debug.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"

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

}  // namespace
