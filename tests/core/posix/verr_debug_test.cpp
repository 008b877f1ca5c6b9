// DebugPrintf, seen through the POSIX debugger output (standard error when asked for).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vexil/core/verr.h"

namespace {

TEST(VErrDebug, FormatsAndCutsAt255Characters) {
    setenv("VEXIL_DEBUG_OUTPUT", "1", 1);
    std::string longText(300, 'z');
    testing::internal::CaptureStderr();
    DebugPrintf("code %u (0x%08x) %s\n", 122u, 0x8510007Au, "name");
    DebugPrintf("%s", longText.c_str());
    std::string output = testing::internal::GetCapturedStderr();
    unsetenv("VEXIL_DEBUG_OUTPUT");
    EXPECT_EQ(output, "code 122 (0x8510007a) name\n" + std::string(255, 'z'));
}

}  // namespace
