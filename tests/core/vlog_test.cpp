// VLog: the lines and dumps a log writes, when they reach the file, where the file goes, and
// what teardown reports. Each test writes into a scratch folder of its own, with a clock of
// its own, so that time stamps are known and no test depends on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/registry_sandbox.h"
#include "vexil/core/verr.h"
#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/window.h"

namespace {

namespace fs = std::filesystem;
using VLog::HVLOG;

uint32_t gTick;
VOs::LocalTime gTime;

uint32_t FakeTick() {
    return gTick;
}
void FakeTime(VOs::LocalTime* time) {
    *time = gTime;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

class VLogTest : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("vexil-vlog-" + std::string(info->name()) + "-" + std::to_string(VOs::CurrentProcessId()));
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::create_directories(folder_);
        gTick = 1000;
        gTime = VOs::LocalTime{2026, 3, 0, 7, 9, 5, 1, 42};
        VLog::Internal::SetClock(FakeTick, FakeTime);
    }
    void TearDown() override {
        for (HVLOG handle : handles_)
            VLog::Close(handle);
        VLog::SetFolder(nullptr);
        VLog::Internal::SetClock(nullptr, nullptr);
        VSettings::Set(VSettings::kCopyLogToDebugger, 0);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    // A log that the fixture closes; without time stamps unless asked, so that lines are plain.
    HVLOG Make(const std::string& name, uint32_t flags = 0, bool timestamps = false) {
        HVLOG handle = 0;
        EXPECT_EQ(VLog::Create(name.c_str(), flags, &handle), 1) << name;
        EXPECT_NE(handle, 0u);
        VLog::SetTimestamps(handle, timestamps);
        handles_.push_back(handle);
        return handle;
    }

    fs::path folder_;
    std::vector<HVLOG> handles_;
};

TEST_F(VLogTest, TimeStampsAreMadeOncePerTick) {
    const HVLOG first = Make(Path("first.log"), 0, true);
    const HVLOG second = Make(Path("second.log"), 0, true);
    VLog::Printf(first, "one %d", 1);
    // The same tick: the kept text, for any log, even though the clock's time moved on.
    gTime.second = 59;
    VLog::Printf(second, "two");
    VLog::Printf(first, "three");
    // A new tick: the time is read again.
    gTick = 1001;
    gTime = VOs::LocalTime{2026, 12, 0, 31, 23, 59, 58, 999};
    VLog::Printf(first, "four");
    VLog::SetTimestamps(first, false);
    VLog::Printf(first, "five");
    VLog::Flush(first);
    VLog::Flush(second);
    EXPECT_EQ(ReadAll(Path("first.log")),
              "3/7 09:05:01.042  one 1\r\n3/7 09:05:01.042  three\r\n12/31 23:59:58.999  four\r\nfive\r\n");
    EXPECT_EQ(ReadAll(Path("second.log")), "3/7 09:05:01.042  two\r\n");
}

TEST_F(VLogTest, TimeStampOfTheRealClock) {
    VLog::Internal::SetClock(nullptr, nullptr);
    const HVLOG log = Make(Path("real.log"), 0, true);
    VLog::Printf(log, "x");
    VLog::Flush(log);
    EXPECT_TRUE(
        std::regex_match(ReadAll(Path("real.log")),
                         std::regex("(1[0-2]|[1-9])/([1-9]|[12][0-9]|3[01]) [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                                    "\\.[0-9]{3}  x\r\n")));
}

TEST_F(VLogTest, IndentIsCappedAndNeverNegative) {
    const HVLOG log = Make(Path("indent.log"));
    struct Case {
        int32_t indent;
        uint32_t blanks;
    };
    const Case kCases[] = {{0, 0}, {3, 3}, {128, 128}, {129, 128}, {100000, 128}, {-4, 0}, {INT32_MIN, 0}};
    std::string expected;
    int32_t previous = 0;
    for (const Case& c : kCases) {
        EXPECT_EQ(VLog::SetIndent(log, c.indent), previous);
        previous = c.indent;
        VLog::Printf(log, "i");
        expected += std::string(c.blanks, ' ') + "i\r\n";
    }
    // AddIndent returns the old value and stays inside the 32-bit range.
    EXPECT_EQ(VLog::SetIndent(log, 2), INT32_MIN);
    EXPECT_EQ(VLog::AddIndent(log, 4), 2);
    VLog::Printf(log, "six");
    EXPECT_EQ(VLog::AddIndent(log, -10), 6);
    VLog::Printf(log, "none");
    EXPECT_EQ(VLog::AddIndent(log, INT32_MIN), -4);
    EXPECT_EQ(VLog::SetIndent(log, INT32_MAX), INT32_MIN);
    EXPECT_EQ(VLog::AddIndent(log, 1), INT32_MAX);
    EXPECT_EQ(VLog::SetIndent(log, 0), INT32_MAX);
    // With a time stamp the indent follows it.
    VLog::SetIndent(log, 2);
    VLog::SetTimestamps(log, true);
    VLog::Printf(log, "stamped");
    expected += "      six\r\nnone\r\n3/7 09:05:01.042    stamped\r\n";
    VLog::Flush(log);
    EXPECT_EQ(ReadAll(Path("indent.log")), expected);
}

TEST_F(VLogTest, PendingLinesReplaceEachOtherUntilALineFollows) {
    const HVLOG log = Make(Path("pending.log"));
    VLog::PrintfPending(log, "10%%");
    VLog::PrintfPending(log, "20%% and a longer text");
    VLog::PrintfPending(log, "30%%");
    VLog::Printf(log, "done");
    VLog::PrintfPending(log, "next 1");
    VLog::PrintfPending(log, "next 2");
    // A flush writes the pending line as it stands; it is then part of the file.
    VLog::Flush(log);
    EXPECT_EQ(ReadAll(Path("pending.log")), "30%\r\ndone\r\nnext 2\r\n");
    VLog::PrintfPending(log, "after");
    VLog::Dump(log, "ab", 2);
    VLog::PrintfPending(log, "last");
    // Close writes what is buffered, the pending line too.
    VLog::Close(log);
    EXPECT_EQ(ReadAll(Path("pending.log")),
              "30%\r\ndone\r\nnext 2\r\nafter\r\n0000: 61 62                       ab       \r\nlast\r\n");
}

TEST_F(VLogTest, DumpLines) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const Case kCases[] = {
        {"empty", "", ""},
        {"ten bytes", "ABCDEFGHIJ",
         "0000: 41 42 43 44   45 46 47 48   ABCD EFGH\r\n"
         "0008: 49 4a                       IJ       \r\n"},
        {"zero, control, high and the edges of the printable", std::string("\0\x1f \x7e\x7f\x80\xff!", 8),
         "0000: 00 1f 20 7e   7f 80 ff 21    . ~ ...!\r\n"},
        {"exactly four", "wxyz", "0000: 77 78 79 7a                 wxyz     \r\n"},
    };
    for (const Case& c : kCases) {
        const std::string name = "dump" + std::to_string(&c - kCases) + ".log";
        const HVLOG log = Make(Path(name));
        VLog::Dump(log, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        VLog::Flush(log);
        EXPECT_EQ(ReadAll(Path(name)), c.text) << c.what;
    }
}

TEST_F(VLogTest, DumpKeepsTheStampWidthAndTheIndentAndOffsetsGrow) {
    const HVLOG log = Make(Path("wide.log"), 0, true);
    VLog::SetIndent(log, 1);
    std::string bytes(0x10008, 'a');
    bytes[0x10000] = 'z';
    VLog::Dump(log, bytes.data(), static_cast<uint32_t>(bytes.size()));
    VLog::Printf(log, "end");
    VLog::Close(log);
    const std::string text = ReadAll(Path("wide.log"));
    const std::string blanks(std::string("3/7 09:05:01.042  ").size() + 1, ' ');
    const std::string full = "61 61 61 61   61 61 61 61   aaaa aaaa\r\n";
    EXPECT_EQ(text.substr(0, blanks.size() + 6 + full.size()), blanks + "0000: " + full);
    // Longer than the buffer: every line reaches the file, none is cut.
    const std::string lastLines = blanks + "fff8: " + full + blanks +
                                  "10000: 7a 61 61 61   61 61 61 61   zaaa aaaa\r\n" +
                                  "3/7 09:05:01.042   end\r\n";
    ASSERT_GE(text.size(), lastLines.size());
    EXPECT_EQ(text.substr(text.size() - lastLines.size()), lastLines);
    EXPECT_EQ(text.size(), 0x2000 * (blanks.size() + 6 + full.size()) + lastLines.size() -
                               (blanks.size() + 6 + full.size()));
}

TEST_F(VLogTest, NothingReachesTheFileBeforeTheThreshold) {
    const HVLOG log = Make(Path("threshold.log"));
    const std::string text(1022, 'x');  // 1024 bytes with CR LF
    for (int i = 0; i < 47; ++i)
        VLog::Printf(log, "%s", text.c_str());
    // 48128 bytes buffered: the file exists since the first write, but holds nothing.
    ASSERT_TRUE(fs::exists(Path("threshold.log")));
    EXPECT_EQ(fs::file_size(Path("threshold.log")), 0u);
    // 49152 bytes: written.
    VLog::Printf(log, "%s", text.c_str());
    EXPECT_EQ(fs::file_size(Path("threshold.log")), 0xC000u);
    VLog::Printf(log, "%s", text.c_str());
    EXPECT_EQ(fs::file_size(Path("threshold.log")), 0xC000u);
    VLog::Flush(log);
    EXPECT_EQ(fs::file_size(Path("threshold.log")), 0xC400u);
    VLog::Flush(log);
    VLog::Close(log);
    EXPECT_EQ(fs::file_size(Path("threshold.log")), 0xC400u);
    const std::string line = text + "\r\n";
    std::string expected;
    for (int i = 0; i < 49; ++i)
        expected += line;
    EXPECT_EQ(ReadAll(Path("threshold.log")), expected);
}

TEST_F(VLogTest, ALineLongerThanTheBufferIsCut) {
    const HVLOG log = Make(Path("long.log"));
    VLog::SetIndent(log, 4);
    const std::string text(70000, 'y');
    VLog::Printf(log, "%s", text.c_str());
    // The whole buffer: indent, the text cut, CR LF; past the threshold, so written at once.
    EXPECT_EQ(ReadAll(Path("long.log")), "    " + std::string(65536 - 6, 'y') + "\r\n");
    VLog::Printf(log, "next");
    VLog::Flush(log);
    EXPECT_EQ(fs::file_size(Path("long.log")), 65536u + 10u);
}

TEST_F(VLogTest, AppendOrReplace) {
    struct Case {
        uint32_t flags;
        const char* existing;  // null: no file
        const char* expected;
    };
    const Case kCases[] = {
        {0, "old\r\n", "new\r\n"},
        {VLog::kOpenNow, "old\r\n", "new\r\n"},
        {VLog::kAppend, "old\r\n", "old\r\nnew\r\n"},
        {VLog::kAppend | VLog::kOpenNow, "old\r\n", "old\r\nnew\r\n"},
        {VLog::kAppend, nullptr, "new\r\n"},
    };
    for (const Case& c : kCases) {
        const std::string path = Path("append" + std::to_string(&c - kCases) + ".log");
        if (c.existing != nullptr) WriteAll(path, c.existing);
        const HVLOG log = Make(path, c.flags);
        VLog::Printf(log, "new");
        VLog::Close(log);
        EXPECT_EQ(ReadAll(path), c.expected) << "flags " << c.flags;
    }
}

TEST_F(VLogTest, TheFileIsOpenedAtCreationOrAtTheFirstWrite) {
    const HVLOG later = Make(Path("later.log"));
    const HVLOG now = Make(Path("now.log"), VLog::kOpenNow);
    EXPECT_FALSE(fs::exists(Path("later.log")));
    EXPECT_TRUE(fs::exists(Path("now.log")));
    // Flushing an empty log does not open it.
    VLog::Flush(later);
    EXPECT_FALSE(fs::exists(Path("later.log")));
    VLog::Printf(later, "x");
    EXPECT_TRUE(fs::exists(Path("later.log")));
    VLog::Close(now);
    EXPECT_EQ(ReadAll(Path("now.log")), "");
}

TEST_F(VLogTest, PlainNamesGoIntoTheFolderOrNextToTheExecutable) {
    char buffer[VOs::kPathCapacity] = "x";
    EXPECT_EQ(VLog::GetFolder(buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");

    // Without a folder: next to the executable.
    char exe[VOs::kPathCapacity];
    ASSERT_GT(VOs::GetExecutablePath(exe, sizeof(exe)), 0u);
    const std::string name = "vlog-beside-" + std::to_string(VOs::CurrentProcessId()) + ".log";
    const fs::path beside = fs::path(exe).parent_path() / name;
    HVLOG log = Make(name);
    VLog::Printf(log, "beside");
    VLog::Close(log);
    EXPECT_EQ(ReadAll(beside), "beside\r\n");
    fs::remove(beside);

    // A folder without its separator gets one; folders that are missing are made.
    const std::string folder = Path("Logs") + VOs::kPathSeparator + "Deeper";
    ASSERT_EQ(VLog::SetFolder(folder.c_str()), 1);
    EXPECT_EQ(VLog::GetFolder(buffer, sizeof(buffer)), folder.size() + 1);
    EXPECT_EQ(std::string(buffer), folder + VOs::kPathSeparator);
    log = Make("trace.log");
    VLog::Printf(log, "in the folder");
    VLog::Close(log);
    EXPECT_EQ(ReadAll(folder_ / "Logs" / "Deeper" / "trace.log"), "in the folder\r\n");
    // A folder that ends with a separator keeps it; GetFolder cuts to its buffer.
    ASSERT_EQ(VLog::SetFolder((Path("Other") + VOs::kPathSeparator).c_str()), 1);
    char small[5];
    EXPECT_EQ(VLog::GetFolder(small, sizeof(small)), 4u);
    EXPECT_EQ(std::string(small), Path("Other").substr(0, 4));
    EXPECT_EQ(VLog::GetFolder(buffer, sizeof(buffer)), Path("Other").size() + 1);

    // A name with a folder in it ignores the log folder; both slashes make folders.
    const std::string nested = Path("a") + "\\b/c" + VOs::kPathSeparator + "x.log";
    log = Make(nested);
    VLog::Printf(log, "nested");
    VLog::Close(log);
    EXPECT_EQ(ReadAll(folder_ / "a" / "b" / "c" / "x.log"), "nested\r\n");
    EXPECT_FALSE(fs::exists(folder_ / "Other"));

    // A folder that would not fit with its separator is refused and the old one stays.
    const std::string tooLong(VOs::kPathCapacity - 1, 'f');
    VErr::SetLastError(0);
    EXPECT_EQ(VLog::SetFolder(tooLong.c_str()), 0);
    EXPECT_EQ(VErr::GetLastError(), VOs::kErrorFilenameExcedRange);
    EXPECT_EQ(VLog::GetFolder(buffer, sizeof(buffer)), Path("Other").size() + 1);
    EXPECT_EQ(std::string(buffer), Path("Other") + VOs::kPathSeparator);
    // Null clears it.
    ASSERT_EQ(VLog::SetFolder(nullptr), 1);
    EXPECT_EQ(VLog::GetFolder(buffer, sizeof(buffer)), 0u);
}

TEST_F(VLogTest, APathThatCannotBeOpenedSwallowsEverything) {
    // A file where a folder of the path should be.
    WriteAll(Path("blocker"), "");
    const std::string path = Path("blocker") + VOs::kPathSeparator + "x.log";
    HVLOG handle = 7;
    VOs::SetLastError(0);
    const int created = VLog::Create(path.c_str(), VLog::kOpenNow, &handle);
    const uint32_t error = VOs::GetLastError();  // the system's reason, before anything else sets it
    EXPECT_EQ(created, 0);
    EXPECT_EQ(handle, 0u);
    EXPECT_NE(error, 0u);
    // Opened at the first write: that fails, and every later write fails at once, even once
    // the path could be opened.
    const HVLOG log = Make(path);
    VLog::Printf(log, "lost");
    fs::remove(Path("blocker"));
    fs::create_directories(Path("blocker"));
    VLog::Printf(log, "lost too");
    VLog::Dump(log, "abc", 3);
    VLog::Flush(log);
    VLog::Close(log);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(VLogTest, ALogWithoutAFileAcceptsEveryCall) {
    ASSERT_EQ(VLog::SetFolder(folder_.string().c_str()), 1);
    for (uint32_t flags : {VLog::kNoFile, VLog::kNoFile | VLog::kOpenNow, VLog::kNoFile | VLog::kAppend}) {
        const HVLOG log = Make("nofile.log", flags);
        VLog::Printf(log, "a");
        VLog::PrintfPending(log, "b");
        VLog::Dump(log, "abc", 3);
        EXPECT_EQ(VLog::SetIndent(log, 3), 0);
        EXPECT_EQ(VLog::AddIndent(log, 1), 3);
        VLog::Flush(log);
        VLog::Close(log);
    }
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(VLogTest, CreateRefusesBadArguments) {
    HVLOG handle = 5;
    struct Case {
        const char* name;
        HVLOG* handle;
        uint32_t error;
    };
    const std::string longest(VOs::kPathCapacity - 1, 'n');
    const std::string tooLong(VOs::kPathCapacity, 'n');
    const Case kCases[] = {
        {nullptr, &handle, VOs::kErrorInvalidParameter},
        {"", &handle, VOs::kErrorInvalidParameter},
        {"a.log", nullptr, VOs::kErrorInvalidParameter},
        {tooLong.c_str(), &handle, VOs::kErrorFilenameExcedRange},
    };
    for (const Case& c : kCases) {
        VErr::SetLastError(0);
        EXPECT_EQ(VLog::Create(c.name, 0, c.handle), 0);
        EXPECT_EQ(VErr::GetLastError(), c.error);
        if (c.handle != nullptr) {
            EXPECT_EQ(handle, 0u);
        }
        handle = 5;
    }
    // A name of 259 characters fits (its file is never opened here).
    EXPECT_EQ(VLog::Create(longest.c_str(), 0, &handle), 1);
    VLog::Close(handle);
    // Without a file the name is not looked at.
    EXPECT_EQ(VLog::Create(tooLong.c_str(), VLog::kNoFile, &handle), 1);
    VLog::Close(handle);
}

TEST_F(VLogTest, UnknownHandlesDoNothing) {
    const HVLOG log = Make(Path("known.log"));
    VLog::Printf(log, "kept");
    const HVLOG closed = Make(Path("closed.log"));
    VLog::Close(closed);
    for (HVLOG unknown : {HVLOG{0}, closed, closed + 4, HVLOG{0xFFFFFFFF}}) {
        VLog::Printf(unknown, "x");
        VLog::PrintfPending(unknown, "x");
        VLog::Dump(unknown, "x", 1);
        VLog::Flush(unknown);
        VLog::SetTimestamps(unknown, true);
        EXPECT_EQ(VLog::SetIndent(unknown, 5), 0);
        EXPECT_EQ(VLog::AddIndent(unknown, 5), 0);
        VLog::Close(unknown);
    }
    VLog::Flush(log);
    EXPECT_EQ(ReadAll(Path("known.log")), "kept\r\n");
    EXPECT_EQ(ReadAll(Path("closed.log")), "");
}

TEST_F(VLogTest, HandlesAreNewNumbersAndLinesOfThreadsNeverMix) {
    std::set<HVLOG> seen;
    HVLOG previous = 0;
    for (int i = 0; i < 8; ++i) {
        const HVLOG log = Make(Path("h" + std::to_string(i) + ".log"));
        EXPECT_GT(log, previous);
        previous = log;
        seen.insert(log);
    }
    EXPECT_EQ(seen.size(), 8u);
    // Four threads on one log, and each on a log of its own in the other buckets.
    const HVLOG shared = Make(Path("shared.log"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        const HVLOG own = Make(Path("own" + std::to_string(t) + ".log"));
        threads.emplace_back([shared, own, t] {
            for (int i = 0; i < 400; ++i) {
                VLog::Printf(shared, "thread %d line %03d %s", t, i,
                             std::string(static_cast<size_t>(40 + t), '=').c_str());
                VLog::Printf(own, "%d", i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (HVLOG log : handles_)
        VLog::Flush(log);
    std::istringstream lines(ReadAll(Path("shared.log")));
    std::string line;
    int counts[4] = {};
    const std::regex pattern("thread ([0-3]) line [0-9]{3} (=+)\r");
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        const int t = match[1].str()[0] - '0';
        EXPECT_EQ(match[2].length(), 40 + t);
        ++counts[t];
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(counts[t], 400);
        const std::string own = ReadAll(Path("own" + std::to_string(t) + ".log"));
        EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 400);
    }
}

// Teardown ends the module, so it runs in a process of its own. Reports of handles never
// released need the registry's "Debug Memory" switch; a display handler shows them.
std::vector<std::string> gReported;

int RecordReport(uint32_t, const char*, const char* location, int32_t, const char*) {
    gReported.push_back(location != nullptr ? location : "<null>");
    return 0;
}

class VLogTeardownDeathTest : public RegistrySandbox {
  protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        ASSERT_TRUE(VSettings::Set(VSettings::kNoErrorLogFiles, 1));
        VOs::SetUnattended(true);
        ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 1));
    }
    void TearDown() override {
        // On Windows the value lives in the machine's registry.
        VReg::DeleteValue("Internal", "Debug Memory", 0);
        VSettings::Set(VSettings::kNoErrorLogFiles, 0);
        VOs::SetUnattended(false);
        RegistrySandbox::TearDown();
    }
};

// Leaves three logs open (one without a file), closes one, tears down and prints what the
// reports named, whether a log can still be made, and the file of the log that was written.
void LeaveLogsOpenAndTearDown(const fs::path& folder) {
    VErr::AddHandler(RecordReport);
    VLog::SetFolder(folder.string().c_str());
    HVLOG written = 0;
    HVLOG closed = 0;
    HVLOG fileless = 0;
    HVLOG untouched = 0;
    VLog::Create("left-a.log", 0, &written);
    VLog::Create("closed.log", 0, &closed);
    VLog::Create("nofile.log", VLog::kNoFile, &fileless);
    VLog::Create("left-d.log", 0, &untouched);
    VLog::SetTimestamps(written, false);
    VLog::Printf(written, "kept");
    VLog::Close(closed);
    VLog::Teardown();
    // Gone: new logs are refused, old handles do nothing.
    HVLOG after = 0;
    const int created = VLog::Create("after.log", 0, &after);
    const uint32_t error = VErr::GetLastError();
    VLog::Printf(written, "late");
    VLog::Close(written);
    std::sort(gReported.begin(), gReported.end());
    for (const std::string& report : gReported)
        fprintf(stderr, "[%s]\n", report.c_str());
    fprintf(stderr, "created %d error %08x\n<%s>\n", created, error, ReadAll(folder / "left-a.log").c_str());
}

TEST_F(VLogTeardownDeathTest, FlushesAndReportsEveryLogLeftOpen) {
    EXPECT_EXIT(
        {
            LeaveLogsOpenAndTearDown(folder_);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^\\[HVLOG\\]\n\\[HVLOG \\(left-a\\.log\\)\\]\n\\[HVLOG \\(left-d\\.log\\)\\]\n"
        "created 0 error 85100071\n<kept\r\n>\n$");
}

}  // namespace
