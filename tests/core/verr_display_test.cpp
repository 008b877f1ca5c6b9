// VErr's critical-error display in this process: its texts, the handlers that answer in
// place of the user, the state machine (suppressed, in progress, once per location), the
// answers of the box, the fatal errors and the reports of handles never released. These
// write no error logs (library option 7); verr_display_logs_test.cpp covers the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/registry_sandbox.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/crash.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/window.h"

namespace {

TEST(VErrDisplayText, BuiltInTexts) {
    static const char* const kTexts[] = {
        "ERROR #%u (0x%08x) %s",
        "This application has encountered a critical error:\n\n%s\n",
        "Program:\t%s\n",
        "File:\t%s\nLine:\t%d\n",
        "Function:\t%s\n",
        "Object:\t%s\n",
        "Handle:\t%s\n",
        "Expr:\t%s\n\n",
        "\n%s\n\n",
        "Press OK to terminate the application.",
        "Do you wish to keep running anyway?\n\tOK:\tKeep running\n\tCancel:\tTerminate application",
        "File:\t%s\n",
        "Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate application",
        "Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate application\n\t"
        "Cancel:\tKeep running",
        "Exception:\t%s\n",
        "The instruction at \"0x%08X\" referenced memory at \"0x%08X\".\nThe memory could not be \"%s\".",
        "read",
        "written",
        "Couldn't locate the \"DbgHelp.dll\" debugging DLL.\n\nSome debugging information will be missing "
        "from "
        "error log files. Press OK to continue, or press Cancel to terminate the program.",
        "Missing Debugging DLL",
    };
    char buffer[256];
    for (uint32_t n = 0; n < 20; ++n) {
        EXPECT_EQ(VErr::GetDisplayText(n, buffer, sizeof(buffer)), strlen(kTexts[n])) << n;
        EXPECT_STREQ(buffer, kTexts[n]) << n;
    }
    // Unknown texts and buffers that cannot hold one.
    buffer[0] = 'x';
    EXPECT_EQ(VErr::GetDisplayText(20, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VErr::GetDisplayText(0, nullptr, 10), 0u);
    char small[6];
    EXPECT_EQ(VErr::GetDisplayText(19, small, sizeof(small)), 5u);
    EXPECT_STREQ(small, "Missi");
}

// What the handlers saw, in the order they were asked.
struct Asked {
    std::string handler;
    uint32_t code;
    std::string errorText;
    std::string location;
    int32_t line;
    std::string extra;
};
std::vector<Asked> gAsked;
int gAnswerOf[3] = {1, 1, 1};  // what handlers A, B and C answer

int Record(const char* name, int answer, uint32_t code, const char* errorText, const char* location,
           int32_t line, const char* extra) {
    gAsked.push_back({name, code, errorText ? errorText : "<null>", location ? location : "<null>", line,
                      extra ? extra : "<null>"});
    return answer;
}
int HandlerA(uint32_t c, const char* t, const char* l, int32_t n, const char* e) {
    return Record("A", gAnswerOf[0], c, t, l, n, e);
}
int HandlerB(uint32_t c, const char* t, const char* l, int32_t n, const char* e) {
    return Record("B", gAnswerOf[1], c, t, l, n, e);
}
int HandlerC(uint32_t c, const char* t, const char* l, int32_t n, const char* e) {
    return Record("C", gAnswerOf[2], c, t, l, n, e);
}

std::string Order() {
    std::string order;
    for (const Asked& asked : gAsked)
        order += asked.handler;
    return order;
}

class VErrDisplay : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(VSettings::Set(VSettings::kNoErrorLogFiles, 1));
        VOs::SetUnattended(true);
        gAsked.clear();
        gAnswerOf[0] = gAnswerOf[1] = gAnswerOf[2] = 1;
    }
    void TearDown() override {
        for (VErr::DisplayHandler handler : {HandlerA, HandlerB, HandlerC}) {
            while (VErr::RemoveHandler(handler)) {
            }
        }
        VErr::SuppressDisplay(false);
        VSettings::Set(VSettings::kDisplayOncePerLocation, 0);
        VSettings::Set(VSettings::kNoErrorLogFiles, 0);
        VOs::SetUnattended(false);
    }
};

