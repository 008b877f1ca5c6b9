// The crash handler in a process of its own: a program that installs it and writes through a
// null pointer leaves a crash log (and a minidump where the system writes them) beside itself,
// and one whose display crashes too leaves "Errors\exception-failed.txt" in its folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

// Width of a printed address in hex digits. The tests cut addresses out of report lines by this
// width, so it has to come from the report writer's own constant.
constexpr int kDigits = VErr::Internal::kAddressDigits;

// Binary mode keeps each "\r\n" as written, which Lines and the exact comparisons rely on. A file
// that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits at "\r\n" and drops the ends. Text after the last "\r\n" is not returned: "a\r\nb\r\nc"
// gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Index of the first line at or after from that contains part, or lines.size() when there is none.
// So "found" is written as EXPECT_LT against the size, and "absent" as EXPECT_EQ.
size_t Find(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(part) != std::string::npos) return i;
    }
    return lines.size();
}

class VErrCrash : public testing::Test {
  protected:
    void SetUp() override {
        // The test's name and the process id keep tests that run at the same time out of each
        // other's folders.
        folder_ =
            fs::temp_directory_path() /
            ("vexil-crash-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(VOs::CurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The child runs from a copy, so that what it leaves beside itself lands in the test's
        // folder. The copy keeps its file name, which the manual trace is searched for.
        child_ = folder_ / fs::path(VEXIL_CRASH_CHILD).filename();
        fs::copy_file(VEXIL_CRASH_CHILD, child_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Runs the child with the argument in the test's folder until it ends.
    void Run(const char* argument) {
        // The quotes keep a folder with spaces in its path one argument.
        std::string commandLine = "\"" + child_.string() + "\" " + argument;
        VOs::ProcessHandle process = nullptr;
        ASSERT_TRUE(VOs::ProcessStart(commandLine.data(), folder_.string().c_str(), &process))
            << VOs::GetLastError();
        bool ended = VOs::ProcessWait(process, 60000);
        // Closed before the assertion, so that the handle is released even when the wait fails.
        VOs::ProcessClose(process);
        ASSERT_TRUE(ended);
    }
    // The files under Errors\ whose names end in suffix.
    std::vector<fs::path> Logs(const std::string& suffix) const {
        std::vector<fs::path> found;
        // With an error code, a missing Errors folder gives an empty list instead of an exception.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder_ / "Errors", ignored)) {
            std::string name = entry.path().filename().string();
            // The length check comes first: for a shorter name the subtraction would wrap round
            // and compare would throw.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(entry.path());
        }
        return found;
    }

    fs::path folder_;
    fs::path child_;
};

TEST_F(VErrCrash, ACrashLeavesACrashLogWithRegistersAndATraceNamingTheFunction) {
    ASSERT_NO_FATAL_FAILURE(Run("write"));
    std::vector<fs::path> logs = Logs(" Crash.txt");
    ASSERT_EQ(logs.size(), 1u);
    std::vector<std::string> lines = Lines(Read(logs[0]));
    ASSERT_GT(lines.size(), 60u);

    // The display's message: the exception and what it did.
    size_t exception = Find(lines, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ");
    ASSERT_LT(exception, lines.size());
    // The line ends with the faulting address, so its last kDigits characters are the address that
    // the rest of the report must repeat.
    std::string address = lines[exception].substr(lines[exception].size() - kDigits);
    // The child writes through a null pointer, so the referenced address is all zeros at full
    // width.
    EXPECT_LT(Find(lines, "The instruction at \"0x" + address + "\" referenced memory at \"0x" +
                              std::string(kDigits, '0') + "\"."),
              lines.size());
    EXPECT_LT(Find(lines, "The memory could not be \"written\"."), lines.size());

    // The registers, the code at the faulting instruction, and both traces starting there.
    size_t registers = Find(lines, " Registers");
    ASSERT_LT(registers, lines.size());
    EXPECT_EQ(lines[registers].substr(0, 4), "    ") << lines[registers];
    EXPECT_LT(Find(lines, "Code: 16 bytes starting at (", registers), lines.size());
    EXPECT_LT(Find(lines, "=" + address + "  ", registers), lines.size()) << "the instruction pointer";
    size_t manual = Find(lines, "    Stack Trace (Manual)");
    // Five lines from the heading to the first frame. The check also fails when the heading is
    // missing, since manual is then lines.size().
    ASSERT_LT(manual + 5, lines.size());
    EXPECT_EQ(lines[manual + 5].substr(0, kDigits), address);
    EXPECT_NE(lines[manual + 5].find(child_.filename().string()), std::string::npos) << lines[manual + 5];
    // The search text stops before the library's name, which depends on the system.
    size_t trace = Find(lines, "    Stack Trace (Using ");
    ASSERT_LT(trace + 3, lines.size());
    EXPECT_EQ(lines[trace + 3].substr(0, kDigits), address);
    EXPECT_NE(lines[trace + 3].find("CrashChildWriteThroughNull"), std::string::npos) << lines[trace + 3];
    EXPECT_LT(Find(lines, "    Loaded Modules", trace), lines.size());
    EXPECT_LT(Find(lines, "Stack: 1024 bytes starting at (", trace), lines.size());

    // A minidump beside it where the system writes them.
    std::vector<fs::path> dumps = Logs(" Crash.dmp");
    if (VErr::DebugLibraryCanWriteMinidumps()) {
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_GT(fs::file_size(dumps[0]), 1024u);
    } else {
        EXPECT_TRUE(dumps.empty());
    }
}

TEST_F(VErrCrash, EachKindOfFaultIsNamedAsTheSystemNamesIt) {
    struct Case {
        const char* mode;
        const char* exception;
    } cases[] = {
        {"divide", "Exception:\t0xC0000094 (INT_DIVIDE_BY_ZERO) at "},
        {"trap", "Exception:\t0xC000001D (ILLEGAL_INSTRUCTION) at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Removes the log of the previous case, so that exactly one is expected each time.
        fs::remove_all(folder_ / "Errors");
        ASSERT_NO_FATAL_FAILURE(Run(c.mode));
        std::vector<fs::path> logs = Logs(" Crash.txt");
        ASSERT_EQ(logs.size(), 1u);
        std::vector<std::string> lines = Lines(Read(logs[0]));
        EXPECT_LT(Find(lines, c.exception), lines.size());
        // Only an access violation has the detail of what was accessed.
        EXPECT_EQ(Find(lines, "referenced memory"), lines.size());
        EXPECT_LT(Find(lines, " Registers"), lines.size());
    }
}

TEST_F(VErrCrash, ADisplayThatCrashesLeavesExceptionFailed) {
    fs::create_directories(folder_ / "Errors");
    ASSERT_NO_FATAL_FAILURE(Run("display-dies"));
    std::string text = Read(folder_ / "Errors" / "exception-failed.txt");
    std::string head = "Exception handler died\r\nOriginal exception:\r\n0xC0000005 (ACCESS_VIOLATION) at ";
    // The comparison stops before the address, which is not known beforehand.
    ASSERT_EQ(text.substr(0, head.size()), head);
    size_t detail = text.find("\r\nThe instruction at \"0x");
    ASSERT_NE(detail, std::string::npos);
    const std::string tail = "The memory could not be \"written\".";
    // Without this, a text shorter than tail would make the subtraction below wrap round and
    // substr throw.
    ASSERT_GE(text.size(), tail.size());
    // The file ends with this sentence and no line end, so the whole text is compared here; Lines
    // would drop it.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
