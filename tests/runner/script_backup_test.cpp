// Backup against a game folder that others may have prepared: links inside the source and as
// the source, leftovers of a run that was cut off, destinations inside their own source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace {

namespace fs = std::filesystem;

// Runs Backup lines against a scratch game folder and checks the result, the log and the files
// left on disk. The two path rules behind the command, which folder lies within which and which
// names are partial files, are tested first without touching the disk. The fixture then builds a
// small source tree and a folder beside the game folder that no backup may read from or write to.
// A result of 1 lets the script go on, even after warnings, and 0 stops it. The log builds up over
// the lines run, so tests reset it before they check a new message.
TEST(BackupPaths, DestinationWithinSource) {
    const std::string s(1, VOs::kPathSeparator);
    struct Case {
        std::string inner, outer;
        bool within;
    } cases[] = {
        {s + "g" + s + "Maps", s + "g" + s + "Maps", true},
        {s + "g" + s + "Maps" + s + "Old", s + "g" + s + "Maps", true},
        {s + "g" + s + "Maps" + s + "Old", s + "g" + s + "Maps" + s + s, true},
        {s + "g" + s + "maps" + s + "Old", s + "g" + s + "MAPS", true},
        {s + "g" + s + "." + s + "x" + s + ".." + s + "Maps" + s + "Old", s + "g" + s + "Maps", true},
        {s + "g" + s + "Old", s + "g" + s + "Maps" + s + "..", true},
        {s + "g" + s + "Old", s + "g" + s + ".", true},
        {s + "g", s + ".." + s + "..", true},  // ".." stops at the root
        {s + "g" + s + "Maps2", s + "g" + s + "Maps", false},
        {s + "g" + s + "Map", s + "g" + s + "Maps", false},
        {s + "g" + s + "Maps" + s + ".." + s + "Old", s + "g" + s + "Maps", false},
        {s + "g" + s + "Maps", s + "g" + s + "Maps" + s + "sub", false},
        {s + "g" + s + "Maps", std::string(300, 'x'), false},
    };
    // Paths are compared by whole parts, after "." and ".." are resolved and without regard to
    // case. So "Maps2" is not within "Maps" although the text begins alike, "Maps\..\Old" has left
    // "Maps" again, and a folder counts as within itself.
    for (const Case& c : cases)
        EXPECT_EQ(PathLiesWithin(c.inner.c_str(), c.outer.c_str()), c.within) << c.inner << " in " << c.outer;
}

// The mark counts only at the end of the name: "a.w~" is partial, "~a.w" is an ordinary file. The
// empty name has no last character to look at and must give false.
TEST(BackupPaths, PartialFileNames) {
    EXPECT_TRUE(IsPartialFileName("a.w~"));
    EXPECT_TRUE(IsPartialFileName((std::string("a.w") + kBackupPartialSuffix).c_str()));
    EXPECT_FALSE(IsPartialFileName("a.w"));
    EXPECT_FALSE(IsPartialFileName("~a.w"));
    EXPECT_FALSE(IsPartialFileName(""));
}

class Backup : public LogTest {
  protected:
    // The base class goes first because the paths below are built from its folder. The outside
    // folder is a sibling named after it, so a folder "x" gets "x-outside", and one left by an
    // earlier run is cleared before use.
    void SetUp() override {
        LogTest::SetUp();
        VStr::Copy(run_.gameFolder, dir_.string().c_str(), sizeof run_.gameFolder);
        outside_ = dir_.parent_path() / (dir_.filename().string() + "-outside");
        fs::remove_all(outside_);
        fs::create_directories(outside_);
        fs::create_directories(dir_ / "Maps" / "sub");
        Write(dir_ / "Maps" / "a.w", "a1");
        Write(dir_ / "Maps" / "sub" / "b.w", "b1");
        Write(dir_ / "top.txt", "t1");
    }
    // The error code overload keeps a failed removal from throwing out of the teardown, so the
    // base class still gets its turn.
    void TearDown() override {
        Script::ReleaseQueue(&run_);
        std::error_code ignored;
        fs::remove_all(outside_, ignored);
        LogTest::TearDown();
    }

