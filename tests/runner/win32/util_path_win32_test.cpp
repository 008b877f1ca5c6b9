// On Windows only '\' separates folders, and a drive colon ends a folder part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runner/util.h"
#include "vexil/os/path.h"

namespace {

// Edits Windows paths in place in buffers of kPathCapacity bytes and compares the whole text after
// each step.
TEST(PathWin32, DriveColonEndsTheFolder) {
    EXPECT_STREQ(PathFileName("C:prog.exe"), "prog.exe");
    EXPECT_STREQ(PathFileName("C:\\dir\\x:y"), "y");
    char relative[VOs::kPathCapacity] = "C:prog.exe";
    PathRemoveFileName(relative);
    // The cut takes the last separator along with the name: here the colon, in root below the
    // backslash, so there the colon stays.
    EXPECT_STREQ(relative, "C");
    char root[VOs::kPathCapacity] = "C:\\prog.exe";
    PathRemoveFileName(root);
    EXPECT_STREQ(root, "C:");
    PathJoin(root, "x", sizeof(root));
    EXPECT_STREQ(root, "C:\\x");
}

TEST(PathWin32, SlashIsNoSeparator) {
    EXPECT_STREQ(PathFileName("C:\\a/b"), "a/b");
    char path[VOs::kPathCapacity] = "C:\\dir/";
    // Neither '/' counts as the separator, so the join still adds a '\'.
    PathJoin(path, "/x", sizeof(path));
    EXPECT_STREQ(path, "C:\\dir/\\/x");
}

}  // namespace
