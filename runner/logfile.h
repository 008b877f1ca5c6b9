// The patch log: this run's text in memory, the program's only report channel, and the
// "velquin.log" file that keeps it with up to nine older runs.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vexil/core/vstr.h"

void LogAppend(const char* text);
void LogPrintf(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
bool LogIsClean();
void LogSetClean();
// A new zero-terminated copy of this run's text (tag "logfile"); free with LogFreeText.
char* LogCopyText();
void LogFreeText(char* copy);
void LogWriteHeader();
void LogFinish(bool failed);
// The log folder joined with name, in the log's own path buffer.
const char* LogFilePath(const char* name);
int LogReadOlder(const char* path);
int LogWriteFile(const char* path);
void LogReset();

// This run's text as it stands (no terminating zero) and its length, for tests.
const char* LogText(uint32_t* length);
