// VLog's copy of completed lines to the debugger output (library option 5), where POSIX lets
// a test read it: standard error, when VEXIL_DEBUG_OUTPUT is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

class VLogDebugCopy : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vexil-vlog-debug-" + std::to_string(VOs::CurrentProcessId()));
        fs::create_directories(folder_);
        setenv("VEXIL_DEBUG_OUTPUT", "1", 1);
    }
    void TearDown() override {
        unsetenv("VEXIL_DEBUG_OUTPUT");
        VSettings::Set(VSettings::kCopyLogToDebugger, 0);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_F(VLogDebugCopy, CompletedLinesOnlyWithOptionFive) {
    VLog::HVLOG log = 0;
    ASSERT_EQ(VLog::Create((folder_ / "debug.log").c_str(), 0, &log), 1);
    VLog::SetTimestamps(log, false);
    testing::internal::CaptureStderr();
    VLog::Printf(log, "not copied");
    ASSERT_TRUE(VSettings::Set(VSettings::kCopyLogToDebugger, 1));
    VLog::Printf(log, "first");
    // A pending line goes out once a line follows it, with that line.
    VLog::PrintfPending(log, "pending 1");
    VLog::PrintfPending(log, "pending 2");
    VLog::Printf(log, "second");
    VLog::Dump(log, "hi", 2);
    // Longer than one piece of the copy: it arrives whole.
    const std::string longLine(1500, 'L');
    VLog::Printf(log, "%s", longLine.c_str());
    const std::string copied = testing::internal::GetCapturedStderr();
    EXPECT_EQ(copied, "first\r\npending 2\r\nsecond\r\n0000: 68 69                       hi       \r\n" +
                          longLine + "\r\n");
    VLog::Close(log);
}

}  // namespace
