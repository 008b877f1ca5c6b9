// Message boxes without a display: written to the terminal and answered from it; unattended,
// or with no terminal to answer from, they take their default answer without asking. Each
// box is shown by a child process (this program again, on a pseudo-terminal of its own)
// whose exit code is the answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vexil/os/window.h"

namespace {

constexpr char kChildVariable[] = "VEXIL_TERMINAL_BOX_CHILD";

// The child's box, run only when a test below starts it.
TEST(OsWindowTerminal, DISABLED_Child) {
    const char* mode = getenv(kChildVariable);
    if (mode == nullptr) GTEST_SKIP() << "started by the other OsWindowTerminal tests";
    VOs::SetUnattended(strcmp(mode, "unattended") == 0);
    VOs::BoxRequest request;
    request.caption = "Terminal box";
    request.text = "Do you wish to keep running anyway?";
    request.buttons = VOs::BoxButtons::kYesNoCancel;
    request.icon = VOs::BoxIcon::kWarning;
    request.defaultButton = 1;
    int32_t answer = VOs::ShowMessageBox(request);
    fflush(stdout);
    fflush(stderr);
    _exit(answer);
}

struct ChildRun {
    int exitCode = -1;
    std::string output;
};

// Reads what the child writes until it closes the terminal or seconds pass; after the
// first prompt, types input.
ChildRun RunBox(const char* mode, bool terminalInput, const std::string& input) {
    ChildRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    std::string slaveName = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        int in = terminalInput ? slave : open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv(kChildVariable, mode, 1);
        execl("/proc/self/exe", "os_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=OsWindowTerminal.DISABLED_Child", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool typed = input.empty();
    for (;;) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 20000) <= 0) {
            ADD_FAILURE() << "the child wrote nothing more:\n" << run.output;
            kill(child, SIGKILL);
            break;
        }
        char buffer[1024];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // the child has closed the terminal
        run.output.append(buffer, static_cast<size_t>(got));
        if (!typed && run.output.find("Press") != std::string::npos) {
            EXPECT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
            typed = true;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(OsWindowTerminal, AnsweredOnTheTerminal) {
    struct Case {
        const char* input;
        int32_t answer;
        size_t prompts;
    };
    const Case cases[] = {
        {"c\n", VOs::kAnswerCancel, 1},
        {"\n", VOs::kAnswerNo, 1},       // Enter: the default button
        {"x\ny\n", VOs::kAnswerYes, 2},  // a key of no button asks again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ChildRun run = RunBox("attended", true, c.input);
        EXPECT_EQ(run.exitCode, c.answer) << run.output;
        EXPECT_NE(run.output.find("== Terminal box: Warning =="), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Do you wish to keep running anyway?"), std::string::npos) << run.output;
        EXPECT_EQ(Count(run.output, "Press Y for Yes, N for No, C for Cancel (Enter: No)"), c.prompts)
            << run.output;
    }
}

TEST(OsWindowTerminal, DefaultWithoutAsking) {
    struct Case {
        const char* name;
        const char* mode;
        bool terminalInput;
    };
    const Case cases[] = {
        {"unattended on a terminal", "unattended", true},
        {"no terminal to answer from", "attended", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = RunBox(c.mode, c.terminalInput, "");
        EXPECT_EQ(run.exitCode, VOs::kAnswerNo) << run.output;
        EXPECT_NE(run.output.find("Do you wish to keep running anyway?"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Press"), std::string::npos) << run.output;
    }
}

}  // namespace
