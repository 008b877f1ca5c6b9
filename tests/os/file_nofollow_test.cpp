// Opening without following links: a link as the last part is refused and left alone, with
// its target; every other file opens as it would without the flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened gives an empty string, so a comparison with a
// non-empty text also fails when the file is gone.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so no handle is left open when the layer next opens the file with kShareNone.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own folder, named after the test, with target.txt already in it. The tests
// add links and further files around that one, and its text is how they tell whether a call
// reached through a link.
class OsFileNoFollow : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / (std::string("vexil-nofollow-") +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left its folder behind, and old links or files in it
        // would change what the create dispositions find.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteText(dir_ / "target.txt", "the target's text");
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing. Removal deletes links
        // without following them, so a link that points back to dir_ does no harm here.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The layer's backslash path of a name in the folder.
    std::string Path(const std::string& name) const { return dir_.string() + "\\" + name; }
    // A symbolic link at name; empty, or the system's reason when it makes none.
    std::string MakeLink(const std::string& name, const fs::path& to, bool folder = false) {
        // With the error_code overload a refusal by the system comes back as a value, and the test
        // can skip instead of ending in an exception.
        std::error_code error;
        // Windows keeps links to folders apart from links to files, so the kind is chosen by the
        // caller and not found out from the target.
        if (folder)
            fs::create_directory_symlink(to, dir_ / name, error);
        else
            fs::create_symlink(to, dir_ / name, error);
        return error ? error.message() : std::string();
    }
    fs::path dir_;
};

constexpr char kNoLinks[] = "this system makes no symbolic links: ";