    // Taken by value because the interpreter gets a writable cursor into the text; a literal
    // passed by a test is copied first.
    int Run(std::string line) {
        char* cursor = line.data();
        return ExecuteScriptLine(&run_, &cursor);
    }
    // The log's entries, one string each, sorted: a folder's search gives no fixed order.
    static std::vector<std::string> Entries() {
        std::vector<std::string> entries;
        std::string text = Text();
        // An entry ends at the first blank line, so a message with a second line for its error
        // text stays one string. The erase drops the entry and its four separator characters; text
        // after the last separator is not returned.
        for (size_t at; (at = text.find("\r\n\r\n")) != std::string::npos; text.erase(0, at + 4))
            entries.push_back(text.substr(0, at));
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    // Every path below the folder, relative and sorted; links are listed, not entered.
    static std::vector<std::string> Listing(const fs::path& folder) {
        // The iterator does not enter linked folders by default. It throws when the folder is
        // missing, so an empty result also proves that the folder exists.
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            paths.push_back(fs::relative(entry.path(), folder).generic_string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::string Full(const fs::path& path) const { return path.string(); }

    ScriptRun run_{};
    fs::path outside_;
};

// The argument must store its outcome in linkError, which exists only inside the macro. It has to
// be a macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself.
#define REQUIRE_LINK(...)                                                                                   \
    do {                                                                                                    \
        std::error_code linkError;                                                                          \
        __VA_ARGS__;                                                                                        \
        if (linkError) GTEST_SKIP() << "this system makes no symbolic links here: " << linkError.message(); \
    } while (false)

TEST_F(Backup, LinksAreLeftOutWithAWarning) {
    // An owner-only file outside the game folder, and links that lead out of it.
    Write(outside_ / "secret.txt", "secret");
    fs::permissions(outside_ / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    REQUIRE_LINK(fs::create_directory_symlink(outside_, dir_ / "Maps" / "out", linkError));
    REQUIRE_LINK(fs::create_directory_symlink(fs::path("/"), dir_ / "Maps" / "root", linkError));
    // The target is relative to the link's own folder, so "up" leads back to Maps. A copy that
    // followed it would go round through sub and up without end.
    REQUIRE_LINK(fs::create_directory_symlink(fs::path(".."), dir_ / "Maps" / "sub" / "up", linkError));
    REQUIRE_LINK(fs::create_symlink(outside_ / "secret.txt", dir_ / "Maps" / "secret.txt", linkError));
    // The target does not exist, so this one is reported only if the link itself is examined and
    // not what it points to.
    REQUIRE_LINK(fs::create_symlink(outside_ / "none", dir_ / "Maps" / "dangling", linkError));

    EXPECT_EQ(Run("Backup Maps\tOld"), 1);
    EXPECT_EQ(Listing(dir_ / "Old"),
              (std::vector<std::string>{"Maps", "Maps/a.w", "Maps/sub", "Maps/sub/b.w"}));
    std::vector<std::string> expected;
    // Listed in the order of creation and sorted afterwards, since Entries() returns the log
    // sorted as well.
    for (const fs::path& link : {dir_ / "Maps" / "out", dir_ / "Maps" / "root", dir_ / "Maps" / "sub" / "up",
                                 dir_ / "Maps" / "secret.txt", dir_ / "Maps" / "dangling"})
        expected.push_back("WARNING: unable to backup link '" + Full(link) + "'");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Read(outside_ / "secret.txt"), "secret");

    // A link as the source: nothing is copied, and the run goes on.
    LogReset();
    EXPECT_EQ(Run("Backup Maps\\out\tOld2"), 1);
    EXPECT_EQ(Run("Backup Maps\\secret.txt\tOld2"), 1);
    EXPECT_EQ(Entries(), (std::vector<std::string>{
                             "WARNING: unable to backup link '" + Full(dir_ / "Maps" / "out") + "'",
                             "WARNING: unable to backup link '" + Full(dir_ / "Maps" / "secret.txt") + "'"}));
    // Old2 has to be there, though empty: the destination is made even when the source turns out
    // to be a link.
    EXPECT_TRUE(Listing(dir_ / "Old2").empty());
}

TEST_F(Backup, TemporariesOfACutRunAreLeftOut) {
    Write(dir_ / "Maps" / "a.w~", "half an extract");
    Write(dir_ / "Maps" / "sub" / (std::string("b.w") + kBackupPartialSuffix), "half a backup");
    fs::create_directories(dir_ / "Maps" / "kept~");  // a folder is no file of ours
    EXPECT_EQ(Run("Backup Maps\tOld"), 1);
    // The folder "kept~" is copied in spite of its name, because the rule for partial names
    // applies to files only.
    EXPECT_EQ(Listing(dir_ / "Old"),
              (std::vector<std::string>{"Maps", "Maps/a.w", "Maps/kept~", "Maps/sub", "Maps/sub/b.w"}));
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{
                  "WARNING: unable to backup temporary file '" + Full(dir_ / "Maps" / "a.w~") + "'",
                  "WARNING: unable to backup temporary file '" +
                      Full(dir_ / "Maps" / "sub" / (std::string("b.w") + kBackupPartialSuffix)) + "'"}));
}

TEST_F(Backup, OnlyAWholeCopyBecomesTheBackup) {
    // A run cut off while it copied left its partial copies: they never count as backups,
    // and the next run makes the backups whole.
    const std::string partial = kBackupPartialSuffix;
    fs::create_directories(dir_ / "Old" / "Maps");
    Write(dir_ / "Old" / ("top.txt" + partial), "t");
    Write(dir_ / "Old" / "Maps" / ("a.w" + partial), "");
    EXPECT_EQ(Run("Backup top.txt\tOld"), 1);
    EXPECT_EQ(Run("Backup Maps\tOld"), 1);
    // Partial files found at the destination are replaced without a word; only those in the source
    // earn a warning.
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Read(dir_ / "Old" / "top.txt"), "t1");
    EXPECT_EQ(Read(dir_ / "Old" / "Maps" / "a.w"), "a1");
    EXPECT_EQ(Listing(dir_ / "Old"),
              (std::vector<std::string>{"Maps", "Maps/a.w", "Maps/sub", "Maps/sub/b.w", "top.txt"}));

