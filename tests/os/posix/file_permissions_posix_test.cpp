// FileCopyPermissions gives an open file the mode of its model, whatever the open file had,
// and follows a link at the model to the file that it names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vexil/os/file.h"

namespace {

namespace fs = std::filesystem;

TEST(OsFilePermissions, OpenFileGetsTheModelsMode) {
    const fs::path dir = fs::temp_directory_path() / "vexil-permissions-posix";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string model = (dir / "model").string();
    const std::string link = (dir / "link").string();
    const std::string copy = (dir / "copy").string();
    std::ofstream(model) << "m";
    fs::create_symlink(model, link);
    for (mode_t mode : {0755, 0640, 0600, 0444, 0711}) {
        ASSERT_EQ(chmod(model.c_str(), mode), 0);
        for (const std::string& from : {model, link}) {
            fs::remove(copy);
            VOs::FileHandle file =
                VOs::FileOpen(copy.c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(VOs::FileCopyPermissions(from.c_str(), file));
            // Written after the copy: the descriptor keeps its write access, a 0444 mode notwithstanding.
            uint32_t done = 0;
            EXPECT_TRUE(VOs::FileWrite(file, "data", 4, &done));
            EXPECT_TRUE(VOs::FileClose(file));
            struct stat info {};
            ASSERT_EQ(stat(copy.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode) << from << " with mode 0" << std::oct << mode;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
