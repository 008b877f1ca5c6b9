// What the script interpreter's files share: the command handlers, each given the run
// (runner/script.h) and the rest of its line, and the queue of programs to start.
#pragma once
#include <cstdint>

#include "runner/script.h"

namespace Script {

int CommandDelete(ScriptRun* run, const char* rest);
// One Extract line on its own: its file is staged and committed at once.
int CommandExtract(ScriptRun* run, const char* rest);

// Extract in runs. StageExtract writes a line's stored file whole under its temporary name
// (kPartialSuffix added), streamed through one buffer of kExtractPieceSize bytes, and keeps
// it staged; CommitExtracts puts every staged file's data on the disk, renames the files
// onto their targets in script order and puts their folders' entries on the disk. A line
// that fails reports itself only after the lines staged before it are in place, so a run
// leaves the folder and the log as running its lines one by one would. Both return 0 when
// a line failed; nothing of it or of any later line is left then, and nothing is staged.
int StageExtract(ScriptRun* run, const char* rest);
int CommitExtracts();
// At most this many files wait for the disk at once; one more commits the run so far.
inline constexpr uint32_t kExtractRunLimit = 512;
inline constexpr uint32_t kExtractPieceSize = 1u << 20;
int CommandExecute(ScriptRun* run, const char* rest);
int CommandBackup(ScriptRun* run, const char* rest);
int CommandMustExist(ScriptRun* run, const char* rest);
// MakeFolder (runner/script_folder.cpp): the folder and every missing folder above it.
int CommandMakeFolder(ScriptRun* run, const char* rest);
int BackupFolder(const ScriptRun& run, const char* source, const char* destination);

// Appends game folder\text to the run's queue; false (206) when it does not fit in a path.
bool QueueCommand(ScriptRun* run, const char* text);
// Starts the queued programs one after the other in the game folder.
int StartQueuedCommands(const ScriptRun& run);
void ReleaseQueue(ScriptRun* run);

}  // namespace Script
