// The log file: the result line, rotation of the older runs, bad old files, failed writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "path_test.h"
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace {

std::string OldRun(int number) {
    return "run " + std::to_string(number) + "\r\nRESULT: Daskell successful\r\n\r\n";
}

// Runs first to last, each separated from the next as the file keeps them.
std::string Runs(int first, int last) {
    std::string text;
    for (int number = first; number <= last; ++number) {
        if (number != first) text += kSeparator;
        text += OldRun(number);
    }
    return text;
}

TEST_F(LogTest, ResultLines) {
    struct Case {
        bool warning;
        bool failed;
        const char* result;
    };
    const Case cases[] = {
        {false, false, "RESULT: Daskell successful\r\n\r\n"},
        {true, false, "RESULT: Daskell succeeded with warnings noted above\r\n\r\n"},
        {false, true, "RESULT: Daskell failed\r\n\r\n"},
        {true, true, "RESULT: Daskell failed\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(File("velquin.log"));
        LogWriteHeader();
        LogPrintf("Found installed game at %s\n", dir_.string().c_str());
        LogSetClean();
        if (c.warning) LogAppend("WARNING: something\n\n");
        std::string expected = Text() + c.result;
        LogFinish(c.failed);
        EXPECT_EQ(Read(File("velquin.log")), expected);
        // The run is over: the text is gone and the flag set for the next one.
        EXPECT_EQ(Text(), "");
        EXPECT_TRUE(LogIsClean());
    }
}

TEST_F(LogTest, FinishDeletesTheOldProgramsLog) {
    Write(File("daskell.log"), "from an older version\r\n");
    LogAppend("x\n");
    LogFinish(false);
    EXPECT_FALSE(std::filesystem::exists(File("daskell.log")));
    EXPECT_TRUE(std::filesystem::exists(File("velquin.log")));
    EXPECT_FALSE(std::filesystem::exists(File("velquin.log.new")));
}

// The newest run first, then at most nine older ones.
TEST_F(LogTest, RotationKeepsNineOlderRuns) {
    const std::string current = "new run\r\nRESULT: Daskell succeeded with warnings noted above\r\n\r\n";
    struct Case {
        int olderRuns;  // -1: no file at all
        std::string expected;
    };
    const Case cases[] = {
        {-1, current},
        {1, current + kSeparator + Runs(1, 1)},
        {9, current + kSeparator + Runs(1, 9)},
        {12, current + kSeparator + Runs(1, 9)},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(File("velquin.log"));
        if (c.olderRuns >= 0) Write(File("velquin.log"), Runs(1, c.olderRuns));
        LogAppend("new run\n");
        LogFinish(false);
        EXPECT_EQ(Read(File("velquin.log")), c.expected) << c.olderRuns << " older runs";
    }
    // Run after run the file stays at ten.
    for (int i = 0; i < 3; ++i) {
        LogAppend("again\n");
        LogFinish(false);
    }
    std::string text = Read(File("velquin.log"));
    size_t separators = 0;
    for (size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator, at + 1)) {
        ++separators;
    }
    EXPECT_EQ(separators, 9u);
    EXPECT_EQ(text.substr(text.size() - OldRun(6).size()), OldRun(6));
}

// How much of an older file is kept: up to the ninth separator, never '=' at the end.
TEST_F(LogTest, KeptPartOfTheOlderText) {
    struct Case {
        const char* what;
        std::string old;
        std::string kept;
    };
    const Case cases[] = {
        {"empty file", "", ""},
        {"no separator", "one run\r\nno end", "one run\r\nno end"},
        {"trailing '='", "abc\r\n=====", "abc\r\n"},
        {"59 '=' are no separator", std::string("a").append(59, '=') + "b",
         std::string("a").append(59, '=') + "b"},
        {"a long '=' run counts once", Runs(1, 8) + std::string(200, '=') + "x",
         Runs(1, 8) + std::string(200, '=') + "x"},
        {"only '='", std::string(600, '='), ""},
        {"ten runs", Runs(1, 10), Runs(1, 9)},
        {"zero bytes inside", std::string("a\0b\0", 4) + kSeparator + std::string("\0c", 2),
         std::string("a\0b\0", 4) + kSeparator + std::string("\0c", 2)},
    };
    const std::string path = File("velquin.log").string();
    for (const Case& c : cases) {
        Write(path, c.old);
        LogReset();
        LogAppend("new\n");
        ASSERT_EQ(LogReadOlder(path.c_str()), 1) << c.what;
        ASSERT_EQ(LogWriteFile(path.c_str()), 1) << c.what;
        EXPECT_EQ(Read(path), "new\r\n" + kSeparator + c.kept) << c.what;
    }
    // A missing file is no older text: no separator follows the run.
    std::filesystem::remove(path);
    LogReset();
    LogAppend("alone\n");
    EXPECT_EQ(LogReadOlder(path.c_str()), 0);
    ASSERT_EQ(LogWriteFile(path.c_str()), 1);
    EXPECT_EQ(Read(path), "alone\r\n");
}

// A huge or binary file in the log's place is read only as far as the limit, bytes intact.
TEST_F(LogTest, HugeBinaryOldLogIsReadWithinBounds) {
    std::string old(kLogOlderReadLimit + (1u << 20), '\0');
    for (size_t i = 0; i < old.size(); ++i) {
        char byte = static_cast<char>((i * 7 + i / 4099) & 0xFF);
        old[i] = byte == '=' ? '\0' : byte;
    }
    old[kLogOlderReadLimit - 1] = 'z';
    Write(File("velquin.log"), old);
    LogAppend("after a binary file\n");
    LogFinish(false);
    std::string text = Read(File("velquin.log"));
    const std::string current =
        "after a binary file\r\nRESULT: Daskell succeeded with warnings noted above\r\n\r\n";
    ASSERT_EQ(text.size(), current.size() + kSeparator.size() + kLogOlderReadLimit);
    EXPECT_EQ(text.substr(0, current.size() + kSeparator.size()), current + kSeparator);
    EXPECT_TRUE(text.compare(current.size() + kSeparator.size(), kLogOlderReadLimit, old, 0,
                             kLogOlderReadLimit) == 0);

    // The next run keeps the file bounded.
    LogAppend("next\n");
    LogFinish(false);
    EXPECT_LE(std::filesystem::file_size(File("velquin.log")), kLogOlderReadLimit + 200u);
}

// A write that cannot be done leaves the existing file, with all its runs, as it was.
TEST_F(LogTest, FailedWriteKeepsTheOldFile) {
    const std::string old = Runs(1, 4);
    Write(File("velquin.log"), old);
    // The new file cannot be created: a folder stands where it would be written.
    std::filesystem::create_directory(File("velquin.log.new"));
    LogAppend("this run\n");
    LogFinish(true);
    EXPECT_EQ(Read(File("velquin.log")), old);
    EXPECT_TRUE(std::filesystem::is_directory(File("velquin.log.new")));

    // A folder in the log's place cannot be replaced; the temporary file does not stay.
    std::filesystem::remove(File("velquin.log.new"));
    std::filesystem::remove(File("velquin.log"));
    std::filesystem::create_directory(File("velquin.log"));
    Write(File("velquin.log") / "inside", "kept");
    LogAppend("this run\n");
    const std::string path = File("velquin.log").string();
    LogReadOlder(path.c_str());
    EXPECT_EQ(LogWriteFile(path.c_str()), 0);
    EXPECT_NE(VOs::GetLastError(), 0u);
    EXPECT_FALSE(std::filesystem::exists(File("velquin.log.new")));
    EXPECT_EQ(Read(File("velquin.log") / "inside"), "kept");
}

TEST_F(LogTest, NullPathsAndNames) {
    VOs::SetLastError(0);
    EXPECT_EQ(LogReadOlder(nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_EQ(LogWriteFile(nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_EQ(LogFilePath(nullptr), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST_F(LogTest, LogFilePathFollowsTheGameFolder) {
    const std::string folder = dir_.string();
    EXPECT_EQ(std::string(LogFilePath("velquin.log")), folder + VOs::kPathSeparator + "velquin.log");
    // A trailing separator in the game folder is not doubled.
    ASSERT_TRUE(LogSetFolder((folder + VOs::kPathSeparator).c_str()));
    EXPECT_EQ(std::string(LogFilePath("velquin.log")), folder + VOs::kPathSeparator + "velquin.log");
    // Without a game folder the log goes next to the executable.
    ASSERT_TRUE(LogSetFolder(""));
    char executable[VOs::kPathCapacity];
    ASSERT_EQ(GetExecutableFolder(executable, sizeof(executable)), 1);
    const std::string beside = std::string(executable) + VOs::kPathSeparator + "velquin.log";
    EXPECT_EQ(std::string(LogFilePath("velquin.log")), beside);
    EXPECT_EQ(Native(LogFilePath("a\\b")), std::string(executable) + Native("\\a\\b"));
    // A folder too long for a path is refused whole, never cut into another folder.
    ASSERT_TRUE(LogSetFolder(folder.c_str()));
    VOs::SetLastError(0);
    EXPECT_FALSE(LogSetFolder((folder + VOs::kPathSeparator + std::string(VOs::kPathCapacity, 'f')).c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    EXPECT_EQ(std::string(LogFilePath("velquin.log")), beside);
    EXPECT_FALSE(LogSetFolder(nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(std::string(LogFilePath("velquin.log")), beside);
}

}  // namespace
