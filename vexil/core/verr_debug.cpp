// DebugPrintf: formatted text for the debugger output.
#include <cstdarg>
#include <cstdio>

#include "vexil/core/verr.h"
#include "vexil/os/debug.h"

void DebugPrintf(const char* format, ...) {
    if (format == nullptr) return;
    // The C formatter, not VStr::Printf: the memory manager's fault reports come through
    // here, and this path must neither allocate nor depend on other modules.
    char buffer[256];
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    buffer[sizeof(buffer) - 1] = '\0';
    VOs::DebugOutput(buffer);
}
