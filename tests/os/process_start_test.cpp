#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/time.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test with a copy of the child program in "My Game" named "child" (plus
// the built program's extension, ".exe" on Windows).
class OsProcessStart : public testing::Test {
  protected:
    void SetUp() override {
        auto name = std::string("vexil-os-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "My Game");
        child_ = dir_ / "My Game" / ("child" + fs::path(VEXIL_PROCESS_CHILD).extension().string());
        fs::copy_file(VEXIL_PROCESS_CHILD, child_);
        out_ = (dir_ / "My Game" / "out.txt").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The library's form of a path below the folder: backslashes.
    std::string Path(const std::string& relative) const { return dir_.string() + "\\" + relative; }
    // The child's options that make it write its report into out_.
    std::string Write() const { return " --write \"" + out_ + "\""; }

    // Starts the command line, waits for its end and returns the child's report, one entry a
    // line; empty when it did not start or end.
    std::vector<std::string> Run(std::string commandLine, const char* folder) {
        VOs::ProcessHandle process = nullptr;
        if (!VOs::ProcessStart(commandLine.data(), folder, &process)) {
            ADD_FAILURE() << "cannot start " << commandLine << ": " << VOs::GetLastError();
            return {};
        }
        bool ended = VOs::ProcessWait(process, 20000);
        VOs::ProcessClose(process);
        if (!ended) {
            ADD_FAILURE() << commandLine << " did not end";
            return {};
        }
        return Report();
    }
    std::vector<std::string> Report() const {
        std::vector<std::string> lines;
        std::ifstream file(out_, std::ios::binary);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // Fails with the error, and leaves no handle.
    static void ExpectFailure(std::string commandLine, const char* folder, uint32_t error) {
        VOs::ProcessHandle process = reinterpret_cast<VOs::ProcessHandle>(&commandLine);
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::ProcessStart(commandLine.data(), folder, &process)) << commandLine;
        EXPECT_EQ(VOs::GetLastError(), error) << commandLine;
        EXPECT_EQ(process, nullptr);
    }

    fs::path dir_;
    fs::path child_;
    std::string out_;
};

// The report: current folder, PATH, then argv.
constexpr size_t kArgv = 2;

bool SameFolder(const std::string& reported, const fs::path& expected) {
    std::error_code ignored;
    return fs::equivalent(reported, expected, ignored);
}

// The runner's command line: the game folder, whose name holds a space, joined with the
// script's text. The name has no extension, so Windows adds ".exe".
TEST_F(OsProcessStart, UnquotedPathThroughAFolderWithASpace) {
    auto lines = Run(Path("My Game\\child") + Write() + " a b", Path("My Game").c_str());
    ASSERT_GE(lines.size(), kArgv + 5);
    EXPECT_TRUE(SameFolder(lines[0], dir_ / "My Game")) << lines[0];
    const char* path = std::getenv("PATH");
    EXPECT_EQ(lines[1], path != nullptr ? path : "");  // the caller's environment
    // Only the arguments' tail: Windows hands the line over as it is, and the program's run
    // time splits its own name at the blank (Wine quotes the name first; POSIX argv[0] is the
    // name as found, tests/os/posix).
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"--write", out_, "a", "b"}));
}

// The shortest prefix that names a file wins, even when a longer one was meant: the reason
// why such command lines are better quoted.
TEST_F(OsProcessStart, ShortestPrefixThatNamesAFileWins) {
    fs::copy_file(child_, dir_ / ("My" + child_.extension().string()));
    auto lines = Run(Path("My Game\\child") + Write(), dir_.string().c_str());
    ASSERT_EQ(lines.size(), kArgv + 4);
    EXPECT_EQ(lines[kArgv], (dir_ / "My").string());
    EXPECT_EQ(lines[kArgv + 1], "Game\\child");
}

