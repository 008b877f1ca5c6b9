// VErr's error log files, for an executable in a folder of the test's own: their names and
// folder, replacement within one second, and what WriteErrorLog and WriteTextCrLf write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/shell.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

// One fixed time serves every test, so names and header lines can be compared exactly. It is 23
// June 2016, 14:05:09.250: file names show it on the 24-hour clock as "2016-06-23 14.05.09", the
// header on the 12-hour clock as "2:05:09.250 PM". The third value, 4, is the day of the week and
// appears in neither.
const VOs::LocalTime kJune23 = {2016, 6, 4, 23, 14, 5, 9, 250};

std::string Text(const fs::path& path) {
    std::vector<uint8_t> data = test_shell::ReadAll(path);
    return std::string(data.begin(), data.end());
}

class VErrErrorLog : public testing::Test {
  protected:
    // The test's name and the process id keep parallel runs apart, and whatever an earlier process
    // with the same id left behind is removed first. Tool.exe itself is never created; only its
    // folder matters.
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / ("vexil-errorlog-" + std::string(info->name()) + "-" +
                                               std::to_string(VOs::CurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        executable_ = (folder_ / "Tool.exe").string();
    }
    // The callback and the report name live in VErr, not in the fixture, so they would carry over
    // into later tests. The removal takes an error code because a failure here must not throw.
    void TearDown() override {
        VErr::SetExtraTextCallback(nullptr);
        VErr::SetReportName("");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Creates a log of kind at the fixed time, writes text into it and closes it; its path.
    std::string Create(const char* kind, const char* extension, const std::string& text = "") {
        char path[260] = "";
        VOs::FileHandle file = VErr::Internal::CreateLogFileFor(executable_.c_str(), kind, extension, path,
                                                                sizeof(path), &kJune23);
        // ASSERT_NE would not compile in a function that returns a value, hence the expectation
        // followed by an early return.
        EXPECT_NE(file, nullptr) << VOs::GetLastError();
        if (file == nullptr) return "";
        uint32_t done = 0;
        EXPECT_TRUE(VOs::FileWrite(file, text.data(), static_cast<uint32_t>(text.size()), &done));
        EXPECT_TRUE(VOs::FileClose(file));
        return path;
    }
    fs::path folder_;
    std::string executable_;
};

TEST_F(VErrErrorLog, NamesUnderErrorsBesideTheExecutable) {
    std::string path = Create("Error", "txt", "first");
    EXPECT_EQ(fs::path(path), folder_ / "Errors" / "2016-06-23 14.05.09 Error.txt");
    EXPECT_TRUE(fs::is_directory(folder_ / "Errors"));
    // The folder is there already now; no kind gives " Log".
    EXPECT_EQ(fs::path(Create(nullptr, "dmp")), folder_ / "Errors" / "2016-06-23 14.05.09  Log.dmp");
    // An empty kind acts like a null one. Both blanks stay in the name: the one after the time and
    // the one at the start of " Log".
    EXPECT_EQ(fs::path(Create("", "txt")), folder_ / "Errors" / "2016-06-23 14.05.09  Log.txt");
    // Within the same second a second log replaces the first.
    EXPECT_EQ(Create("Error", "txt", "second"), path);
    // Appending would have left "firstsecond" here.
    EXPECT_EQ(Text(path), "second");
}

TEST_F(VErrErrorLog, ExecutableFolderWhenErrorsCannotBeMade) {
    // A plain file named Errors keeps a folder of that name from being made, so the log falls back
    // to the executable's own folder. The file in the way must keep its content.
    test_shell::WriteAll(folder_ / "Errors", {'x'});
    EXPECT_EQ(fs::path(Create("Crash", "txt", "log")), folder_ / "2016-06-23 14.05.09 Crash.txt");
    EXPECT_EQ(Text(folder_ / "Errors"), "x");
    // A path that would have to be cut names no file.
    std::string deep = (folder_ / std::string(230, 'd') / "Tool.exe").string();
    char path[260] = "unchanged";
    // Even without "Errors" the path is too long for 260 bytes: 230 for the folder's name, 29 for
    // "2016-06-23 14.05.09 Error.txt" and two separators make 261 characters before folder_ is
    // counted.
    EXPECT_EQ(VErr::Internal::CreateLogFileFor(deep.c_str(), "Error", "txt", path, sizeof(path), &kJune23),
              nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    EXPECT_STREQ(path, "unchanged");
}

// What WriteTextCrLf writes for a text, as one file.
std::string CrLf(const fs::path& path, const char* text) {
    // The cases share one path, so the file has to be emptied at each opening.
    VOs::FileHandle file =
        VOs::FileOpen(path.string().c_str(), VOs::kFileWrite, VOs::kShareRead, VOs::kCreateAlways);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return "<no file>";
    EXPECT_TRUE(VErr::WriteTextCrLf(file, text));
    VOs::FileClose(file);
    return Text(path);
}

TEST_F(VErrErrorLog, WriteTextCrLfLineEnds) {
    struct Case {
        const char* text;
        const char* written;
    };
    // The rule behind the table: a CR LF comes first, a lone LF becomes CR LF, an existing CR LF
    // and a lone CR stay as they are, and a closing CR LF is added unless the text already ends
    // with a line end. So "a" and "a\n" would give the same file.
    static const Case kCases[] = {
        {"a\nb", "\r\na\r\nb\r\n"}, {"", "\r\n\r\n"},
        {"x", "\r\nx\r\n"},         {"a\r\nb", "\r\na\r\nb\r\n"},
        {"a\n", "\r\na\r\n"},       {"a\r\n", "\r\na\r\n"},
        {"\n", "\r\n\r\n"},         {"a\n\nb", "\r\na\r\n\r\nb\r\n"},
        {"a\rb", "\r\na\rb\r\n"},
    };
    fs::path path = folder_ / "text.txt";
    for (const Case& c : kCases)
        EXPECT_EQ(CrLf(path, c.text), c.written) << '"' << c.text << '"';
    // Longer than the stack buffer: still one text, every line end doubled.
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "l\n";
    std::string expected = "\r\n";
    for (int i = 0; i < 3000; ++i)
        expected += "l\r\n";
    EXPECT_EQ(CrLf(path, lines.c_str()), expected);
    EXPECT_FALSE(VErr::WriteTextCrLf(nullptr, "a"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

void ExtraText(char* buffer, uint32_t size) {
    // The buffer comes zeroed; this fills all of it, with no terminator of its own.
    bool zeroed = true;
    for (uint32_t i = 0; i < size; ++i)
        zeroed = zeroed && buffer[i] == '\0';
    memset(buffer, 'e', size);
    // The first line reports what the buffer held on entry. The lengths 7 and 6 leave out the
    // terminator, so the 'e' bytes follow directly.
    memcpy(buffer, zeroed ? "zeroed\n" : "dirty\n", zeroed ? 7 : 6);
    // A marker in the last byte: it must not show up in the log, because that place is needed for
    // the terminator.
    buffer[size - 1] = 'E';
}
void NoExtraText(char*, uint32_t) {}

TEST_F(VErrErrorLog, ErrorLogHasHeaderTextAndExtraText) {
    VErr::SetReportName("Daskell test report");
    VErr::SetExtraTextCallback(ExtraText);
    VOs::FileHandle file =
        VErr::Internal::WriteErrorLogFor(executable_.c_str(), "Error", "line 1\nline 2\n", &kJune23);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(VOs::FileClose(file));
    fs::path path = folder_ / "Errors" / "2016-06-23 14.05.09 Error.txt";
    char last[260];
    ASSERT_TRUE(VErr::GetLastLogFile(last, sizeof(last)));
    EXPECT_EQ(fs::path(last), path);
    char small[8];
    // A buffer that is too small still counts as success: 8 bytes take 7 characters and the
    // terminator.
    EXPECT_TRUE(VErr::GetLastLogFile(small, sizeof(small)));
    EXPECT_EQ(std::string(small), std::string(last).substr(0, 7));

    std::string text = Text(path);
    // The header: its first line, the report name and the time, up to the closing line.
    EXPECT_EQ(text.rfind(std::string(78, '=') + "\r\nDaskell test report\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Time:     Jun 23, 2016  2:05:09.250 PM\r\n"), std::string::npos) << text;
    std::string afterHeader = std::string(78, '-') + "\r\n";
    size_t body = text.find(afterHeader);
    ASSERT_NE(body, std::string::npos) << text;
    // The callback gets 5200 bytes. One is lost to the terminator and 7 hold "zeroed\n", which
    // leaves 5192 times 'e'.
    std::string extra = "zeroed\r\n" + std::string(5200 - 1 - 7, 'e');
    EXPECT_EQ(text.substr(body + afterHeader.size()), "\r\nline 1\r\nline 2\r\n\r\n" + extra + "\r\n");

    // An extra text left empty adds nothing.
    VErr::SetExtraTextCallback(NoExtraText);
    VErr::SetReportName("");
    // The same fixed time gives the same name, so this log replaces the one just read.
    file = VErr::Internal::WriteErrorLogFor(executable_.c_str(), "Error", "", &kJune23);
    ASSERT_NE(file, nullptr);
    VOs::FileClose(file);
    text = Text(path);
    EXPECT_EQ(text.rfind(std::string(78, '=') + "\r\nExe:", 0), 0u) << text;
    body = text.find(afterHeader);
    ASSERT_NE(body, std::string::npos) << text;
    EXPECT_EQ(text.substr(body + afterHeader.size()), "\r\n\r\n");
}

TEST_F(VErrErrorLog, NoFileGivesNoHandleAndKeepsTheLastLog) {
    test_shell::WriteAll(folder_ / "Errors", {'x'});
    // A folder with the log's own name blocks the fallback place as well, so neither location can
    // take the file.
    fs::create_directories(folder_ / "2016-06-23 14.05.09 Error.txt");
    char before[260] = "";
    // Earlier tests in this process may or may not have written a log, so the state is recorded
    // and compared instead of assumed.
    int had = VErr::GetLastLogFile(before, sizeof(before));
    EXPECT_EQ(VErr::Internal::WriteErrorLogFor(executable_.c_str(), "Error", "text", &kJune23), nullptr);
    char after[260] = "";
    EXPECT_EQ(VErr::GetLastLogFile(after, sizeof(after)), had);
    EXPECT_STREQ(after, before);
    EXPECT_FALSE(VErr::GetLastLogFile(nullptr, 10));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
