// The patch script "daskell.lst" of each archive and its five commands: Delete, Extract,
// Execute (queued, started after every script), Backup and MustExist. Paths in a script are
// relative to the game folder; everything is reported in the patch log, and the first
// failing line ends the run.
#pragma once
#include <cstdint>

inline constexpr char kScriptName[] = "daskell.lst";
// Started when the scripts queued nothing.
inline constexpr char kDefaultCommand[] = "VELQUIN.EXE";
inline constexpr uint32_t kCommandWordSize = 128;
inline constexpr uint32_t kArgumentSize = 260;
// How long the start of each queued program waits for it to end.
inline constexpr uint32_t kStartWaitMs = 2000;
// Extract writes a file under its target's name with this added, and renames it over the
// target once the file is whole.
inline constexpr char kPartialSuffix[] = "~";
// Backup copies a file under its backup's name with this added, and gives the copy the
// backup's name only once its data is on the disk: a backup that exists is whole.
inline constexpr char kBackupPartialSuffix[] = ".vxbak~";
// True for a name that Extract or Backup writes a file under before it is whole; a folder's
// backup leaves such files out, as leftovers of a run that was cut off.
bool IsPartialFileName(const char* name);
// True when inner is the folder outer or lies below it: both full paths of fewer than 260
// characters, their "." and ".." parts resolved by name, letters compared without regard
// to case. A Backup whose destination lies in its source would copy its own copies.
bool PathLiesWithin(const char* inner, const char* outer);

// Runs the script of every archive of the list (zero-terminated paths, ended by an empty
// one) in the game folder, then starts the queued programs. Non-zero when every script ran
// and every program was started.
int RunScripts(const char* archiveList, const char* gameFolder);
// Opens the archive, authenticates it as the program's trust record asks (runner/trust.h)
// and runs its script: non-zero when the script ran to its end.
int RunArchiveScript(const char* archivePath);
// Takes the next line from *cursor and executes it: 0 when the line failed. *cursor
// becomes null after the last line.
int ExecuteScriptLine(char** cursor);
// Skips white space, takes one argument (tab, CR, LF, Ctrl-Z and the double quote end it;
// a quoted one runs to its closing quote) into buffer and drops white space at its end.
// Non-zero when the argument is not empty.
int NextArgument(const char** cursor, char* buffer, uint32_t size);

// The pieces of ExecuteScriptLine, for tools that read a script without running it.

// Cuts the line at *cursor off the text (its line end becomes a zero) and moves *cursor past
// every CR, LF and Ctrl-Z after it, or to null when the line ends the text. Returns the line.
char* TakeScriptLine(char** cursor);
// The command word of a line into word (kCommandWordSize characters, longer words cut);
// returns the rest of the line after the word and the one separator that ended it.
const char* TakeCommandWord(const char* line, char* word);
// The command a word names (case does not matter).
enum class ScriptCommand { kDelete, kExtract, kExecute, kBackup, kMustExist, kUnknown };
ScriptCommand FindCommand(const char* word);