TEST_F(OsProcessStart, ArgumentsAreSplitByTheWindowsRules) {
    struct Case {
        const char* arguments;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"a b", {"a", "b"}},
        {"  a \t\tb \t ", {"a", "b"}},
        {"\"c d\" e", {"c d", "e"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {R"(a\\\"b)", {R"(a\"b)"}},              // 2n+1 backslashes: n and a literal quote
        {R"(e\\"f g")", {R"(e\f g)"}},           // 2n backslashes: n, and the quote groups
        {R"("a\\" b)", {R"(a\)", "b"}},          // ... also a closing one
        {R"(h\i\\ j\)", {R"(h\i\\)", R"(j\)"}},  // backslashes before no quote stay
        {R"(\"a\")", {R"("a")"}},
        {R"("x""y")", {R"(x"y)"}},  // "" inside quotes: a literal quote
        {R"("a""b""c" d)", {R"(a"b"c)", "d"}},
        {R"("""")", {R"(")"}},
        {R"(z""w)", {"zw"}},  // outside quotes "" opens and closes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(out_);
        auto lines = Run("\"" + child_.string() + "\"" + Write() + " " + c.arguments, nullptr);
        ASSERT_GE(lines.size(), kArgv + 3);
        EXPECT_EQ(lines[kArgv], child_.string());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + kArgv + 3, lines.end()), c.argv);
    }
}

// What a Windows program's run time takes as its name ends at a blank, so text glued to the
// closing quote is no argument.
TEST_F(OsProcessStart, TextGluedToTheClosingQuoteIsNoArgument) {
    auto lines = Run("\"" + child_.string() + "\"x" + Write(), nullptr);
    ASSERT_EQ(lines.size(), kArgv + 3);
    EXPECT_EQ(lines[kArgv + 1], "--write");
}

TEST_F(OsProcessStart, CurrentFolder) {
    // Null: the caller's.
    auto lines = Run("\"" + child_.string() + "\"" + Write(), nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(SameFolder(lines[0], fs::current_path())) << lines[0];

    // A relative program is found from the caller's folder, not from the child's.
    fs::path caller = fs::current_path();
    fs::current_path(dir_);
    fs::remove(out_);
    lines = Run("\"My Game\\child\"" + Write(), Path("My Game").c_str());
    fs::current_path(caller);
    ASSERT_EQ(lines.size(), kArgv + 3);
    EXPECT_TRUE(SameFolder(lines[0], dir_ / "My Game")) << lines[0];
}

TEST_F(OsProcessStart, Failures) {
    fs::create_directories(dir_ / "Folder");
    std::ofstream(dir_ / "file.txt") << "text\n";
    std::ofstream(dir_ / "bad.exe") << "not a program\n";
    // Executable, so that the system reads it and finds no program in it.
    fs::permissions(dir_ / "bad.exe", fs::perms::owner_exec, fs::perm_options::add);

    ExpectFailure(Path("nothing here.exe -x"), nullptr, VOs::kErrorFileNotFound);
    ExpectFailure("\"" + Path("nothing.exe") + "\" -x", nullptr, VOs::kErrorFileNotFound);
    ExpectFailure("\"" + Path("My Game\\child") + " -x", nullptr, VOs::kErrorFileNotFound);  // unclosed
    ExpectFailure("", nullptr, VOs::kErrorFileNotFound);
    ExpectFailure(Path("Folder"), nullptr, VOs::kErrorFileNotFound);  // a folder is no program
    ExpectFailure(Path("My Game\\child"), Path("missing").c_str(), VOs::kErrorDirectory);
    ExpectFailure(Path("My Game\\child"), Path("file.txt").c_str(), VOs::kErrorDirectory);
    // The program is looked for first.
    ExpectFailure(Path("nothing.exe"), Path("missing").c_str(), VOs::kErrorFileNotFound);
    ExpectFailure(Path("bad.exe"), nullptr, VOs::kErrorBadExeFormat);
    ExpectFailure(Path("bad"), nullptr, VOs::kErrorBadExeFormat);  // found with ".exe" added

    VOs::ProcessHandle process = nullptr;
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::ProcessStart(nullptr, nullptr, &process));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    std::string line = child_.string();
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::ProcessStart(line.data(), nullptr, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::ProcessWait(nullptr, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    VOs::ProcessClose(nullptr);
}

TEST_F(OsProcessStart, WaitTimesOutWhileTheProgramRunsAndSucceedsOnceItEnded) {
    std::string line = "\"" + child_.string() + "\" --sleep 1500" + Write();
    VOs::ProcessHandle process = nullptr;
    ASSERT_TRUE(VOs::ProcessStart(line.data(), nullptr, &process));
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::ProcessWait(process, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorWaitTimeout);
    EXPECT_FALSE(VOs::ProcessWait(process, 200));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorWaitTimeout);
    EXPECT_TRUE(Report().empty());
    EXPECT_TRUE(VOs::ProcessWait(process, 20000));
    EXPECT_FALSE(Report().empty());             // it ran to its end
    EXPECT_TRUE(VOs::ProcessWait(process, 0));  // and stays ended
    VOs::ProcessClose(process);

    line = "\"" + child_.string() + "\"";
    ASSERT_TRUE(VOs::ProcessStart(line.data(), nullptr, &process));
    EXPECT_TRUE(VOs::ProcessWait(process, 0xFFFFFFFF));
    VOs::ProcessClose(process);
}

TEST_F(OsProcessStart, ClosingLeavesTheProgramRunning) {
    std::string line = "\"" + child_.string() + "\" --sleep 500" + Write();
    VOs::ProcessHandle process = nullptr;
    ASSERT_TRUE(VOs::ProcessStart(line.data(), nullptr, &process));
    VOs::ProcessClose(process);
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < kArgv + 5; ++i) {
        VOs::Sleep(50);
        lines = Report();
    }
    EXPECT_EQ(lines.size(), kArgv + 5);  // it woke up and wrote its report
}

}  // namespace
