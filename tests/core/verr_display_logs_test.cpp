// The error logs that VErr's display writes beside the executable. Each case runs in a copy
// of this program in a folder of its own (VErrDisplayLogs starts it, VErrDisplayChild is
// the part that runs there), so that its "Errors" folder and the program's state are its
// own: the logs, their folder and its fallback, their message texts, no logs with library
// option 7, the kind "Crash" and the once-per-location option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/shell.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/crash.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/window.h"

namespace {

namespace fs = std::filesystem;

// Set (not empty) in the copy's environment.
bool IsCopy() {
    // An empty value counts as unset because Run clears the switch by assigning it an empty
    // string, not by removing it.
    const char* value = VOs::GetEnvironment("VEXIL_DISPLAY_CHILD");
    return value != nullptr && value[0] != '\0';
}

std::string Text(const fs::path& path) {
    std::vector<uint8_t> data = test_shell::ReadAll(path);
    return std::string(data.begin(), data.end());
}

// A text with a CR put before every lone LF, as the logs hold it.
std::string CrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a LF without its CR is changed, so texts that mix both endings come out uniform:
        // "a\r\nb\n" becomes "a\r\nb\r\n". The expected messages need this, since most error texts
        // already end in CR LF while the labels around them use a bare LF.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ignored;
    // The error code overload turns a missing folder into an empty list instead of an exception,
    // so the caller's check on the count reports it.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// ---- The part that runs in the copy -------------------------------------------------

class VErrDisplayChild : public testing::Test {
  protected:
    void SetUp() override {
        // In an ordinary run of the whole program these tests skip here, before executable_ is
        // set, and the empty executable_ then keeps TearDown from writing a result.
        if (!IsCopy()) GTEST_SKIP() << "runs in a copy, from VErrDisplayLogs";
        char path[260];
        ASSERT_NE(VOs::GetExecutablePath(path, sizeof(path)), 0u);
        executable_ = path;
        folder_ = fs::path(executable_).parent_path();
        // Nobody is there to press a button in the copy: unattended, a box answers itself with its
        // default button.
        VOs::SetUnattended(true);
        Note("started");
    }
    void TearDown() override {
        // Reached only if the process survives the test body. A copy that was terminated leaves
        // "started" as its last line, which tells that outcome from both "passed" and "failed".
        if (!executable_.empty()) Note(HasFailure() ? "failed" : "passed");
    }
    // A line of the result file that the starting test reads.
    void Note(const std::string& line) const {
        // The stream is a temporary, so each line is flushed and closed before the next step and
        // survives a process that ends abruptly. Append mode keeps the earlier lines, and binary
        // mode keeps "\n" a single byte for the exact comparison in the starting test.
        std::ofstream(folder_ / "result.txt", std::ios::app | std::ios::binary) << line << "\n";
    }
    static std::string LastLog() {
        char path[260] = "";
        if (!VErr::GetLastLogFile(path, sizeof(path))) return "";
        return path;
    }
    // The message text of a log: after the header, up to the report body.
    static std::string MessageOf(const std::string& log) {
        // The header ends with the first line of 78 dashes closed by CR LF, and the next run of 78
        // dashes opens the body. What lies between is returned untouched, including the blank line
        // at its start. The two "<no ...>" results can't equal an expected message, so a malformed
        // log fails the comparison.
        const std::string line = std::string(78, '-') + "\r\n";
        size_t start = log.find(line);
        if (start == std::string::npos) return "<no header>";
        start += line.size();
        size_t end = log.find(std::string(78, '-'), start);
        if (end == std::string::npos) return "<no body>";
        return log.substr(start, end - start);
    }
    std::string executable_;
    fs::path folder_;
};

// Answering 0 settles the error: no older handler is asked and no box is shown, so a recoverable
// error goes on and DisplayError returns 1.
int Keep(uint32_t, const char*, const char*, int32_t, const char*) {
    return 0;
}

TEST_F(VErrDisplayChild, MessageTexts) {
    ASSERT_TRUE(VErr::AddHandler(Keep));
    struct Case {
        uint32_t code;
        const char* location;
        int32_t line;
        const char* extra;
        std::string errorText;
        std::string shown;  // the location's line and what follows it
    };
    // The line number selects the label. A positive one gives File and Line, -1 Function, -2
    // Object, -3 Handle, -4 File without a line and -5 Exception; a null location with 0 gives no
    // label. Code 0x85100000 also puts its extra text under Expr. A code without a text of its own
    // is numbered by its low part, so 0x85100086 shows as #134 (0x86). Of the raw type names here,
    // the ".?AU" ones gain a short name, while ".?AVIOUnit@@" is shown as it stands.
    const std::vector<Case> cases = {
        {0x8510007A, "alloc.cpp", 42, "extra",
         "Attempt to free a memory block which is not currently allocated.\r\n",
         "File:\talloc.cpp\nLine:\t42\n\nextra\n\n"},
        {0x85100086, ".?AUFILEREC@VFile@Vexil@@", -2, nullptr, "ERROR #134 (0x85100086) Fatal Condition",
         "Object:\tFILEREC (.?AUFILEREC@VFile@Vexil@@)\n\n\n\n"},
        {0x8510007F, ".?AUHVLOG__@@", -3, nullptr, "A resource handle was obtained but never released.\r\n",
         "Handle:\tHVLOG (.?AUHVLOG__@@)\n\n\n\n"},
        {0x8510007F, "HVFILE (a.txt)", -3, nullptr, "A resource handle was obtained but never released.\r\n",
         "Handle:\tHVFILE (a.txt)\n\n\n\n"},
        {0x8510007E, ".?AVIOUnit@@", -2, nullptr, "A block of memory was allocated but never freed.\r\n",
         "Object:\t.?AVIOUnit@@\n\n\n\n"},
        {0x8510007C, "operator delete", -1, nullptr, "Attempt to free an invalid memory block.\r\n",
         "Function:\toperator delete\n\n\n\n"},
        {0x85100083, "data.tvx", -4, "sector 3", "The file data is corrupt.\r\n",
         "File:\tdata.tvx\n\nsector 3\n\n"},
        {0x85100084, "0xC0000005 (ACCESS_VIOLATION) at 001B:00401000", -5, "detail", "FATAL ERROR!\r\n",
         "Exception:\t0xC0000005 (ACCESS_VIOLATION) at 001B:00401000\n\ndetail\n\n"},
        {0x85100000, "check.cpp", 7, "size > 0", "ASSERTION!\r\n",
         "File:\tcheck.cpp\nLine:\t7\nExpr:\tsize > 0\n\n"},
        {0x8510007B, nullptr, 0, nullptr,
         "This memory block has been corrupted by an out-of-bounds memory write.\r\n", "\n\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VErr::DisplayError(c.code, c.location, c.line, c.extra, true, 5), 1);
        std::string log = LastLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(fs::path(log).parent_path(), folder_ / "Errors");
        // The parts are joined with the bare LFs of the display texts and converted as a whole,
        // because the log holds CR LF throughout. The leading CR LF is the blank line under the
        // header.
        std::string expected = "\r\n" + CrLf("This application has encountered a critical error:\n\n" +
                                             c.errorText + "\nProgram:\t" + executable_ + "\n" + c.shown);
        EXPECT_EQ(MessageOf(Text(log)), expected) << c.code << " " << (c.location ? c.location : "");
    }
    // Each part is cut to what is left of the 2048 bytes.
    std::string longExtra(3000, 'z');
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "f", 1, longExtra.c_str(), true, 5), 1);
    // The limit applies before the LFs are converted and includes the terminating zero, so head
    // and extra share 2047 characters. With a 40-character executable path, head has 186, which
    // leaves 1861 of the 3000 z's. The CRs added by CrLf and the final CR LF come on top.
    std::string head = "This application has encountered a critical error:\n\n" + cases[0].errorText +
                       "\nProgram:\t" + executable_ + "\nFile:\tf\nLine:\t1\n\n";
    EXPECT_EQ(MessageOf(Text(LastLog())),
              "\r\n" + CrLf(head) + std::string(2047 - head.size(), 'z') + "\r\n");
}

