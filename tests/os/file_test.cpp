/*
 * Runs the layer's file calls against real files in a temporary folder and checks both their
 * results and the last error each failure leaves. The fixture makes an empty folder before each
 * test and removes it afterwards, so a test can rely on names being free. Within a test the steps
 * build on each other: files written early are later reopened, moved, copied, searched for and
 * deleted. GetLastError is read right after the call it belongs to, before another layer call can
 * replace it.
 */
#include "vexil/os/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "vexil/os/errors.h"

namespace {

// A fresh folder per test, given to the layer as a backslash path as the library speaks.
class OsFile : public testing::Test {
  protected:
    void SetUp() override {
        auto name = std::string("vexil-os-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::temp_directory_path() / name;
        // Create-new needs its name to be free, so leftovers of an earlier run have to go first.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Collects errors instead of throwing, so cleanup can't fail a test that has passed.
        std::error_code ignored;
        std::filesystem::permissions(dir_ / "ro.txt", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    // Only the last separator is sure to be a backslash; the folder part keeps the system's own
    // form. Names may hold further backslashes, as in "Maps\\a.w".
    std::string Path(const std::string& name) const {
        std::string path = dir_.string() + "\\" + name;
        return path;
    }
    std::filesystem::path dir_;
};

// A failed ASSERT here returns from this helper alone: the test is marked as failed, but its next
// lines still run.
void WriteAll(VOs::FileHandle file, const std::string& text) {
    uint32_t done = 0;
    ASSERT_TRUE(VOs::FileWrite(file, text.data(), static_cast<uint32_t>(text.size()), &done));
    ASSERT_EQ(done, text.size());
}

TEST_F(OsFile, CreateWriteReadSeekSize) {
    std::string path = Path("a.txt");
    VOs::FileHandle file =
        VOs::FileOpen(path.c_str(), VOs::kFileRead | VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
    ASSERT_NE(file, nullptr);
    WriteAll(file, "hello world");
    uint64_t size = 0;
    ASSERT_TRUE(VOs::FileGetSize(file, &size));
    EXPECT_EQ(size, 11u);
    uint64_t position = 0;
    // Writing left the position at 11, the end, where a read would give nothing. From 6 on, 11 - 6
    // = 5 bytes remain, which is "world".
    ASSERT_TRUE(VOs::FileSeek(file, 6, VOs::kSeekBegin, &position));
    EXPECT_EQ(position, 6u);
    char buffer[16] = {};
    uint32_t got = 0;
    // Asking for 16 bytes when 5 are left is a success with a short count, so callers must look at
    // the count and not only at the result.
    ASSERT_TRUE(VOs::FileRead(file, buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, got), "world");
    // At the end a read succeeds with nothing.
    ASSERT_TRUE(VOs::FileRead(file, buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 0u);
    // Cut at position 5.
    ASSERT_TRUE(VOs::FileSeek(file, 5, VOs::kSeekBegin, nullptr));
    // The end is set at the current position, so the seek has to come first. Of "hello world" the
    // first 5 bytes stay. The null in that seek means the new position isn't wanted.
    ASSERT_TRUE(VOs::FileSetEnd(file));
    ASSERT_TRUE(VOs::FileGetSize(file, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(VOs::FileFlush(file));
    EXPECT_TRUE(VOs::FileClose(file));

    // A second create-new fails with 80; open-existing of a missing file with 2.
    EXPECT_EQ(VOs::FileOpen(path.c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileExists);
    EXPECT_EQ(VOs::FileOpen(Path("missing.txt").c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting),
              nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(
        VOs::FileOpen(Path("nofolder\\x.txt").c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting),
        nullptr);
    // A missing folder on the way has its own error, different from the one for a missing file in
    // a folder that exists.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorPathNotFound);

    // Create-always replaces the contents.
    file = VOs::FileOpen(path.c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateAlways);
    ASSERT_NE(file, nullptr);
    // The file held 5 bytes before this open, so a size of 0 shows the old contents were dropped.
    // The size can be asked for on a handle opened only for writing.
    ASSERT_TRUE(VOs::FileGetSize(file, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(VOs::FileClose(file));
}

TEST_F(OsFile, MoveCopyDeleteAttributes) {
    std::string a = Path("a.txt"), b = Path("b.txt"), c = Path("c.txt");
    // Different texts, so that the contents later tell which of the two files survived the move.
    for (const auto& [path, text] : {std::pair{a, std::string("one")}, std::pair{b, std::string("two")}}) {
        VOs::FileHandle file =
            VOs::FileOpen(path.c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateAlways);
        ASSERT_NE(file, nullptr);
        WriteAll(file, text);
        // Opened with kShareNone, so each file has to be closed before it can be moved.
        VOs::FileClose(file);
    }
    // The last argument allows replacing. Without it a taken target is refused and both files
    // stay, which the next move relies on.
    EXPECT_FALSE(VOs::FileMove(a.c_str(), b.c_str(), false));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAlreadyExists);
    EXPECT_TRUE(VOs::FileMove(a.c_str(), b.c_str(), true));
    uint32_t attributes = 0;
    EXPECT_FALSE(VOs::FileGetAttributes(a.c_str(), &attributes));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);

    // Here the last argument has the opposite sense to that of FileMove: true refuses an existing
    // target. The first copy finds c.txt free, the second finds it taken and reports
    // kErrorFileExists, where the move gave kErrorAlreadyExists.
    EXPECT_TRUE(VOs::FileCopy(b.c_str(), c.c_str(), true));
    EXPECT_FALSE(VOs::FileCopy(b.c_str(), c.c_str(), true));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileExists);
    VOs::FileHandle file = VOs::FileOpen(c.c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting);
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    uint32_t got = 0;
    EXPECT_TRUE(VOs::FileRead(file, buffer, sizeof(buffer), &got));
    // "one" began in a.txt, so it came here by the move over b.txt and then the copy; "two" would
    // mean the move replaced nothing.
    EXPECT_EQ(std::string(buffer, got), "one");
    VOs::FileClose(file);

    ASSERT_TRUE(VOs::FileGetAttributes(c.c_str(), &attributes));
    EXPECT_EQ(attributes & VOs::kAttrDirectory, 0u);
    EXPECT_EQ(attributes & VOs::kAttrReadOnly, 0u);
    ASSERT_TRUE(VOs::FileGetAttributes(dir_.string().c_str(), &attributes));
    EXPECT_NE(attributes & VOs::kAttrDirectory, 0u);

    EXPECT_TRUE(VOs::FileDelete(c.c_str()));
    EXPECT_FALSE(VOs::FileDelete(c.c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(OsFile, FoldersAndFind) {
    std::string sub = Path("Maps");
    ASSERT_TRUE(VOs::FolderCreate(sub.c_str()));
    EXPECT_FALSE(VOs::FolderCreate(sub.c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAlreadyExists);
    for (const char* name : {"Maps\\a.w", "Maps\\B.W", "Maps\\c.txt"}) {
        VOs::FileHandle file =
            VOs::FileOpen(Path(name).c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
        ASSERT_NE(file, nullptr) << name;
        VOs::FileClose(file);
    }
    VOs::FindData data{};
    std::set<std::string> names;
    // FindFirst already fills data with the first match, hence the do-while: a plain while over
    // FindNext would lose that entry.
    VOs::FindHandle find = VOs::FindFirst(Path("Maps\\*.w").c_str(), &data);
    ASSERT_NE(find, nullptr);
    do
        names.insert(data.name);
    while (VOs::FindNext(find, &data));
    // The loop ends on any failure of FindNext, and this error tells a finished search from a
    // broken one. It is read before FindClose runs.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreFiles);
    VOs::FindClose(find);
    // A set, because the order of the entries isn't promised. Names come back in the case they
    // were created with, and c.txt stays out.
    EXPECT_EQ(names, (std::set<std::string>{"a.w", "B.W"}));  // patterns ignore case

    EXPECT_EQ(VOs::FindFirst(Path("Maps\\*.none").c_str(), &data), nullptr);
    // A search without a match gives no handle to close, and its error is that of a missing file,
    // not the one that ends a search.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);

    // The refusal must leave the contents alone: the deletions that follow still find all three
    // files.
    EXPECT_FALSE(VOs::FolderRemove(sub.c_str()));  // not empty
    for (const char* name : {"Maps\\a.w", "Maps\\B.W", "Maps\\c.txt"})
        EXPECT_TRUE(VOs::FileDelete(Path(name).c_str()));
    EXPECT_TRUE(VOs::FolderRemove(sub.c_str()));
}

}  // namespace
