// Extract on POSIX where a process may hold few files open: a run of Extract lines holds its
// files open until they go to the disk, so a run longer than the limit allows is committed
// in parts, and every file still arrives whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner/log_fixture.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vstr.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 80;

std::string Content(int i) {
    return "file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, 'x');
}

class ExtractPosix : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        VStr::Copy(run_.gameFolder, dir_.string().c_str(), sizeof run_.gameFolder);
        std::vector<Tvx::FileEntry> files(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            files[i].storedName = "f" + std::to_string(i) + ".dat";
            const std::string data = Content(i);
            files[i].data.assign(data.begin(), data.end());
        }
        std::vector<uint8_t> archive;
        std::string error;
        ASSERT_TRUE(Tvx::BuildArchive(Tvx::ArchiveOptions{}, files, &archive, &error)) << error;
        archivePath_ = (dir_.parent_path() / (dir_.filename().string() + ".tvx")).string();
        Write(archivePath_, std::string(archive.begin(), archive.end()));
        ASSERT_TRUE(VFile::OpenArchive(archivePath_.c_str(), 0, 0, &run_.archive));
    }
    void TearDown() override {
        VFile::CloseArchive(run_.archive);
        Script::ReleaseQueue(&run_);
        std::error_code ignored;
        fs::remove(archivePath_, ignored);
        LogTest::TearDown();
    }
    ScriptRun run_{};
    std::string archivePath_;
};

TEST_F(ExtractPosix, ARunLongerThanTheOpenFileLimitArrivesWhole) {
    // Half of the files replace older ones, whose permissions they keep.
    for (int i = 0; i < kFiles; i += 2) {
        Write(dir_ / ("f" + std::to_string(i) + ".dat"), "old");
        fs::permissions(dir_ / ("f" + std::to_string(i) + ".dat"),
                        fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for what is open now and a few more: far fewer than the run's files.
        int open = 0;
        for (int fd = 0; fd < 1024; ++fd)
            open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        const rlimit limit = {static_cast<rlim_t>(open + 16), static_cast<rlim_t>(open + 16)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        for (int i = 0; i < kFiles; ++i) {
            const std::string line = "f" + std::to_string(i) + ".dat";
            if (!Script::StageExtract(&run_, line.c_str())) _exit(3);
        }
        if (!Script::CommitExtracts()) _exit(4);
        _exit(Text().empty() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // A new file gets what any new file gets here.
    Write(dir_ / "probe", "");
    const fs::perms fresh = fs::status(dir_ / "probe").permissions();
    fs::remove(dir_ / "probe");
    for (int i = 0; i < kFiles; ++i) {
        const fs::path path = dir_ / ("f" + std::to_string(i) + ".dat");
        EXPECT_EQ(Read(path), Content(i)) << path;
        const fs::perms expected = i % 2 == 0 ? fs::perms::owner_read | fs::perms::owner_write : fresh;
        EXPECT_EQ(fs::status(path).permissions(), expected) << path;
    }
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
}

}  // namespace
