// The kill action of the layer's fault switch: the chosen call ends the process with SIGKILL,
// a write after half of its bytes, every other call before it does anything.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Odd, so that half of it is not a round figure.
constexpr size_t kSize = 100001;

class OsFaultKill : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vexil-fault-kill-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = (folder_ / "file").string();
        count_ = (folder_ / "count.txt").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the child with the switch (none when empty) and the counting file; its wait status.
    int RunChild(const std::string& fault) {
        std::vector<std::string> settings = {"VEXIL_FAULT_COUNT=" + count_};
        if (!fault.empty()) settings.push_back("VEXIL_FAULT=" + fault);
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("VEXIL_FAULT", 0) != 0) env.push_back(*entry);
        for (std::string& setting : settings)
            env.push_back(setting.data());
        env.push_back(nullptr);
        std::string size = std::to_string(kSize);
        std::vector<char*> argv = {const_cast<char*>(VEXIL_FAULT_CHILD), file_.data(), size.data(), nullptr};
        pid_t child = fork();
        if (child == 0) {
            execve(VEXIL_FAULT_CHILD, argv.data(), env.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::string LastLine(const std::string& path) {
        std::istringstream in(Read(path));
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    }

    // The child's bytes, the first size of them.
    std::string Pattern(size_t size) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        return data;
    }

    bool FaultBuild() {
        int status = RunChild("");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Read(file_ + ".done"), Pattern(kSize));
        fs::remove(file_ + ".done");
        return fs::exists(count_);
    }

    fs::path folder_;
    std::string file_;
    std::string count_;
};

TEST_F(OsFaultKill, EndsTheProcessAtTheChosenCall) {
    if (!FaultBuild()) GTEST_SKIP() << "this build has no fault injection (VEXIL_FAULT_INJECTION)";
    struct Row {
        const char* fault;
        const char* traced;  // the last line of the counting file, before the path
        long size;           // of the file left behind, -1 for none
    };
    const Row rows[] = {
        {"create:1:kill", "create 1 ", -1},
        // Torn: the first half is on the disk, the rest never comes.
        {"write:1:kill", "write 1 ", static_cast<long>(kSize / 2)},
        {"close:1:kill", "close 1 ", static_cast<long>(kSize)},
        {"rename:1:kill", "rename 1 ", static_cast<long>(kSize)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        fs::remove(file_);
        int status = RunChild(row.fault);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        // The killed call is in the trace, so a suite can tell where the process died.
        EXPECT_EQ(LastLine(count_), row.traced + file_);
        EXPECT_FALSE(fs::exists(file_ + ".done"));
        if (row.size < 0) {
            EXPECT_FALSE(fs::exists(file_));
        } else {
            EXPECT_EQ(Read(file_), Pattern(static_cast<size_t>(row.size)));
        }
    }
}

TEST_F(OsFaultKill, LaterCallOrOtherOperationIsNotKilled) {
    if (!FaultBuild()) GTEST_SKIP() << "this build has no fault injection (VEXIL_FAULT_INJECTION)";
    // The child makes one call of each: a second write or a deletion never comes.
    for (const char* fault : {"write:2:kill", "delete:1:kill"}) {
        SCOPED_TRACE(fault);
        int status = RunChild(fault);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Read(file_ + ".done"), Pattern(kSize));
        fs::remove(file_ + ".done");
    }
}

TEST_F(OsFaultKill, RepeatCountIsRefused) {
    if (!FaultBuild()) GTEST_SKIP() << "this build has no fault injection (VEXIL_FAULT_INJECTION)";
    // A process dies once; a switch that asks for more must not run as if it were fine.
    int status = RunChild("write:1:kill:2");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << status;
    EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