    // A backup that exists is the first one and stays.
    Write(dir_ / "top.txt", "t2");
    Write(dir_ / "Maps" / "a.w", "a2");
    EXPECT_EQ(Run("Backup top.txt\tOld"), 1);
    EXPECT_EQ(Run("Backup Maps\tOld"), 1);
    EXPECT_EQ(Read(dir_ / "Old" / "top.txt"), "t1");
    EXPECT_EQ(Read(dir_ / "Old" / "Maps" / "a.w"), "a1");

    // A folder that holds a backup's name fails the copy; no partial copy is left.
    fs::create_directories(dir_ / "Old2" / "top.txt");
    EXPECT_EQ(Run("Backup top.txt\tOld2"), 0);
    // The message quotes both arguments as the script wrote them, not the full paths that the
    // warnings show.
    EXPECT_EQ(Text(), "ERROR: unable to copy file 'top.txt' to 'Old2'\r\n" +
                          std::string(ErrorText(VOs::kErrorAccessDenied)) + "\r\n\r\n");
    // Only the folder that stood in the way is left, so the partial copy made before the failure
    // has been removed again.
    EXPECT_EQ(Listing(dir_ / "Old2"), std::vector<std::string>{"top.txt"});
}

// The partial name is already taken by a link to a file outside. Opening it for writing would
// overwrite that file through the link, so the link has to go before the copy begins.
TEST_F(Backup, LeftoverLinkOfThePartialNameIsRemovedNotFollowed) {
    Write(outside_ / "victim.txt", "untouched");
    fs::create_directories(dir_ / "Old");
    REQUIRE_LINK(fs::create_symlink(
        outside_ / "victim.txt", dir_ / "Old" / (std::string("top.txt") + kBackupPartialSuffix), linkError));
    EXPECT_EQ(Run("Backup top.txt\tOld"), 1);
    EXPECT_EQ(Read(dir_ / "Old" / "top.txt"), "t1");
    EXPECT_EQ(Read(outside_ / "victim.txt"), "untouched");
    EXPECT_EQ(Listing(dir_ / "Old"), std::vector<std::string>{"top.txt"});
}

