// Runs the tvx tool as a process of its own and reports its peak resident size, so that a
// test can show that a command works in bounded memory whatever the size of its input.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef VEXIL_TVX_PATH
#error "the build gives the path of the tvx tool"
#endif

namespace tvx_peak_memory {

// The exit status (-1 when the tool did not exit by itself) and the peak resident size in
// KiB; standard output and error go to errorFile.
inline int Run(const std::vector<std::string>& args, const std::string& errorFile, long* peakKib) {
    std::vector<std::string> all = {VEXIL_TVX_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    *peakKib = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvx_peak_memory