// Relies on the starting test having put a plain file named "Errors" in the folder, which blocks
// creating the directory. The log must then land beside the executable.
TEST_F(VErrDisplayChild, ErrorsFolderCannotBeMade) {
    ASSERT_TRUE(VErr::AddHandler(Keep));
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "a.cpp", 1, nullptr, true, 5), 1);
    EXPECT_EQ(fs::path(LastLog()).parent_path(), folder_);
}

TEST_F(VErrDisplayChild, NoLogFilesWithOption7) {
    // A fresh process has no last log yet, so the same empty answer after the display shows that
    // none was written.
    EXPECT_EQ(LastLog(), "");
    ASSERT_TRUE(VSettings::Set(VSettings::kNoErrorLogFiles, 1));
    ASSERT_TRUE(VErr::AddHandler(Keep));
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "a.cpp", 1, nullptr, true, 5), 1);
    EXPECT_EQ(LastLog(), "");
}

TEST_F(VErrDisplayChild, TerminatesAfterTheLog) {
    // No handler: the box answers OK, its only button.
    VErr::DisplayError(0x8510007B, "heap.cpp", 9, nullptr, false, 9);
    // Must not be reached. If DisplayError returned, this extra line would break the starting
    // test's comparison with "started\n" alone.
    Note("went on");
}