TEST_F(VErrDisplay, HandlersAreAskedNewestFirstUntilOneAnswers) {
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    ASSERT_TRUE(VErr::AddHandler(HandlerB));
    ASSERT_TRUE(VErr::AddHandler(HandlerC));
    // The oldest answers: all three are asked, and a recoverable error goes on, no box.
    gAnswerOf[0] = 0;
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "alloc.cpp", 42, "extra text", true, 7), 1);
    EXPECT_EQ(Order(), "CBA");
    ASSERT_EQ(gAsked.size(), 3u);
    EXPECT_EQ(gAsked[0].code, 0x8510007Au);
    EXPECT_EQ(gAsked[0].errorText, "Attempt to free a memory block which is not currently allocated.\r\n");
    EXPECT_EQ(gAsked[0].location, "alloc.cpp");
    EXPECT_EQ(gAsked[0].line, 42);
    EXPECT_EQ(gAsked[0].extra, "extra text");
    EXPECT_FALSE(VErr::IsDisplaying());

    // The newest answers: nobody else is asked.
    gAsked.clear();
    gAnswerOf[2] = 0;
    EXPECT_EQ(VErr::DisplayError(0x8510007A, nullptr, 0, nullptr, true, 7), 1);
    EXPECT_EQ(Order(), "C");
    EXPECT_EQ(gAsked[0].location, "");
    EXPECT_EQ(gAsked[0].extra, "");

    // Removed handlers are asked no more; an unknown one cannot be removed.
    gAsked.clear();
    ASSERT_TRUE(VErr::RemoveHandler(HandlerC));
    ASSERT_TRUE(VErr::RemoveHandler(HandlerB));
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "alloc.cpp", 1, nullptr, true, 7), 1);
    EXPECT_EQ(Order(), "A");
    EXPECT_FALSE(VErr::RemoveHandler(HandlerB));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_FALSE(VErr::AddHandler(nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST_F(VErrDisplay, CodeWithoutTextAndTypeNamesAsHandlersSeeThem) {
    gAnswerOf[0] = 0;
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    EXPECT_EQ(VErr::DisplayError(0x85100086, ".?AUFILEREC@VFile@Vexil@@", -2, nullptr, true, 7), 1);
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(gAsked[0].errorText, "ERROR #134 (0x85100086) Fatal Condition");
    // Handlers get the location as the caller gave it.
    EXPECT_EQ(gAsked[0].location, ".?AUFILEREC@VFile@Vexil@@");
    EXPECT_EQ(gAsked[0].line, -2);
    EXPECT_EQ(VErr::DisplayError(0x85100082, "x", 0, nullptr, true, 7), 1);
    EXPECT_EQ(gAsked[1].errorText, "ERROR #130 (0x85100082) ");
}

int gRemovedWhileAsked = 0;
int RemovesItself(uint32_t, const char*, const char*, int32_t, const char*) {
    gRemovedWhileAsked += VErr::RemoveHandler(RemovesItself);
    return 1;
}

TEST_F(VErrDisplay, HandlerThatRemovesItselfWhileAsked) {
    gAnswerOf[0] = 0;
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    ASSERT_TRUE(VErr::AddHandler(RemovesItself));
    ASSERT_TRUE(VErr::AddHandler(HandlerB));
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "a.cpp", 1, nullptr, true, 7), 1);
    EXPECT_EQ(gRemovedWhileAsked, 1);
    EXPECT_EQ(Order(), "BA");
    gAsked.clear();
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "a.cpp", 2, nullptr, true, 7), 1);
    EXPECT_EQ(Order(), "BA");
    EXPECT_EQ(gRemovedWhileAsked, 1);
    EXPECT_FALSE(VErr::RemoveHandler(RemovesItself));
}

TEST_F(VErrDisplay, HandlerPoolRunsOutAndTeardownGivesItBack) {
    uint32_t added = 0;
    while (added < 1000 && VErr::AddHandler(HandlerA))
        ++added;
    EXPECT_GT(added, 0u);
    EXPECT_LT(added, 1000u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNotEnoughMemory);
    VErr::Teardown();
    EXPECT_FALSE(VErr::RemoveHandler(HandlerA));
    for (uint32_t i = 0; i < added; ++i)
        ASSERT_TRUE(VErr::AddHandler(HandlerA)) << i;
}

