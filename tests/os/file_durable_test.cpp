// Flushing a folder's entries and copying a file's permissions: what both systems answer.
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