// The flag must change nothing for names that are no links: reading, emptying, creating and the
// error for a missing file are each checked with it set.
TEST_F(OsFileNoFollow, RegularFilesOpenAsWithoutTheFlag) {
    VOs::FileHandle file = VOs::FileOpen(Path("target.txt").c_str(), VOs::kFileRead | VOs::kFileNoFollow,
                                         VOs::kShareNone, VOs::kOpenExisting);
    ASSERT_NE(file, nullptr) << VOs::GetLastError();
    char buffer[32] = {};
    uint32_t got = 0;
    EXPECT_TRUE(VOs::FileRead(file, buffer, sizeof(buffer), &got));
    // The string is built from the count and not from a terminator: 17 bytes are expected in a
    // buffer of 32, so one read takes the whole file.
    EXPECT_EQ(std::string(buffer, got), "the target's text");
    VOs::FileClose(file);

    // The emptying dispositions still empty a file that is no link.
    for (uint32_t disposition : {VOs::kCreateAlways, VOs::kTruncateExisting}) {
        // Written again in each pass, because the disposition before has emptied the file and a
        // size of 0 would then prove nothing.
        WriteText(dir_ / "full.txt", "some text");
        file = VOs::FileOpen(Path("full.txt").c_str(), VOs::kFileWrite | VOs::kFileNoFollow, VOs::kShareNone,
                             disposition);
        ASSERT_NE(file, nullptr) << disposition << ": " << VOs::GetLastError();
        VOs::FileClose(file);
        EXPECT_EQ(fs::file_size(dir_ / "full.txt"), 0u) << disposition;
    }

    // A missing file is created or reported missing as usual.
    file = VOs::FileOpen(Path("new.txt").c_str(), VOs::kFileWrite | VOs::kFileNoFollow, VOs::kShareNone,
                         VOs::kCreateAlways);
    ASSERT_NE(file, nullptr) << VOs::GetLastError();
    VOs::FileClose(file);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "new.txt"));
    EXPECT_EQ(VOs::FileOpen(Path("missing.txt").c_str(), VOs::kFileRead | VOs::kFileNoFollow, VOs::kShareNone,
                            VOs::kOpenExisting),
              nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(OsFileNoFollow, LinkIsRefusedAndLeftAlone) {
    // The folder link points to dir_, the folder it lies in, so target.txt can also be reached
    // through it. The two reasons are joined, and the result is empty just when both links were
    // made.
    std::string why = MakeLink("link.txt", dir_ / "target.txt") + MakeLink("folder-link", dir_, true);
    if (!why.empty()) GTEST_SKIP() << kNoLinks << why;
    struct Case {
        const char* name;
        uint32_t access;
        uint32_t disposition;
    };
    // The rows go from a plain read to dispositions that would empty the target if the link were
    // followed. The last row shows that a link to a folder is refused like a link to a file.
    const Case cases[] = {
        {"link.txt", VOs::kFileRead, VOs::kOpenExisting},
        {"link.txt", VOs::kFileRead | VOs::kFileWrite, VOs::kOpenAlways},
        {"link.txt", VOs::kFileWrite, VOs::kCreateAlways},
        {"link.txt", VOs::kFileWrite, VOs::kTruncateExisting},
        {"folder-link", VOs::kFileRead, VOs::kOpenExisting},
    };
    for (const Case& c : cases) {
        // Cleared in each pass, so that the error of the row before can't stand in for one this
        // call failed to set.
        VOs::SetLastError(0);
        VOs::FileHandle file = VOs::FileOpen(Path(c.name).c_str(), c.access | VOs::kFileNoFollow,
                                             VOs::kShareNone, c.disposition);
        EXPECT_EQ(file, nullptr) << c.name << " " << c.disposition;
        // An unexpected handle is closed, or its kShareNone could make the following rows fail for
        // another reason.
        if (file != nullptr) VOs::FileClose(file);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorCantAccessFile) << c.name << " " << c.disposition;
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    // An unchanged text shows that the create-always and truncate rows were refused before
    // anything was emptied, not after.
    EXPECT_EQ(ReadText(dir_ / "target.txt"), "the target's text");

    // Without the flag the same link leads to its target.
    VOs::FileHandle file =
        VOs::FileOpen(Path("link.txt").c_str(), VOs::kFileRead, VOs::kShareNone, VOs::kOpenExisting);
    // This shows the link itself works, so the refusals above come from the flag and not from a
    // broken link.
    ASSERT_NE(file, nullptr) << VOs::GetLastError();
    char buffer[32] = {};
    uint32_t got = 0;
    EXPECT_TRUE(VOs::FileRead(file, buffer, sizeof(buffer), &got));
    EXPECT_EQ(std::string(buffer, got), "the target's text");
    VOs::FileClose(file);

    // Only the last part counts: a link to a folder on the way is followed.
    file = VOs::FileOpen((Path("folder-link") + "\\target.txt").c_str(), VOs::kFileRead | VOs::kFileNoFollow,
                         VOs::kShareNone, VOs::kOpenExisting);
    // The path goes through folder-link back to dir_ and ends at target.txt, a regular file, so
    // the flag finds no link in the last part.
    EXPECT_NE(file, nullptr) << VOs::GetLastError();
    if (file != nullptr) VOs::FileClose(file);
}

TEST_F(OsFileNoFollow, CreatingNewNeverGoesThroughALink) {
    // A link whose target does not exist yet: creating new must not make that target.
    std::string why =
        MakeLink("dangling.txt", dir_ / "made-through.txt") + MakeLink("link.txt", dir_ / "target.txt");
    if (!why.empty()) GTEST_SKIP() << kNoLinks << why;
    for (const char* name : {"dangling.txt", "link.txt"}) {
        // Both values must give the same result: create-new takes a link as an existing name,
        // whether or not its target is there, and the flag adds nothing to that.
        for (uint32_t flag : {0u, VOs::kFileNoFollow}) {
            VOs::SetLastError(0);
            VOs::FileHandle file =
                VOs::FileOpen(Path(name).c_str(), VOs::kFileWrite | flag, VOs::kShareNone, VOs::kCreateNew);
            EXPECT_EQ(file, nullptr) << name << " " << flag;
            if (file != nullptr) VOs::FileClose(file);
            // The error is that of a taken name, not the kErrorCantAccessFile that the other
            // dispositions give for a link under the flag.
            EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileExists) << name << " " << flag;
        }
    }
    // symlink_status doesn't follow links, so anything at all under that name would be noticed,
    // even another dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "made-through.txt")));
    EXPECT_EQ(ReadText(dir_ / "target.txt"), "the target's text");
}

}  // namespace
