// VErr's display where POSIX lets a test watch it: the debugger output (standard error when
// VEXIL_DEBUG_OUTPUT is set) and a debugger attached (this test as the tracer).
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/shell.h"

#include "common/registry_sandbox.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/debug.h"
#include "vexil/os/window.h"

namespace {

int Keep(uint32_t, const char*, const char*, int32_t, const char*) {
    return 0;
}

class VErrDisplayPosix : public RegistrySandbox {
  protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        ASSERT_TRUE(VSettings::Set(VSettings::kNoErrorLogFiles, 1));
        VOs::SetUnattended(true);
        setenv("VEXIL_DEBUG_OUTPUT", "1", 1);
    }
    void TearDown() override {
        unsetenv("VEXIL_DEBUG_OUTPUT");
        VErr::RemoveHandler(Keep);
        VSettings::Set(VSettings::kNoErrorLogFiles, 0);
        VSettings::Set(VSettings::kDisplayOncePerLocation, 0);
        VOs::SetUnattended(false);
        RegistrySandbox::TearDown();
    }
};

TEST_F(VErrDisplayPosix, SummaryLineGoesToTheDebuggerOutput) {
    ASSERT_TRUE(VErr::AddHandler(Keep));
    testing::internal::CaptureStderr();
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "alloc.cpp", 42, "extra text", true, 7), 1);
    EXPECT_EQ(VErr::DisplayError(0x85100086, ".?AUFILEREC@VFile@Vexil@@", -2, nullptr, true, 7), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007B, nullptr, 0, nullptr, true, 7), 1);
    // Once per location: the second report of a location says nothing.
    ASSERT_TRUE(VSettings::Set(VSettings::kDisplayOncePerLocation, 1));
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        output,
        "alloc.cpp(42) : error 122: Attempt to free a memory block which is not currently allocated.\r\n\n"
        "FILEREC (.?AUFILEREC@VFile@Vexil@@) : error 134: ERROR #134 (0x85100086) Fatal Condition\n"
        " : error 123: This memory block has been corrupted by an out-of-bounds memory write.\r\n\n"
        "leak.cpp(10) : error 126: A block of memory was allocated but never freed.\r\n\n");
}

TEST_F(VErrDisplayPosix, HandleLeaksToTheDebuggerOutput) {
    ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 1));
    EXPECT_EXIT(
        {
            VSettings::Set(VSettings::kHandleReportsToDebugger, 1);
            VErr::ReportHandleLeak("HVFILE", "Maps\\a.w");
            VErr::ReportHandleLeak("HVARCHIVE", nullptr);
            VErr::ReportHandleLeak("HVFILE", std::string(300, 'n').c_str());
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^Vexil Error : handle never released -- HVFILE \\(Maps\\\\a\\.w\\)\n"
        "Vexil Error : handle never released -- HVARCHIVE\n"
        "Vexil Error : handle never released -- HVFILE \\(n{152}$");
}

// Runs body in a child that this process traces, passing every signal on; the child's exit
// code, whether it stopped for a breakpoint and what it wrote to standard error.
int RunTraced(void (*body)(), bool* sawBreakpoint, std::string* output = nullptr) {
    *sawBreakpoint = false;
    char path[] = "/tmp/vexil-traced-XXXXXX";
    int file = mkstemp(path);
    if (file < 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(file, STDERR_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        body();
        _exit(99);
    }
    close(file);
    int status = 0;
    int result = -1;
    for (;;) {
        if (waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) {
            result = 128 + WTERMSIG(status);
            break;
        }
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP) *sawBreakpoint = true;
        // The first stop is the child's own SIGSTOP; every later signal goes on to it.
        ptrace(PTRACE_CONT, child, nullptr,
               reinterpret_cast<void*>(static_cast<intptr_t>(signal == SIGSTOP ? 0 : signal)));
    }
    if (output != nullptr) {
        std::vector<uint8_t> data = test_shell::ReadAll(path);
        output->assign(data.begin(), data.end());
    }
    unlink(path);
    return result;
}

TEST_F(VErrDisplayPosix, WithADebuggerAttached) {
    bool sawBreakpoint = false;
    // The breakpoint reaches the debugger; passed on, it is swallowed.
    EXPECT_EQ(RunTraced([] { _exit(VOs::DebugBreakIfAttached() ? 11 : 12); }, &sawBreakpoint), 11);
    EXPECT_TRUE(sawBreakpoint);
    EXPECT_FALSE(VOs::DebugBreakIfAttached());

    // A handler's answer keeps a recoverable error running; unattended, the box asks whether
    // to break and answers No (terminate), its default.
    EXPECT_EQ(RunTraced(
                  [] {
                      VErr::AddHandler(Keep);
                      _exit(VErr::DisplayError(0x8510007A, "alloc.cpp", 1, nullptr, true, 5) == 1 ? 10 : 12);
                  },
                  &sawBreakpoint),
              10);
    // The box's text on standard error, without the debugger output's copy.
    std::string output;
    EXPECT_EQ(RunTraced(
                  [] {
                      unsetenv("VEXIL_DEBUG_OUTPUT");
                      VErr::DisplayError(0x8510007A, "alloc.cpp", 1, nullptr, true, 5);
                  },
                  &sawBreakpoint, &output),
              5);
    EXPECT_NE(
        output.find("Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate "
                    "application\n\tCancel:\tKeep running"),
        std::string::npos)
        << output;
    EXPECT_EQ(RunTraced(
                  [] {
                      unsetenv("VEXIL_DEBUG_OUTPUT");
                      VErr::DisplayError(0x8510007A, "alloc.cpp", 1, nullptr, false, 6);
                  },
                  &sawBreakpoint, &output),
              6);
    EXPECT_NE(
        output.find("Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate "
                    "application"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("Keep running"), std::string::npos) << output;
    EXPECT_FALSE(sawBreakpoint);
}

}  // namespace
