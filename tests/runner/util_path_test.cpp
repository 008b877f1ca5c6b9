/*
 * Checks the helpers that join and split paths and find the program's own location. Paths in the
 * tables are written with backslashes and go through Native before use, as do the expected
 * results. The helpers work in place on caller buffers and report bad arguments through the
 * thread's last error, so the tests clear or read that error around the calls. A failure to get
 * the program's path also goes to the shared log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "path_test.h"
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace {

std::string Join(const std::string& path, const std::string& name, uint32_t size = VOs::kPathCapacity) {
    // Zero-filled, so the copied path is terminated as long as it is shorter than kPathCapacity.
    char buffer[VOs::kPathCapacity] = {};
    memcpy(buffer, path.data(), path.size());
    PathJoin(buffer, name.c_str(), size);
    return buffer;
}

TEST(PathJoin, OneSeparatorBetweenTheParts) {
    struct Case {
        const char* path;
        const char* name;
        const char* joined;
    };
    // Separators at the seam collapse to one, however many either side brings. An empty path adds
    // none and the name loses its leading ones, while an empty name still leaves a closing
    // separator.
    const Case cases[] = {
        {"C:\\Game\\", "\\Maps\\x", "C:\\Game\\Maps\\x"},
        {"C:\\", "x", "C:\\x"},
        {"", "\\\\x", "x"},
        {"", "x", "x"},
        {"C:\\dir\\\\\\", "x", "C:\\dir\\x"},
        {"C:\\dir", "x", "C:\\dir\\x"},
        {"C:\\dir", "", "C:\\dir\\"},
        {"dir", "a\\b", "dir\\a\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Join(Native(c.path), Native(c.name)), Native(c.joined)) << c.path << " + " << c.name;
    }
}

TEST(PathJoin, BoundedBySize) {
    // Size counts the terminator: "abc", a separator and "d" make 5 characters plus the zero. In
    // the next case "abcde" already fills all 6, so nothing is added.
    EXPECT_EQ(Join("abc", "defgh", 6), Native("abc\\d"));
    EXPECT_EQ(Join("abcde", "x", 6), "abcde");
    // A path that is not terminated inside size is cut at size - 1 first.
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    PathJoin(buffer, "x", 4);
    EXPECT_STREQ(buffer, "abc");
}

TEST(PathFileName, AfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;  // after PathRemoveFileName
    };
    const Case cases[] = {
        {"C:\\dir\\prog.exe", "prog.exe", "C:\\dir"},
        {"prog.exe", "prog.exe", ""},
        {"C:\\dir\\", "", "C:\\dir"},
        {"\\prog.exe", "prog.exe", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string path = Native(c.path);
        EXPECT_STREQ(PathFileName(path.c_str()), c.name) << c.path;
        char buffer[VOs::kPathCapacity] = {};
        memcpy(buffer, path.data(), path.size());
        // The result points into the caller's buffer and isn't a copy. For "C:\dir\prog.exe" it is
        // 15 - 8 = 7 characters in.
        EXPECT_EQ(PathFileName(buffer), buffer + path.size() - strlen(c.name));
        PathRemoveFileName(buffer);
        EXPECT_EQ(std::string(buffer), Native(c.folder)) << c.path;
    }
}

TEST(PathUtilities, NullArgumentsSetInvalidParameter) {
    char buffer[16] = "abc";
    // Resets the error after each check, so a call that sets none can't pass on the code of the
    // one before.
    auto expectInvalid = [](const char* what) {
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << what;
        VOs::SetLastError(0);
    };
    VOs::SetLastError(0);
    PathJoin(nullptr, "x", 16);
    expectInvalid("PathJoin path");
    PathJoin(buffer, nullptr, 16);
    expectInvalid("PathJoin name");
    PathJoin(buffer, "x", 0);
    expectInvalid("PathJoin size");
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(PathFileName(static_cast<const char*>(nullptr)), nullptr);
    expectInvalid("PathFileName");
    PathRemoveFileName(nullptr);
    expectInvalid("PathRemoveFileName");
    EXPECT_EQ(GetExecutablePath(nullptr, 16), 0);
    expectInvalid("GetExecutablePath buffer");
    EXPECT_EQ(GetExecutableFolder(buffer, 0), 0);
    expectInvalid("GetExecutableFolder size");
    TrimLineEnds(nullptr);
    expectInvalid("TrimLineEnds");
}

TEST(ExecutablePath, PathAndFolder) {
    char expected[1024];
    ASSERT_NE(VOs::GetExecutablePath(expected, sizeof(expected)), 0u);
    char path[VOs::kPathCapacity];
    ASSERT_EQ(GetExecutablePath(path, sizeof(path)), 1);
    EXPECT_STREQ(path, expected);
    char folder[VOs::kPathCapacity];
    ASSERT_EQ(GetExecutableFolder(folder, sizeof(folder)), 1);
    std::string full = expected;
    // The folder comes without its closing separator, so one character of the full path is put
    // back between the two parts.
    EXPECT_EQ(std::string(folder) + full.substr(strlen(folder), 1) + PathFileName(expected), full);
    EXPECT_TRUE(VOs::IsPathSeparator(full[strlen(folder)]));
}

// A path that does not fit fails and is logged, rather than naming a cut-off file.
TEST(ExecutablePath, TooSmallABufferFails) {
    // The log is shared by the whole process; emptying it makes the error expected below its first
    // entry.
    LogReset();
    char path[4] = "xyz";
    EXPECT_EQ(GetExecutablePath(path, sizeof(path)), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    // The old "xyz" is gone, so a caller that ignores the failure finds an empty path.
    EXPECT_STREQ(path, "");
    uint32_t length = 0;
    const char* logged = LogText(&length);
    std::string text(logged, length);
    EXPECT_EQ(text.rfind("ERROR: Unable to get executable name\r\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    // Longer than the heading and blank line alone, so a reason must stand between them.
    EXPECT_GT(text.size(), strlen("ERROR: Unable to get executable name\r\n\r\n\r\n"));
    LogReset();
}

}  // namespace
