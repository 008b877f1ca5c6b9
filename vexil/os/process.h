// The running process and thread: ids, the executable's path, ending the process.
#pragma once
#include <cstdint>

namespace VOs {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// Full path of the running executable, terminated, cut to capacity - 1 characters.
// Returns its length, or 0 on failure (last error set).
uint32_t GetExecutablePath(char* buffer, uint32_t capacity);

// Ends the process at once with the exit code: no exit handlers, no static destructors.
[[noreturn]] void ExitProcess(uint32_t exitCode);

// The value of an environment variable, or null when it is not set. The text stays valid
// until the environment changes.
const char* GetEnvironment(const char* name);

// A started program: its process and first thread (Windows handles; POSIX its process id).
struct ProcessObject;
using ProcessHandle = ProcessObject*;

// Starts a program as a command line without a separate program name starts one on
// Windows: a quoted first token names the program; unquoted, the first of the command line's
// space-separated prefixes that names an existing program is it (".exe" is tried after a
// name without an extension), and the rest are its arguments, split by the Windows rules
// (POSIX: each becomes one argv entry). No handles are inherited, the environment is the
// program's own and folder is the current folder. commandLine is writable because the
// Windows call may change it. Fails with 2 when no prefix names a program, and with the
// system's error (5, 193, ...) when it cannot be started.
bool ProcessStart(char* commandLine, const char* folder, ProcessHandle* out);
// Waits at most milliseconds for the process to end: true when it ended in time.
bool ProcessWait(ProcessHandle process, uint32_t milliseconds);
// Closes the handles of the thread and the process; a program still running goes on.
void ProcessClose(ProcessHandle process);

}  // namespace VOs
