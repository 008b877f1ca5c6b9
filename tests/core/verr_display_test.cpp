// VErr: the error display's summary line and its default answer, and the fatal errors.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vexil/core/verr.h"
#include "vexil/core/vsettings.h"

namespace {

TEST(VErrDisplayDeathTest, TerminatesWithTheExitCodeAndPrintsTheSummary) {
    EXPECT_EXIT(VErr::DisplayError(0x8510007A, "alloc.cpp", 42, "extra text", true, 7),
                testing::ExitedWithCode(7),
                "alloc\\.cpp\\(42\\) : error 122: Attempt to free a memory block which is not currently "
                "allocated\\.");
    EXPECT_EXIT(VErr::DisplayError(0x8510007B, nullptr, 0, nullptr, false, 3), testing::ExitedWithCode(3),
                "^ : error 123: This memory block has been corrupted");
}

TEST(VErrDisplayDeathTest, CodeWithoutTextUsesItsNumberAndName) {
    EXPECT_EXIT(VErr::DisplayError(0x85100086, "run.cpp", 5, nullptr, false, 4), testing::ExitedWithCode(4),
                "run\\.cpp\\(5\\) : error 134: ERROR #134 \\(0x85100086\\) Fatal Condition");
    EXPECT_EXIT(VErr::DisplayError(0x85100082, "run.cpp", 0, nullptr, false, 4), testing::ExitedWithCode(4),
                "run\\.cpp : error 130: ERROR #130 \\(0x85100082\\) ");
}

TEST(VErrDisplayDeathTest, TypeNamesAreShownInTheirDisplayForm) {
    EXPECT_EXIT(VErr::DisplayError(0x85100086, ".?AUFILEREC@VFile@Vexil@@", -2, nullptr, true, 9),
                testing::ExitedWithCode(9),
                "FILEREC \\(\\.\\?AUFILEREC@VFile@Vexil@@\\) : error 134: ERROR #134 \\(0x85100086\\) Fatal "
                "Condition");
    // Handles too, with trailing underscores dropped.
    EXPECT_EXIT(VErr::DisplayError(0x8510007F, ".?AUHVLOG__@@", -3, nullptr, true, 9),
                testing::ExitedWithCode(9), "^HVLOG \\(\\.\\?AUHVLOG__@@\\) : error 127: ");
    // Not the decorated form of a structure, or not a type-name line: kept as it is.
    EXPECT_EXIT(VErr::DisplayError(0x8510007F, ".?AVIOUnit@@", -2, nullptr, true, 9),
                testing::ExitedWithCode(9), "^\\.\\?AVIOUnit@@ : error 127: ");
    EXPECT_EXIT(VErr::DisplayError(0x8510007F, ".?AUFILEREC@@", -1, nullptr, true, 9),
                testing::ExitedWithCode(9), "^\\.\\?AUFILEREC@@ : error 127: ");
}

TEST(VErrDisplayDeathTest, FatalUsesThePreparedLocationOfItsOwnThread) {
    EXPECT_EXIT(
        {
            VErr::PrepareFatal("vmem3.cpp", 310);
            VErr::Fatal("heap %s", "broken");
        },
        testing::ExitedWithCode(1),
        "vmem3\\.cpp\\(310\\) : error 134: ERROR #134 \\(0x85100086\\) Fatal Condition");
    EXPECT_EXIT(
        {
            VErr::PrepareFatal("vfile.cpp", 77);
            VErr::Fatal(0x85100083, "sector %u", 12u);
        },
        testing::ExitedWithCode(1), "vfile\\.cpp\\(77\\) : error 131: The file data is corrupt\\.");
    // Prepared by another thread: no location.
    EXPECT_EXIT(
        {
            std::thread other([] { VErr::PrepareFatal("other.cpp", 1); });
            other.join();
            VErr::Fatal("from here");
        },
        testing::ExitedWithCode(1), "^ : error 134: ERROR #134");
}

TEST(VErrDisplay, OncePerLocationShowsEachLocationOnceAndGoesOn) {
    ASSERT_TRUE(VSettings::Set(VSettings::kDisplayOncePerLocation, 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, true, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, true, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 11, nullptr, true, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 11, nullptr, true, 5), 1);
    std::string output = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(VSettings::Set(VSettings::kDisplayOncePerLocation, 0));
    const std::string first = "leak.cpp(10) : error 126: A block of memory was allocated but never freed.";
    const std::string second = "leak.cpp(11) : error 126: A block of memory was allocated but never freed.";
    size_t at = output.find(first);
    ASSERT_EQ(at, 0u) << output;
    EXPECT_EQ(output.find(first, at + 1), std::string::npos) << output;
    at = output.find(second);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(second, at + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("leak.cpp", first.size()), at) << output;
}

}  // namespace