TEST_F(VErrDisplayChild, PendingExceptionMakesACrashLog) {
    ASSERT_TRUE(VErr::AddHandler(Keep));
    VOs::ExceptionRecord record = {VOs::kExceptionAccessViolation, 0x401000, 2, {0, 0}};
    VOs::ExceptionPointers exception = {&record, nullptr, nullptr};
    ASSERT_TRUE(VErr::Internal::SetPendingException(exception));
    // Only one is pending at a time.
    VOs::ExceptionRecord other = record;
    // The refused call leaves the first exception pending, and the display below then uses that
    // one for its "Crash" log.
    EXPECT_FALSE(VErr::Internal::SetPendingException({&other, nullptr, nullptr}));
    EXPECT_EQ(VErr::DisplayError(0x85100084, "0xC0000005 (ACCESS_VIOLATION)", -5, nullptr, true, 5), 1);
    std::string log = LastLog();
    EXPECT_TRUE(std::regex_match(fs::path(log).filename().string(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d Crash\\.txt")))
        << log;
    // The display took it.
    EXPECT_FALSE(VErr::Internal::TakePendingException(&exception));
    // With the exception used up, the next error in the same process is logged as an ordinary
    // "Error" again.
    EXPECT_EQ(VErr::DisplayError(0x8510007A, "a.cpp", 1, nullptr, true, 5), 1);
    EXPECT_TRUE(std::regex_match(fs::path(LastLog()).filename().string(), std::regex(".* Error\\.txt")));
}

TEST_F(VErrDisplayChild, OncePerLocationLogsEachLocationOnce) {
    ASSERT_TRUE(VSettings::Set(VSettings::kDisplayOncePerLocation, 1));
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    std::string first = LastLog();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(fs::remove(first));
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 10, nullptr, false, 5), 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(VErr::DisplayError(0x8510007E, "leak.cpp", 11, nullptr, false, 5), 1);
    EXPECT_TRUE(fs::exists(LastLog()));
}

// ---- The part that starts the copy ---------------------------------------------------

class VErrDisplayLogs : public testing::Test {
  protected:
    void SetUp() override {
        if (IsCopy()) GTEST_SKIP() << "a copy starts no copies";
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep the folders of different tests and of simultaneous
        // runs apart. A leftover from an earlier process with the same id is removed before use.
        folder_ = fs::temp_directory_path() / ("vexil-display-" + std::string(info->name()) + "-" +
                                               std::to_string(VOs::CurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        char path[260];
        ASSERT_NE(VOs::GetExecutablePath(path, sizeof(path)), 0u);
        copy_ = folder_ / fs::path(path).filename();
        fs::copy_file(path, copy_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The folder is empty when SetUp skipped, and a failed cleanup is ignored so that it can't
        // turn a finished test into an error.
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    // Runs VErrDisplayChild.<name> in the copy; the lines it noted.
    std::string Run(const std::string& name) {
        // putenv may keep the pointer itself in the environment instead of copying the text, so
        // both strings are static and outlive the call. The copy inherits the switch when it is
        // started, and it is cleared right after, before any return, so that this process doesn't
        // take itself for a copy.
        static char childSwitch[] = "VEXIL_DISPLAY_CHILD=1";
        putenv(childSwitch);
        // The quotes keep a path with spaces together as one argument, and the filter limits the
        // copy to the one named test.
        std::string command = "\"" + copy_.string() + "\" --gtest_filter=VErrDisplayChild." + name;
        VOs::ProcessHandle process = nullptr;
        bool started = VOs::ProcessStart(command.data(), folder_.string().c_str(), &process);
        static char noSwitch[] = "VEXIL_DISPLAY_CHILD=";
        putenv(noSwitch);
        EXPECT_TRUE(started) << VOs::GetLastError();
        if (!started) return "";
        EXPECT_TRUE(VOs::ProcessWait(process, 60000));
        VOs::ProcessClose(process);
        return Text(folder_ / "result.txt");
    }
    fs::path folder_;
    fs::path copy_;
};

TEST_F(VErrDisplayLogs, MessageTextsInLogsBesideTheExecutable) {
    EXPECT_EQ(Run("MessageTexts"), "started\npassed\n");
    EXPECT_TRUE(fs::is_directory(folder_ / "Errors"));
}

TEST_F(VErrDisplayLogs, ExecutableFolderWhenErrorsIsAFile) {
    // The file takes the name the log folder would need; the check after the run shows that the
    // copy neither replaced nor altered it.
    test_shell::WriteAll(folder_ / "Errors", {'x'});
    EXPECT_EQ(Run("ErrorsFolderCannotBeMade"), "started\npassed\n");
    EXPECT_EQ(Text(folder_ / "Errors"), "x");
}

TEST_F(VErrDisplayLogs, NoLogFilesWithOption7) {
    EXPECT_EQ(Run("NoLogFilesWithOption7"), "started\npassed\n");
    EXPECT_FALSE(fs::exists(folder_ / "Errors"));
}

TEST_F(VErrDisplayLogs, TerminateAnswerEndsTheProcessAfterTheLog) {
    // No "passed" line: the process ended inside DisplayError, before the test body or TearDown
    // could note anything more.
    EXPECT_EQ(Run("TerminatesAfterTheLog"), "started\n");
    std::vector<fs::path> logs = FilesIn(folder_ / "Errors");
    ASSERT_GE(logs.size(), 1u);
    bool found = false;
    for (const fs::path& log : logs) {
        // Files with other extensions may lie beside the logs and are not checked. The found flag
        // makes sure that at least one .txt file was.
        if (log.extension() != ".txt") continue;
        found = true;
        EXPECT_TRUE(
            std::regex_match(log.filename().string(),
                             std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d Error\\.txt")));
        EXPECT_NE(Text(log).find("File:\theap.cpp\r\nLine:\t9\r\n"), std::string::npos);
    }
    EXPECT_TRUE(found);
}

TEST_F(VErrDisplayLogs, CrashAndOncePerLocation) {
    EXPECT_EQ(Run("PendingExceptionMakesACrashLog"), "started\npassed\n");
    // The copy appends to this file and both runs share the folder, so without the removal the
    // second Run would return the lines of both.
    fs::remove(folder_ / "result.txt");
    EXPECT_EQ(Run("OncePerLocationLogsEachLocationOnce"), "started\npassed\n");
}

}  // namespace
