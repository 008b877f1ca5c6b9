// VLog: the library's log files. Any module creates named logs and writes time-stamped lines
// and hex dumps into them. Lines collect in a 64 KB buffer per log and reach the file in large
// pieces: once 0xC000 bytes have gathered, or on Flush, Close and Teardown.
//
// A log is an HVLOG, a number from a process-wide counter (0 is no handle). A handle that
// names no open log makes every call do nothing. Each log has its own lock (one of four
// buckets), so lines of different threads never interleave within a line.
//
// The module's locks are made once by the executable's entry point (Startup) and go away in
// Teardown at the very end of the process, which reports every log still open as a handle
// never released.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vexil/core/vstr.h"

namespace VLog {

using HVLOG = uint32_t;

// Flags of Create.
inline constexpr uint32_t kOpenNow = 0x01;  // open the file in Create, not at the first write
inline constexpr uint32_t kNoFile = 0x02;   // a log without a file: every call works, nothing is written
inline constexpr uint32_t kAppend = 0x04;   // append to an existing file instead of replacing it

// Creates a log. name is a file name or a path (at most 259 characters; ignored with
// kNoFile). A name whose second character is ':' or that holds a folder separator is used
// as it is; a plain name goes into the log folder (SetFolder), or next to the executable
// when no folder is set. The folders of the path are made when the file is opened.
// Returns 1 and the handle; 0 with *handle 0 and the last error: 87 for a null or empty
// name or a null handle, 206 for a name that does not fit, the system's error when kOpenNow
// could not open the file, 0x85100071 before Startup or after Teardown.
// A log whose file cannot be opened at its first write swallows all output, quietly.
int Create(const char* name, uint32_t flags, HVLOG* handle);
// Writes what is buffered, closes the file and forgets the handle.
void Close(HVLOG handle);

// One line: the time stamp ("month/day hh:mm:ss.mmm  ", when switched on), the indent, the
// formatted text cut to the room left in the buffer, then CR LF. With library option 5 each
// completed line also goes to the debugger output.
void Printf(HVLOG handle, const char* format, ...) VEXIL_PRINTF_FORMAT(2, 3);
void VPrintf(HVLOG handle, const char* format, va_list args);
// A line that the next pending line replaces, for progress shown in place; the next Printf
// or Dump follows it and makes it permanent. It is not copied to the debugger output, and
// Flush writes it as it stands.
void PrintfPending(HVLOG handle, const char* format, ...) VEXIL_PRINTF_FORMAT(2, 3);
void VPrintfPending(HVLOG handle, const char* format, va_list args);
// A hex dump: one line per 8 bytes with the offset, the bytes in hex and as characters,
// indented like a line, with blanks in place of the time stamp. A dump longer than the
// buffer reaches the file in pieces as it is written.
void Dump(HVLOG handle, const void* bytes, uint32_t length);
// Writes the buffer to the file now, with one write and a flush of the system's buffers.
void Flush(HVLOG handle);

// The folder of plain log names; a separator is added when path lacks one. Null or empty
// clears it. 0 with 206, the folder unchanged, when the path and its separator do not fit
// in 260 characters. A log opened later uses the folder as it is then.
int SetFolder(const char* path);
// Copies the folder (empty when none is set) into buffer, cut to size - 1 characters;
// returns the characters copied.
uint32_t GetFolder(char* buffer, uint32_t size);

// The number of blanks before each line (at most 128 are used; below 0, none). Both return
// the old indent, 0 for an unknown handle.
int32_t SetIndent(HVLOG handle, int32_t indent);
int32_t AddIndent(HVLOG handle, int32_t delta);
// Time stamps are on for a new log.
void SetTimestamps(HVLOG handle, bool on);

// Makes the module's locks; the first call does it, later ones nothing.
void Startup();
// Writes every open log, then closes each one that is left, reporting it as a handle never
// released (VErr::ReportHandleLeak "HVLOG" with its name), and deletes the locks. Startup
// may make them again.
void Teardown();

}  // namespace VLog
