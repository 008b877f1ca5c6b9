// The process and its threads on POSIX.
#include "vexil/os/process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/fault.h"

namespace VOs {

// Answers simple questions about the running process from the kernel and the C library, with no
// state of its own.
uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t GetExecutablePath(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    char path[4096];
    // readlink writes no terminator and may fill all it is given.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        SetLastErrorFromErrno(errno);
        buffer[0] = '\0';
        return 0;
    }
    // A longer path is cut, not refused: 20 characters into capacity 5 store 4 and a terminator,
    // return 4 and set kErrorInsufficientBuffer.
    uint32_t count =
        static_cast<uint32_t>(length) < capacity - 1 ? static_cast<uint32_t>(length) : capacity - 1;
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = path[i];
    buffer[count] = '\0';
    if (count < static_cast<uint32_t>(length)) SetLastError(kErrorInsufficientBuffer);
    return count;
}

// _exit runs no atexit handlers or static destructors, so the report must be written first.
void ExitProcess(uint32_t exitCode) {
    Fault::WriteReport();
    _exit(static_cast<int>(exitCode));
}

const char* GetEnvironment(const char* name) {
    return name != nullptr ? getenv(name) : nullptr;
}

}  // namespace VOs
