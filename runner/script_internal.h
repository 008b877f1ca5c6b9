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
// One Extract line on its own: its file is staged and committed at once.
int CommandExtract(const char* rest);

// Extract in runs. StageExtract writes a line's stored file whole under its temporary name
// (kPartialSuffix added), streamed through one buffer of kExtractPieceSize bytes, and keeps
// it staged; CommitExtracts puts every staged file's data on the disk, renames the files
// onto their targets in script order and puts their folders' entries on the disk. A line
// that fails reports itself only after the lines staged before it are in place, so a run
// leaves the folder and the log as running its lines one by one would. Both return 0 when
// a line failed; nothing of it or of any later line is left then, and nothing is staged.
int StageExtract(const char* rest);
int CommitExtracts();
// At most this many files wait for the disk at once; one more commits the run so far.
inline constexpr uint32_t kExtractRunLimit = 512;
inline constexpr uint32_t kExtractPieceSize = 1u << 20;
int CommandExecute(const char* rest);
int CommandBackup(const char* rest);
int CommandMustExist(const char* rest);
int BackupFolder(const char* source, const char* destination);

// Appends game folder\text to the queue; false when it does not fit in a 260-character path.
bool QueueCommand(const char* text);
int StartQueuedCommands();
void ReleaseQueue();

}  // namespace Script
