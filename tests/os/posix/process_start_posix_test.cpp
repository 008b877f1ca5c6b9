// Process start cases of the POSIX side only: argv[0], ".exe" on a native name, permissions
// and descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

// Copies the child program into a fresh folder under a chosen name, starts it through the layer
// and checks the report that it writes to out_. Run starts, waits, closes and only then reads
// out_, so its command line must include what Write gives. Tests that expect the start to fail, or
// that need the handle while the child runs, call the layer themselves.
class OsProcessStartPosix : public testing::Test {
  protected:
    void SetUp() override {
        auto name = std::string("vexil-os-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / name;
        // Clears what an aborted run left behind; copy_file would fail on an existing target.
        fs::remove_all(dir_);
        // The space matters: the tests pass this path unquoted, so the start has to find where the
        // program name ends.
        fs::create_directories(dir_ / "My Game");
        out_ = (dir_ / "out.txt").string();
    }
    void TearDown() override {
        // With an error code remove_all does not throw out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Taken by value, because ProcessStart is handed the string's own buffer through a non-const
    // pointer.
    std::vector<std::string> Run(std::string commandLine) {
        VOs::ProcessHandle process = nullptr;
        if (!VOs::ProcessStart(commandLine.data(), nullptr, &process)) {
            ADD_FAILURE() << "cannot start " << commandLine << ": " << VOs::GetLastError();
            return {};
        }
        // EXPECT rather than ASSERT, which cannot return from a function with a result; the handle
        // is also closed after a failed wait.
        EXPECT_TRUE(VOs::ProcessWait(process, 20000));
        VOs::ProcessClose(process);
        std::vector<std::string> lines;
        std::ifstream file(out_, std::ios::binary);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    std::string Write() const { return " --write \"" + out_ + "\""; }

    fs::path dir_;
    std::string out_;
};

// The report: current folder, PATH, the --exists answers, then argv.
TEST_F(OsProcessStartPosix, Argv0IsTheProgramAsFoundWithSlashes) {
    fs::copy_file(VEXIL_PROCESS_CHILD, dir_ / "My Game" / "child");
    auto lines = Run(dir_.string() + "\\My Game\\child" + Write() + " a");
    ASSERT_EQ(lines.size(), 2u + 4u);
    EXPECT_EQ(lines[2], dir_.string() + "/My Game/child");
    EXPECT_EQ(lines[5], "a");
}

TEST_F(OsProcessStartPosix, ExeIsAddedToANameWithoutExtension) {
    fs::copy_file(VEXIL_PROCESS_CHILD, dir_ / "My Game" / "tool.exe");
    auto lines = Run(dir_.string() + "/My Game/tool" + Write());
    ASSERT_EQ(lines.size(), 2u + 3u);
    EXPECT_EQ(lines[2], dir_.string() + "/My Game/tool.exe");

    // Not to one that has an extension.
    fs::rename(dir_ / "My Game" / "tool.exe", dir_ / "My Game" / "tool.v2.exe");
    // ".v2" counts as the extension, so tool.v2.exe is not tried although it is there.
    std::string line = dir_.string() + "/My Game/tool.v2";
    VOs::ProcessHandle process = nullptr;
    EXPECT_FALSE(VOs::ProcessStart(line.data(), nullptr, &process));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(OsProcessStartPosix, FileWithoutExecutePermissionIsAccessDenied) {
    fs::copy_file(VEXIL_PROCESS_CHILD, dir_ / "My Game" / "child");
    fs::permissions(dir_ / "My Game" / "child", fs::perms::owner_read | fs::perms::owner_write);
    std::string line = dir_.string() + "/My Game/child";
    VOs::ProcessHandle process = nullptr;
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::ProcessStart(line.data(), nullptr, &process));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_EQ(process, nullptr);
}

// Only descriptors 0 to 2 reach the child, also one opened without close-on-exec.
TEST_F(OsProcessStartPosix, OnlyTheStandardDescriptorsAreInherited) {
    fs::copy_file(VEXIL_PROCESS_CHILD, dir_ / "child");
    // High, so that nothing the child opens itself takes the number.
    int opened = open(out_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(opened, 0);
    // F_DUPFD takes the lowest free number from 100 up and clears close-on-exec on the duplicate,
    // which the original had set.
    int inheritable = fcntl(opened, F_DUPFD, 100);
    close(opened);
    ASSERT_GE(inheritable, 100);
    ASSERT_EQ(fcntl(inheritable, F_GETFD) & FD_CLOEXEC, 0);
    std::string self = "/proc/self/fd/" + std::to_string(inheritable);
    // /proc/self is the child itself when it looks. Descriptor 2 is the control: it shows that an
    // open descriptor is reported as present.
    auto lines = Run(dir_.string() + "/child --exists /proc/self/fd/2 --exists " + self + Write());
    // Open until the child has ended, so that "exists 0" cannot come from the parent having closed
    // it early.
    close(inheritable);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "exists 1");  // standard error
    EXPECT_EQ(lines[3], "exists 0") << self;
}

// With no descriptor left for a process descriptor, the wait polls the child's state. The
// child still starts: it closes what it inherited beyond 0 to 2.
TEST_F(OsProcessStartPosix, WaitWithoutAProcessDescriptor) {
    fs::copy_file(VEXIL_PROCESS_CHILD, dir_ / "child");
    std::string sleeper = dir_.string() + "/child --sleep 300";
    std::string quick = dir_.string() + "/child" + Write();
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // Only the soft limit drops, so it can be raised again afterwards; 64 also keeps the loop
    // below short.
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    // Each dup takes a free number until the limit refuses one, which leaves none for the starts
    // below.
    for (int fd; (fd = dup(2)) >= 0;)
        filler.push_back(fd);
    VOs::ProcessHandle slow = nullptr;
    VOs::ProcessHandle fast = nullptr;
    // Results are kept in flags up to the cleanup: an ASSERT that returned here would leave the
    // test program with the lowered limit and no free descriptors.
    bool slowStarted = VOs::ProcessStart(sleeper.data(), nullptr, &slow);
    bool fastStarted = VOs::ProcessStart(quick.data(), nullptr, &fast);
    // The child sleeps for 300 and the wait allows 50, so it has to time out. The error is read
    // directly after the failed wait, before another call can change it.
    bool timedOut =
        slowStarted && !VOs::ProcessWait(slow, 50) && VOs::GetLastError() == VOs::kErrorWaitTimeout;
    bool slowEnded = slowStarted && VOs::ProcessWait(slow, 20000);
    bool fastEnded = fastStarted && VOs::ProcessWait(fast, 20000);
    // Descriptors must be free again before the report can be opened.
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    VOs::ProcessClose(slow);
    VOs::ProcessClose(fast);
    // Had no dup succeeded, the table was not filled as intended and the results below would mean
    // little.
    ASSERT_FALSE(filler.empty());
    EXPECT_TRUE(slowStarted);
    EXPECT_TRUE(fastStarted);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(slowEnded);
    EXPECT_TRUE(fastEnded);
    std::ifstream report(out_);
    EXPECT_TRUE(report.good());  // the child ran to its end
}

}  // namespace
