// This run's text in memory: line ends, the printf cut, the clean flag, the header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_fixture.h"
#include "runner/logfile.h"
#include "runner/logfile_internal.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/time.h"

namespace {

// A CR is dropped wherever it stands and each LF is stored as CR LF, so text that already has CR
// LF ends is not doubled. For "\r\r\n\n" both CRs go and the two LFs give "\r\n\r\n"; a lone "\r"
// leaves nothing.
TEST_F(LogTest, LineEndsBecomeCrLf) {
    struct Case {
        const char* text;
        const char* stored;
    };
    const Case cases[] = {
        {"a\r\nb\n", "a\r\nb\r\n"},
        {"plain", "plain"},
        {"\r", ""},
        {"\n", "\r\n"},
        {"\r\r\n\n", "\r\n\r\n"},
        {"a\rb", "ab"},
        {"\n\r\nx\r", "\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        // LogAppend adds to what is there, so each case has to start from an empty text.
        LogReset();
        LogAppend(c.text);
        EXPECT_EQ(Text(), c.stored) << testing::PrintToString(std::string(c.text));
    }
}

// Each line is 99 letters and an LF, stored as 101 bytes because the LF gains a CR. Fifty of them
// make 5050 bytes, more than one step of 4096, so the capacity must stand at two steps, 8192.
TEST_F(LogTest, GrowsInPagesOfText) {
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 50; ++i)
        LogAppend(line.c_str());
    EXPECT_EQ(Text().size(), 50u * 101u);
    EXPECT_EQ(LogInternal::gLog.text.capacity, 8192u);
    EXPECT_EQ(LogInternal::gLog.text.granularity, 4096u);
}

// One call stores at most 1023 characters of formatted text; the rest is dropped without a mark or
// an added line end. The second call shows that a short text passes whole and that its LF is
// converted like appended text.
TEST_F(LogTest, PrintfCutsAt1023) {
    std::string longText(2000, 'y');
    LogPrintf("%s", longText.c_str());
    EXPECT_EQ(Text(), std::string(1023, 'y'));
    LogReset();
    LogPrintf("%d %s\n", 42, "files");
    EXPECT_EQ(Text(), "42 files\r\n");
}

TEST_F(LogTest, CleanFlag) {
    EXPECT_TRUE(LogIsClean());
    // Every text clears it, the empty one included; a null text changes nothing.
    LogAppend("");
    EXPECT_FALSE(LogIsClean());
    LogSetClean();
    // Zeroed first, so that the code checked below can only come from the call with the null text.
    VOs::SetLastError(0);
    LogAppend(nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_TRUE(LogIsClean());
    EXPECT_EQ(Text(), "");
    LogPrintf("NOTE: x\n\n");
    EXPECT_FALSE(LogIsClean());
    // A reset both empties the text and sets the flag again.
    LogReset();
    EXPECT_TRUE(LogIsClean());
    EXPECT_EQ(Text(), "");
}

TEST_F(LogTest, CopyOfTheText) {
    // Counted before the first copy and compared after the reset, so the check at the end fails if
    // either copy or the log's own text is still allocated.
    uint32_t blocks = VMem::LiveBlockCount();
    char* empty = LogCopyText();
    EXPECT_STREQ(empty, "");
    LogFreeText(empty);
    LogAppend("one\ntwo\n");
    char* copy = LogCopyText();
    EXPECT_STREQ(copy, "one\r\ntwo\r\n");
    // Compared as addresses: the copy has to be a block of its own, not the buffer that the log
    // goes on writing to.
    EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(LogText(nullptr)));
    LogFreeText(copy);
    LogFreeText(nullptr);
    LogReset();
    EXPECT_EQ(VMem::LiveBlockCount(), blocks);
}

// Hour 0 is shown as 12 am and hour 12 as 12 pm; later hours lose 12, so 13:30 becomes 1:30 pm. A
// one-digit hour is padded with a space, which keeps the lines equally long, while minute, month
// and day are padded with a zero.
TEST(LogFormatTime, TwelveHourClockAndFullYear) {
    struct Case {
        uint16_t hour;
        uint16_t minute;
        const char* line;
    };
    const Case cases[] = {
        {0, 5, "Log created at 12:05 am on 03/07/2016\n"},
        {1, 0, "Log created at  1:00 am on 03/07/2016\n"},
        {11, 59, "Log created at 11:59 am on 03/07/2016\n"},
        {12, 0, "Log created at 12:00 pm on 03/07/2016\n"},
        {13, 30, "Log created at  1:30 pm on 03/07/2016\n"},
        {23, 9, "Log created at 11:09 pm on 03/07/2016\n"},
    };
    for (const Case& c : cases) {
        VOs::LocalTime time{};
        time.year = 2016;
        time.month = 3;
        time.day = 7;
        time.hour = c.hour;
        time.minute = c.minute;
        char line[128];
        LogFormatTime(time, line, sizeof(line));
        EXPECT_STREQ(line, c.line);
    }
    VOs::LocalTime late{};
    late.year = 2031;
    late.month = 12;
    late.day = 31;
    late.hour = 18;
    late.minute = 45;
    char line[128];
    LogFormatTime(late, line, sizeof(line));
    EXPECT_STREQ(line, "Log created at  6:45 pm on 12/31/2031\n");
}

TEST_F(LogTest, HeaderEntries) {
    // The clock is read on both sides of the header, because the minute may change while it is
    // written; either time is accepted below.
    VOs::LocalTime before{};
    VOs::GetLocalTime(&before);
    LogWriteHeader();
    VOs::LocalTime after{};
    VOs::GetLocalTime(&after);
    // The header adds text and yet leaves the log clean, unlike LogAppend and LogPrintf.
    EXPECT_TRUE(LogIsClean());

    std::string text = Text();
    const std::string start =
        "Quorvane Daskell v2.73 compiled on Jun 23 2016\r\n"
        "This program patches Grimhold 3\r\n"
        "\r\n";
    // Fatal on a mismatch, since the rest of the test cuts this start off and reads on from there.
    ASSERT_EQ(text.substr(0, start.size()), start);
    text = text.substr(start.size());

    // The time entry, as read just before or just after the header was written.
    size_t end = text.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    // LogFormatTime ends its line with a bare LF, the log stores CR LF; the LF is put back here so
    // that the two can be compared.
    std::string timeLine = text.substr(0, end) + "\n";
    char first[128];
    char second[128];
    LogFormatTime(before, first, sizeof(first));
    LogFormatTime(after, second, sizeof(second));
    EXPECT_TRUE(timeLine == first || timeLine == second) << timeLine;

    char self[1024];
    ASSERT_NE(VOs::GetExecutablePath(self, sizeof(self)), 0u);
    // Skips the two bytes of CR LF and compares all that is left, so nothing may follow the path
    // and its blank line.
    EXPECT_EQ(text.substr(end + 2), std::string("Running from ") + self + "\r\n\r\n");
}

}  // namespace
