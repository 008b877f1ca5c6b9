// Debugger output on POSIX: standard error, only when VEXIL_DEBUG_OUTPUT is set, so that
// runs and tests stay quiet by default.
#include "vexil/os/debug.h"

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

}  // namespace VOs
