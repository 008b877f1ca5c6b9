// The patch log: this run's text in memory, the program's only report channel, and the
// "velquin.log" file that keeps it with up to nine older runs.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vexil/core/vstr.h"
#include "vexil/os/time.h"

// At most this much of an existing log file is read for its older runs: the newest runs
// stand first, and a huge or foreign file must not be read whole.
inline constexpr uint32_t kLogOlderReadLimit = 4u << 20;

// Appends text with every line end made CR LF (a CR of the caller's is dropped, a CR goes
// before every LF) and clears the clean flag. Null sets the last error to 87 and changes
// nothing, the clean flag included.
void LogAppend(const char* text);
// Formats into 1024 bytes (longer output is cut at 1023 characters), then LogAppend.
void LogPrintf(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
// Set when nothing has been logged since LogSetClean; it picks the result line.
bool LogIsClean();
void LogSetClean();
// A new zero-terminated copy of this run's text (tag "logfile"); free with LogFreeText.
char* LogCopyText();
void LogFreeText(char* copy);
// The four header entries (program, game, time, executable path), then LogSetClean.
void LogWriteHeader();
// The header's time entry for a local time: "Log created at %2d:%02d %s on %02d/%02d/%02d\n"
// with the hour on the 12-hour clock, "am" or "pm", month, day and the full year.
void LogFormatTime(const VOs::LocalTime& time, char* buffer, uint32_t size);
// The result line, "velquin.log" written with the older runs after this one, the run's text
// shown on failure, and LogReset.
void LogFinish(bool failed);
// The folder that the log file goes into: the game folder as the run's search left it (the
// folder that the registry named, after a failed search). Until then, and for an empty one,
// it is the executable's folder. A folder that does not fit in a path is refused (206) and
// the log goes beside the executable; null sets 87 and changes nothing.
bool LogSetFolder(const char* folder);
// The log folder (LogSetFolder's, else the executable's) joined with name, in the log's own
// path buffer, overwritten by the next call. Null for a null name (last error 87).
const char* LogFilePath(const char* name);
// Reads the older runs of an existing log file: at most nine, from at most
// kLogOlderReadLimit bytes. 0 when there is no file to read; a null path sets 87. A link at
// path is not read: 0 with 1920.
int LogReadOlder(const char* path);
// Writes this run's text, then the separator and the older runs if any were read. The file
// is written new beside path (path + ".new"; a leftover of that name is removed first),
// flushed, and renamed onto path only when complete, so a failed write leaves an existing
// file as it was; a link at path is replaced, never written through. Non-zero once the new
// file and its folder entry are on the disk; a null path sets 87.
int LogWriteFile(const char* path);
// Frees this run's text and the older runs, empties the buffer and sets the clean flag.
void LogReset();

// This run's text as it stands (no terminating zero) and its length, for tests.
const char* LogText(uint32_t* length);
