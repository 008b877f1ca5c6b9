// The process and its threads on Windows.
#include <windows.h>

#include <cstdlib>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace VOs {

uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}
uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

uint32_t GetExecutablePath(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return 0;
    }
    DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
    if (length >= capacity) {
        // Older systems leave the cut text unterminated.
        buffer[capacity - 1] = '\0';
        length = capacity - 1;
    }
    return length;
}

void ExitProcess(uint32_t exitCode) {
    // TerminateProcess rather than ExitProcess: no DLL detach notifications, no exit work.
    TerminateProcess(GetCurrentProcess(), exitCode);
    ::ExitProcess(exitCode);
}

const char* GetEnvironment(const char* name) {
    return name != nullptr ? getenv(name) : nullptr;
}

}  // namespace VOs