TEST_F(Backup, DestinationInsideTheSourceIsRefusedBeforeAnyCopy) {
    struct Case {
        // The line holds the arguments as typed, and source and destination repeat them as the
        // message must quote them, with "..", trailing backslash and case unchanged. For the check
        // itself they are resolved: "maps\sub\..\Old" becomes "maps\Old", which lies within
        // "Maps\".
        const char* line;
        const char* source;
        const char* destination;
    } cases[] = {
        {"Backup .\t\"Patch Backup\"", ".", "Patch Backup"},
        {"Backup Maps\tMaps", "Maps", "Maps"},
        {"Backup Maps\tMaps\\Old", "Maps", "Maps\\Old"},
        {"Backup Maps\\\tmaps\\sub\\..\\Old", "Maps\\", "maps\\sub\\..\\Old"},
        {"Backup Maps\\sub\\..\tMaps\\New", "Maps\\sub\\..", "Maps\\New"},
        {"Backup ..\tOld", "..", "Old"},
    };
    // Taken before the first case, so even an empty destination folder made ahead of the refusal
    // would show up as a difference.
    const std::vector<std::string> before = Listing(dir_);
    for (const Case& c : cases) {
        LogReset();
        EXPECT_EQ(Run(c.line), 0) << c.line;
        EXPECT_EQ(Text(), "ERROR: unable to copy file '" + std::string(c.source) + "' to '" + c.destination +
                              "'\r\n" + ErrorText(VOs::kErrorInvalidParameter) + "\r\n\r\n")
            << c.line;
        EXPECT_EQ(Listing(dir_), before) << c.line;
    }
    // Beside the source, or the source inside the destination, is fine.
    LogReset();
    // The copy of Maps\sub keeps its relative path and lands in Maps\Maps\sub, whose parent folder
    // must already exist. It also gives the first copy an empty folder to carry along.
    fs::create_directories(dir_ / "Maps" / "Maps");
    EXPECT_EQ(Run("Backup Maps\tMaps2"), 1);
    EXPECT_EQ(Run("Backup Maps\\sub\tMaps"), 1);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Read(dir_ / "Maps2" / "Maps" / "sub" / "b.w"), "b1");
    EXPECT_EQ(Read(dir_ / "Maps" / "Maps" / "sub" / "b.w"), "b1");
}

TEST_F(Backup, TargetTooLongIsNamedInTheMessage) {
    // The source's file fits in a path; its backup below a long destination does not.
    const std::string destination(VOs::kPathCapacity - 30 - dir_.string().size(), 'd');
    // With a game folder of L characters, the destination folder comes to L + 1 + (capacity - 30 -
    // L) = capacity - 29 and still fits. Adding "\Maps\" and the 30 characters of this name gives
    // capacity + 7, which does not.
    const std::string name(30, 'n');
    Write(dir_ / "Maps" / name, "x");
    EXPECT_EQ(Run("Backup Maps\t" + destination), 0);
    const std::string text = Text();
    // The start and the end of the quoted target are looked for separately; together they show
    // that the path which did not fit is named whole and not cut.
    EXPECT_NE(text.find("' to '" + destination), std::string::npos) << text;
    EXPECT_NE(text.find(name + "'\r\n" + ErrorText(VOs::kErrorFilenameExcedRange)), std::string::npos)
        << text;
}

}  // namespace
