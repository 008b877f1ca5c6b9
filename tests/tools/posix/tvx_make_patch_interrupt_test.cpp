// tvx make-patch interrupted while it works (Ctrl-C, a kill): it removes its work folder,
// leaves no patch program, and ends as killed by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/shell.h"
#include "tools/tvx_keys.h"

namespace fs = std::filesystem;

namespace {

// Runs the real tvx program in a forked child, waits until its work folder shows up in the output
// folder, and then signals it. This is done once for SIGINT and once for SIGTERM on the same
// input. Both rounds share the output folder, so the first must leave it empty or the second could
// mistake a leftover for its own work folder.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A search backwards from position 0 can match only at the start, so this tests for a prefix; the
// rest of the name may vary.
bool HasWorkFolder(const fs::path& folder) {
    for (const std::string& name : Entries(folder))
        if (name.rfind(".patch.make-patch-", 0) == 0) return true;
    return false;
}

TEST(TvxMakePatch, InterruptedItRemovesItsWorkFolder) {
    const fs::path folder = test_shell::FreshFolder("tvx_interrupt_", getpid(), "make-patch");
    for (const char* release : {"old", "new"}) {
        fs::create_directories(folder / release);
        std::ofstream(folder / release / "Grimhold III.exe") << "MZ";
    }
    // Enough data that the steps after the work folder appears take a while.
    std::mt19937 random(7);
    // 16 files of 1 MiB exist only in the new release, and random bytes hardly compress, so the
    // patch has to carry them all.
    for (int i = 0; i < 16; ++i) {
        std::string bytes(1 << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::ofstream(folder / "new" / ("data" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
    fs::create_directories(folder / "out");

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Both streams go to one file, which the parent prints if the exit status is wrong;
            // O_TRUNC drops the output of the round before.
            const int log = open((folder / "tvx-output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            const std::string patch = (folder / "out" / "patch").string();
            const std::string weak = tvx_keys::DevKey("weak-private.pem");
            const std::string strong = tvx_keys::DevKey("strong-private.pem");
            const std::string runner = tvx_keys::StrictRunner();
            const std::string oldFolder = (folder / "old").string(), newFolder = (folder / "new").string();
            execl(VEXIL_TVX_PATH, VEXIL_TVX_PATH, "make-patch", oldFolder.c_str(), newFolder.c_str(),
                  "--runner", runner.c_str(), "--weak", weak.c_str(), "--strong", strong.c_str(), "-o",
                  patch.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and buffered output that
            // the child copied from the test program.
            _exit(127);
        }
        // Interrupted as soon as its work folder is there.
        bool seen = false;
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // With WNOHANG waitpid returns 0 while the child runs. An early end or the deadline leaves
        // seen false, and the assertion below fails.
        while (!seen && (ended = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            seen = HasWorkFolder(folder / "out");
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(seen) << "make-patch ended before its work folder was seen";
        ASSERT_EQ(kill(child, signal), 0);
        // Waits for the end and reaps the child; only after that are the log and the output folder
        // final.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::ifstream output(folder / "tvx-output.txt");
        const std::string printed((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << "\n" << printed;
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(Entries(folder / "out").empty()) << Entries(folder / "out").front();
    }
    fs::remove_all(folder);
}

}  // namespace
