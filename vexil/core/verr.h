// VErr: the library's error module. Every failing function returns 0 (or null) and sets
// the last error; this module turns codes into texts and names, writes debug text, and
// holds the critical-error display for what no caller can handle.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vexil/core/verr_codes.h"
#include "vexil/core/vstr.h"
#include "vexil/os/file.h"
#include "vexil/os/message.h"
#include "vexil/os/time.h"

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

// ---- The critical-error display (verr_display.cpp) -----------------------------------
//
// What no caller can handle: memory corruption, corrupt archive data, fatal conditions,
// leaked handles and crashes. The display writes an error log under "Errors\" beside the
// executable (and a minidump for a crash, where the system can write one) and asks the user
// whether to terminate, keep running or break into a debugger.

// Location kinds: line > 0 is a source line of location; 0 none; these say what the
// location names instead.
inline constexpr int32_t kLocationFunction = -1;
inline constexpr int32_t kLocationTypeName = -2;
inline constexpr int32_t kLocationHandle = -3;
inline constexpr int32_t kLocationFile = -4;
inline constexpr int32_t kLocationException = -5;

// Display text n (0 to 19): the program's string resource 0x5100 + n when it carries one,
// else the built-in text, cut to size - 1 characters (the display uses 256). Returns the
// length; 0 with an empty buffer for an unknown n.
uint32_t GetDisplayText(uint32_t n, char* buffer, uint32_t size);

// Shows the error. Returns 1 when the program is to go on, 0 when the display was
// suppressed or re-entered, or the process could not be terminated.
int DisplayError(uint32_t code, const char* location, int32_t line, const char* extra, bool recoverable,
                 uint32_t exitCode);
// The same with an extra text formatted into 2048 bytes (cut at 2047 characters).
int DisplayErrorFormatted(uint32_t code, const char* location, int32_t line, bool recoverable,
                          uint32_t exitCode, const char* format, ...) VEXIL_PRINTF_FORMAT(6, 7);
// Remembers where the next Fatal of this thread comes from.
void PrepareFatal(const char* file, int32_t line);
// Shows a non-recoverable error (code 0x85100086 unless given) and ends the process with
// exit code 1, without the library's exit handler.
[[noreturn]] void Fatal(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
[[noreturn]] void Fatal(uint32_t code, const char* format, ...) VEXIL_PRINTF_FORMAT(2, 3);

// Display handlers: asked, newest first, before a box is shown. A handler returns non-zero
// to let the display go on, 0 to answer in place of the user (keep running where the box
// offers it, else terminate). Add returns 0 (last error 8) when no node can be had.
using DisplayHandler = int (*)(uint32_t code, const char* errorText, const char* location, int32_t line,
                               const char* extra);
int AddHandler(DisplayHandler handler);
// Removes the newest registration of handler; 0 (last error 87) when it is not registered.
int RemoveHandler(DisplayHandler handler);

// While set, every display returns 0 at once.
void SuppressDisplay(bool suppress);
// Whether a display is in progress.
bool IsDisplaying();
// Fills buffer (zeroed, size bytes) with text that every error log gets after the
// message; null removes it.
using ExtraTextCallback = void (*)(char* buffer, uint32_t size);
void SetExtraTextCallback(ExtraTextCallback callback);
// The name written into report headers (up to 127 characters; empty by default).
void SetReportName(const char* name);
// The path of the last error log written; 0 when none was written yet.
int GetLastLogFile(char* buffer, uint32_t size);

// A handle never released: typeName ("HVFILE") and a detail (its name), or none. Ignored
// unless the "Internal" value "Debug Memory" is set; then the debugger output gets it when
// library option 1 is set, else the display.
void ReportHandleLeak(const char* typeName, const char* detail);

// ---- Error log files (verr_log.cpp) -------------------------------------------------

// Creates "Errors\YYYY-MM-DD HH.MM.SS <kind>.<extension>" beside the executable (in the
// executable's folder when that folder cannot be made), replacing a file of that name. kind
// null or empty gives " Log". time null: now. The path goes to pathBuffer (may be null).
// Returns the open file, or null (last error set).
VOs::FileHandle CreateLogFile(const char* kind, const char* extension, char* pathBuffer, uint32_t size,
                              const VOs::LocalTime* time);
// A new "txt" error log with the report header, the text and the extra text; remembered as
// the last log file. The caller writes the rest and closes it. Null when it cannot be made.
VOs::FileHandle WriteErrorLog(const char* kind, const char* text, const VOs::LocalTime* time);
// Writes, in one write: CR LF, the text with a CR before every LF that lacks one, and a
// closing CR LF unless the text ends with an LF.
bool WriteTextCrLf(VOs::FileHandle file, const char* text);

// ---- Crash reports (verr_report*.cpp) -----------------------------------------------

// Installs the crash handler as the process's top-level handler of crashes (Windows: the
// unhandled-exception filter; POSIX: the fatal signals) and returns the previous one
// (opaque; null when there was none).
void* InstallCrashHandler();

// The code addresses of the calling thread's stack, at most 32 frames, skipping the first
// skip: count gives the array's size and returns the number stored.
void CaptureCallStack(uintptr_t* addresses, uint32_t* count, uint32_t skip);

// 1 when the debugging library is available; otherwise 0, after asking (when ask is
// non-zero) whether to go on: Cancel ends the process with exit code 1.
int WarnMissingDebugLibrary(int ask);

// Frees the module's lists and deletes its locks; the next use creates them afresh.
void Teardown();

}  // namespace VErr

// Formats into 256 characters (cut at 255) and writes it to the debugger output.
void DebugPrintf(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
