// A backup keeps its file's permission bits: the copy of an owner-only file is owner-only.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "runner/log_fixture.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "vexil/core/vstr.h"

namespace {

class BackupPosix : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        // The script line names its folders relative to the game folder, so this makes "Keys" and
        // "Old" land in the test's own folder.
        VStr::Copy(run_.gameFolder, dir_.string().c_str(), sizeof run_.gameFolder);
    }
    void TearDown() override {
        Script::ReleaseQueue(&run_);
        LogTest::TearDown();
    }
    static mode_t Mode(const std::filesystem::path& path) {
        // The mask drops the file type from st_mode and keeps the permission bits.
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    ScriptRun run_{};
};

TEST_F(BackupPosix, PermissionBitsAreKept) {
    // With this mask a plainly created file would get 0644, which is none of the modes below, so a
    // match can't come from the default.
    const mode_t old = umask(022);
    std::filesystem::create_directories(dir_ / "Keys");
    const struct {
        const char* name;
        mode_t mode;
    } files[] = {{"secret", 0600}, {"shared", 0640}, {"tool", 0755}, {"frozen", 0444}};
    for (const auto& file : files) {
        // Written before the chmod, because an ordinary user could not open the 0444 file for
        // writing afterwards.
        Write(dir_ / "Keys" / file.name, file.name);
        ASSERT_EQ(chmod((dir_ / "Keys" / file.name).c_str(), file.mode), 0);
    }
    std::string line = "Backup Keys\tOld";
    char* cursor = line.data();
    EXPECT_EQ(ExecuteScriptLine(&run_, &cursor), 1) << Text();
    for (const auto& file : files) {
        EXPECT_EQ(Mode(dir_ / "Old" / "Keys" / file.name), file.mode) << file.name;
        EXPECT_EQ(Read(dir_ / "Old" / "Keys" / file.name), file.name);
    }
    // The mask belongs to the whole process, so later tests would inherit it.
    umask(old);
}

}  // namespace
