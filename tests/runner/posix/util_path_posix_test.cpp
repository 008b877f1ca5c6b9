// On POSIX both separators are read, '/' is inserted, and a colon is part of a name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runner/util.h"
#include "vexil/os/path.h"

namespace {

TEST(PathPosix, BothSeparatorsAreRead) {
    // The separators that end the folder and those that start the name, of either kind, become a
    // single '/'; the '\' inside the name stays as it is.
    char path[VOs::kPathCapacity] = "/game\\/\\";
    PathJoin(path, "\\/Maps\\a.w", sizeof(path));
    EXPECT_STREQ(path, "/game/Maps\\a.w");

    // The root already ends in a separator, so no second one is added.
    char root[VOs::kPathCapacity] = "/";
    PathJoin(root, "x", sizeof(root));
    EXPECT_STREQ(root, "/x");

    EXPECT_STREQ(PathFileName("/a\\b/c"), "c");
    EXPECT_STREQ(PathFileName("/a/b\\c"), "c");
    char mixed[VOs::kPathCapacity] = "/a\\b/c";
    PathRemoveFileName(mixed);
    EXPECT_STREQ(mixed, "/a\\b");
}

TEST(PathPosix, ColonIsNoDrive) {
    EXPECT_STREQ(PathFileName("/tmp/a:b"), "a:b");
    // Without a separator the whole text is the file name.
    EXPECT_STREQ(PathFileName("C:prog"), "C:prog");
    char path[VOs::kPathCapacity] = "/tmp/x/a:b";
    PathRemoveFileName(path);
    EXPECT_STREQ(path, "/tmp/x");
}

}  // namespace
