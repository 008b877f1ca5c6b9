// Flushing files together, flushing a folder's entries and copying a file's permissions: what both systems
// answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace {

namespace fs = std::filesystem;

class OsFileDurable : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / (std::string("vexil-durable-") +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "model.txt", std::ios::binary) << "model";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_.string() + "\\" + name; }
    fs::path dir_;
};

TEST_F(OsFileDurable, FolderFlush) {
    EXPECT_TRUE(VOs::FolderFlush(Path("folder").c_str())) << VOs::GetLastError();
    EXPECT_TRUE(VOs::FolderFlush(dir_.string().c_str())) << VOs::GetLastError();
    EXPECT_FALSE(VOs::FolderFlush(Path("missing").c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::FolderFlush(Path("missing\\deeper").c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorPathNotFound);
    // A file is no folder whose entries could be flushed.
    EXPECT_FALSE(VOs::FolderFlush(Path("model.txt").c_str()));
}

// Several files flushed together: all of them, or the first that cannot be named by its
// index with the files before it flushed; a file written after its open is on the disk
// with every byte.
TEST_F(OsFileDurable, FilesFlushNamesTheFirstFileThatFails) {
    VOs::FileHandle files[3] = {};
    for (int i = 0; i < 3; ++i) {
        files[i] = VOs::FileOpen(Path("f" + std::to_string(i)).c_str(), VOs::kFileWrite, VOs::kShareNone,
                                 VOs::kCreateNew);
        ASSERT_NE(files[i], nullptr);
        uint32_t written = 0;
        ASSERT_TRUE(VOs::FileWrite(files[i], "data", 4, &written));
    }
    uint32_t failed = 99;
    EXPECT_TRUE(VOs::FilesFlush(files, 3, &failed)) << VOs::GetLastError();
    EXPECT_EQ(failed, 3u);
    EXPECT_TRUE(VOs::FilesFlush(files, 0, &failed));
    EXPECT_EQ(failed, 0u);

    VOs::FileHandle withGap[3] = {files[0], nullptr, files[2]};
    EXPECT_FALSE(VOs::FilesFlush(withGap, 3, &failed));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    for (VOs::FileHandle file : files)
        EXPECT_TRUE(VOs::FileClose(file));
    EXPECT_EQ(fs::file_size(dir_ / "f2"), 4u);
}

TEST_F(OsFileDurable, CopyPermissionsNeedsAModelAndAHandle) {
    VOs::FileHandle file =
        VOs::FileOpen(Path("new.txt").c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(VOs::FileCopyPermissions(Path("model.txt").c_str(), file)) << VOs::GetLastError();
    EXPECT_FALSE(VOs::FileCopyPermissions(Path("missing.txt").c_str(), file));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_TRUE(VOs::FileClose(file));
    EXPECT_FALSE(VOs::FileCopyPermissions(Path("model.txt").c_str(), nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

}  // namespace
