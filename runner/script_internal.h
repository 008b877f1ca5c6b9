// What the script interpreter's files share: the game folder and archive of the running
// script, the queue of programs to start, and paths below the game folder.
#pragma once
#include <cstdint>

#include "runner/growbuffer.h"
#include "vexil/archive/vfile.h"

namespace Script {

// Set by RunScripts for the commands; empty outside it.
extern char gFolder[260];
// The archive whose script runs; null outside RunArchiveScript.
extern VFile::HVARCHIVE gArchive;
// Command lines, each with its zero, then one more zero once the scripts are done.
extern GrowBuffer gExecuteQueue;

// out = game folder, then each part, joined by PathJoin's rules, with every separator the
// system's own ('/' on POSIX, where '\\' separates too). A result that would not fit
// in a 260-character path fails with 206 (naming another file than the script meant is
// worse than failing); out is then empty.
bool GamePath(char* out, const char* first, const char* second = nullptr, const char* third = nullptr);

// The next argument of a command's line, refused when it does not fit in a 260-character
// path: a cut argument would name another file. Non-zero for a usable argument.
int TakeArgument(const char** cursor, char* buffer);

int CommandDelete(const char* rest);
int CommandExtract(const char* rest);
int CommandExecute(const char* rest);
int CommandBackup(const char* rest);
int CommandMustExist(const char* rest);
int BackupFolder(const char* source, const char* destination);

// Appends game folder\text to the queue; false when it does not fit in a 260-character path.
bool QueueCommand(const char* text);
int StartQueuedCommands();
void ReleaseQueue();

}  // namespace Script
