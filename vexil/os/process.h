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

}  // namespace VOs
