// Debugger output on POSIX: standard error, only when VEXIL_DEBUG_OUTPUT is set, so that
// runs and tests stay quiet by default. The debugger is the process's tracer.
#include "vexil/os/debug.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace VOs {

void DebugOutput(const char* text) {
    if (text == nullptr || getenv("VEXIL_DEBUG_OUTPUT") == nullptr) return;
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t wrote = write(STDERR_FILENO, text, length);
        if (wrote <= 0) return;
        text += wrote;
        length -= static_cast<size_t>(wrote);
    }
}

bool DebugOutputIsStandardError() {
    return getenv("VEXIL_DEBUG_OUTPUT") != nullptr;
}

bool IsDebuggerAttached() {
    // A traced process names its tracer in /proc/self/status.
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            attached = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(status);
    return attached;
}

bool DebugBreakIfAttached() {
    if (!IsDebuggerAttached()) return false;
    // A traced process still stops in its tracer for an ignored signal; passed on, the
    // signal is dropped instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    if (sigaction(SIGTRAP, &ignore, &previous) != 0) return false;
    raise(SIGTRAP);
    sigaction(SIGTRAP, &previous, nullptr);
    return true;
}

}  // namespace VOs
