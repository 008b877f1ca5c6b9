// VErr: the library's error module. Every failing function returns 0 (or null) and sets
// the last error; this module turns codes into texts and names, writes debug text, and
// holds the critical-error display for what no caller can handle.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vexil/core/verr_codes.h"
#include "vexil/core/vstr.h"
#include "vexil/os/message.h"

namespace VErr {

// Sets the process-wide copy and the calling thread's system last error.
void SetLastError(uint32_t code);
// The process-wide copy; callers that want their own thread's reason read
// VOs::GetLastError().
uint32_t GetLastError();

// The message-table text of a code (library codes from the program's table, others from
// the system's). Non-zero when a text was produced; size is in characters.
int GetErrorText(uint32_t code, char* buffer, uint32_t size);
// Puts a source at the head of the list: it takes precedence for its facility. Returns 1;
// 0 (last error 8) only when the fixed pool of sources is used up.
int RegisterMessageSource(uint16_t facility, VOs::ModuleHandle module);
// The short name of a library code ("Not Archive"), or the empty string.
const char* GetErrorName(uint32_t code);
// The name of a system exception code ("ACCESS_VIOLATION"), or "unknown exception".
void GetExceptionName(uint32_t code, char* buffer, uint32_t size);

// The critical-error display. line > 0 is a source line of location; 0 none; -1 a
// function, -2 a type name, -3 a handle, -4 a file, -5 an exception description.
// Returns 1 when the program is to go on, 0 when the display was suppressed or re-entered.
int DisplayError(uint32_t code, const char* location, int32_t line, const char* extra, bool recoverable,
                 uint32_t exitCode);
// Remembers where the next Fatal of this thread comes from.
void PrepareFatal(const char* file, int32_t line);
// Shows a non-recoverable error and ends the process with exit code 1.
[[noreturn]] void Fatal(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
[[noreturn]] void Fatal(uint32_t code, const char* format, ...) VEXIL_PRINTF_FORMAT(2, 3);

// Frees the module's lists and deletes its locks; the next use creates them afresh.
void Teardown();

}  // namespace VErr

// Formats into 256 characters (cut at 255) and writes it to the debugger output.
void DebugPrintf(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