// Reports from inside a handler, while the display is in progress.
int gNestedResult = -1;
bool gDisplayingInside = false;
int ReportsAgain(uint32_t, const char*, const char*, int32_t, const char*) {
    gDisplayingInside = VErr::IsDisplaying();
    gNestedResult = VErr::DisplayError(0x8510007B, "inner.cpp", 2, nullptr, true, 7);
    return 0;
}

TEST_F(VErrDisplay, ReentryAndSuppressReturnZeroAtOnce) {
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    ASSERT_TRUE(VErr::AddHandler(ReportsAgain));
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "outer.cpp", 1, nullptr, true, 7), 1);
    EXPECT_TRUE(gDisplayingInside);
    EXPECT_EQ(gNestedResult, 0);
    EXPECT_TRUE(gAsked.empty());  // ReportsAgain answered
    EXPECT_FALSE(VErr::IsDisplaying());
    ASSERT_TRUE(VErr::RemoveHandler(ReportsAgain));

    gAnswerOf[0] = 0;
    VErr::SuppressDisplay(true);
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "outer.cpp", 1, nullptr, false, 7), 0);
    EXPECT_TRUE(gAsked.empty());
    VErr::SuppressDisplay(false);
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "outer.cpp", 1, nullptr, true, 7), 1);
    EXPECT_EQ(Order(), "A");
}

TEST_F(VErrDisplay, OncePerLocationGoesOnWithoutAsking) {
    ASSERT_TRUE(VSettings::Set(VSettings::kDisplayOncePerLocation, 1));
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    // No box with the option, so nobody is asked, and a non-recoverable error goes on too.
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 11, nullptr, false, 5), 1);
    EXPECT_TRUE(gAsked.empty());
    EXPECT_FALSE(VErr::IsDisplaying());
    // Suppressed still wins.
    VErr::SuppressDisplay(true);
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 12, nullptr, false, 5), 0);
}

TEST_F(VErrDisplay, FormattedExtraTextIsCutAt2047Characters) {
    gAnswerOf[0] = 0;
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    EXPECT_EQ(
        VErr::DisplayErrorFormatted(0x85100083, "data.tvx", -4, true, 7, "sector %u of %s", 12u, "a.txt"), 1);
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(gAsked[0].extra, "sector 12 of a.txt");
    EXPECT_EQ(gAsked[0].line, -4);
    std::string longText(3000, 'q');
    EXPECT_EQ(VErr::DisplayErrorFormatted(0x85100083, "data.tvx", -4, true, 7, "%s", longText.c_str()), 1);
    EXPECT_EQ(gAsked[1].extra, std::string(2047, 'q'));
}

TEST_F(VErrDisplay, PendingExceptionIsTakenWithoutLogsToo) {
    gAnswerOf[0] = 0;
    ASSERT_TRUE(VErr::AddHandler(HandlerA));
    VOs::ExceptionRecord record = {VOs::kExceptionAccessViolation, 0x401000, 0, {}};
    ASSERT_TRUE(VErr::Internal::SetPendingException({&record, nullptr, nullptr}));
    EXPECT_EQ(VErr::DisplayError(0x85100084, "crash", -5, nullptr, true, 7), 1);
    VOs::ExceptionPointers taken{};
    EXPECT_FALSE(VErr::Internal::TakePendingException(&taken));
}

// The answers that end the process: a handler's for a non-recoverable error, and the box's
// default answer (unattended) for either kind.
using VErrDisplayDeathTest = VErrDisplay;

TEST_F(VErrDisplayDeathTest, TerminateAnswersEndTheProcessWithTheExitCode) {
    EXPECT_EXIT(
        {
            gAnswerOf[0] = 0;
            VErr::AddHandler(HandlerA);
            VErr::DisplayError(0x8510007B, "heap.cpp", 3, nullptr, false, 3);
            exit(0);
        },
        testing::ExitedWithCode(3), "");
    // Unattended, the box answers with its default button: Cancel (terminate) where keeping
    // on is offered, OK (terminate) where it is not.
    EXPECT_EXIT(VErr::DisplayError(0x8510007A, "alloc.cpp", 42, "extra text", true, 7),
                testing::ExitedWithCode(7), "");
    EXPECT_EXIT(VErr::DisplayError(0x8510007B, nullptr, 0, nullptr, false, 4), testing::ExitedWithCode(4),
                "");
}

