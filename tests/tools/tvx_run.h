// Runs the tvx tool as a process, its standard output and error caught through files in a
// folder of the test's own, or shown on a pseudo-terminal as a person would see them.
#pragma once
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/shell.h"

#ifndef VEXIL_TVX_PATH
#error "the build gives the path of the tvx tool"
#endif

namespace tvx_run {

// The exit status, or -1 when the tool did not exit by itself.
inline int Run(const std::filesystem::path& folder, const std::vector<std::string>& args, std::string* out,
               std::string* err) {
    const std::filesystem::path outFile = folder / "tvx-out.txt";
    const std::filesystem::path errFile = folder / "tvx-err.txt";
    std::string command = test_shell::Quote(VEXIL_TVX_PATH);
    for (const std::string& arg : args)
        command += " " + test_shell::Quote(arg);
    command += " >" + test_shell::Quote(outFile.string()) + " 2>" + test_shell::Quote(errFile.string());
    int status = std::system(command.c_str());
    std::vector<uint8_t> outBytes = test_shell::ReadAll(outFile), errBytes = test_shell::ReadAll(errFile);
    out->assign(outBytes.begin(), outBytes.end());
    err->assign(errBytes.begin(), errBytes.end());
    std::error_code ignored;
    std::filesystem::remove(outFile, ignored);
    std::filesystem::remove(errFile, ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs tvx in folder with a terminal for all three standard streams; what the terminal
// showed, and the exit status (-1 when the tool did not exit by itself).
inline int RunOnTerminal(const std::filesystem::path& folder, const std::vector<std::string>& args,
                         std::string* shown) {
    shown->clear();
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return -1;
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(VEXIL_TVX_PATH)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(VEXIL_TVX_PATH, argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            shown->append(buffer, static_cast<size_t>(got));
        } else if (!(got < 0 && errno == EINTR)) {
            break;  // EIO once the tool has closed its end
        }
    }
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvx_run
