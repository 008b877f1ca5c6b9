// Runs the tvx tool as a process, its standard output and error caught through files in a
// folder of the test's own.
#pragma once
#include <sys/wait.h>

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

}  // namespace tvx_run