// Fatal reports what PrepareFatal stored on the same thread; a handler shows what it got.
int PrintsLocation(uint32_t code, const char*, const char* location, int32_t line, const char* extra) {
    fprintf(stderr, "[%08x|%s|%d|%s]\n", code, location, line, extra);
    return 1;
}

TEST_F(VErrDisplayDeathTest, FatalUsesThePreparedLocationOfItsOwnThread) {
    EXPECT_EXIT(
        {
            VErr::AddHandler(PrintsLocation);
            VErr::PrepareFatal("vmem3.cpp", 310);
            VErr::Fatal("heap %s", "broken");
        },
        testing::ExitedWithCode(1), "\\[85100086\\|vmem3\\.cpp\\|310\\|heap broken\\]");
    EXPECT_EXIT(
        {
            VErr::AddHandler(PrintsLocation);
            VErr::PrepareFatal("vfile.cpp", 77);
            VErr::Fatal(0x85100083, "sector %u", 12u);
        },
        testing::ExitedWithCode(1), "\\[85100083\\|vfile\\.cpp\\|77\\|sector 12\\]");
    // Prepared by another thread: no location.
    EXPECT_EXIT(
        {
            VErr::AddHandler(PrintsLocation);
            std::thread other([] { VErr::PrepareFatal("other.cpp", 1); });
            other.join();
            VErr::Fatal("from here");
        },
        testing::ExitedWithCode(1), "\\[85100086\\|\\|0\\|from here\\]");
}

// Handle leaks: the registry switch is read on the first report, so each case runs in a
// process of its own.
class VErrHandleLeakDeathTest : public RegistrySandbox {
  protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        ASSERT_TRUE(VSettings::Set(VSettings::kNoErrorLogFiles, 1));
        VOs::SetUnattended(true);
    }
    void TearDown() override {
        // On Windows the value lives in the machine's registry.
        VReg::DeleteValue("Internal", "Debug Memory", 0);
        VSettings::Set(VSettings::kNoErrorLogFiles, 0);
        VSettings::Set(VSettings::kHandleReportsToDebugger, 0);
        VOs::SetUnattended(false);
        RegistrySandbox::TearDown();
    }
};

TEST_F(VErrHandleLeakDeathTest, ReportsOnlyWithDebugMemorySet) {
    // Missing, then 0: nothing is reported.
    EXPECT_EXIT(
        {
            VErr::AddHandler(PrintsLocation);
            VErr::ReportHandleLeak("HVFILE", "a.txt");
            exit(0);
        },
        testing::ExitedWithCode(0), "^$");
    ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 0));
    EXPECT_EXIT(
        {
            VErr::AddHandler(PrintsLocation);
            VErr::ReportHandleLeak("HVFILE", "a.txt");
            exit(0);
        },
        testing::ExitedWithCode(0), "^$");

    // Set: the display gets the handle as a recoverable error; read once, so clearing the
    // value later changes nothing.
    ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 1));
    EXPECT_EXIT(
        {
            VErr::AddHandler(HandlerA);
            gAnswerOf[0] = 0;
            VErr::AddHandler(PrintsLocation);
            VErr::ReportHandleLeak("HVFILE", "Maps\\a.w");
            VReg::SaveValue("Internal", "Debug Memory", 0, 0);
            VErr::ReportHandleLeak("HVARCHIVE", "");
            VErr::ReportHandleLeak("HVLOG", nullptr);
            fprintf(stderr, "went on\n");
            exit(0);
        },
        testing::ExitedWithCode(0),
        "\\[8510007f\\|HVFILE \\(Maps\\\\a\\.w\\)\\|-3\\|\\]\n\\[8510007f\\|HVARCHIVE\\|-3\\|\\]\n"
        "\\[8510007f\\|HVLOG\\|-3\\|\\]\n.*went on\n");
    // With reports going to the debugger output, the display is not involved.
    EXPECT_EXIT(
        {
            VSettings::Set(VSettings::kHandleReportsToDebugger, 1);
            VErr::AddHandler(PrintsLocation);
            VErr::ReportHandleLeak("HVFILE", "a.txt");
            fprintf(stderr, "went on\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "^went on\n");
}

}  // namespace
