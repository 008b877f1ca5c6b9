// The patch script "daskell.lst" of each archive and its six commands: Delete, Extract,
// Execute (queued, started after every script), Backup, MustExist and MakeFolder. Paths in a
// script are relative to the game folder; everything is reported in the patch log, and the
// first failing line ends the run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runner/growbuffer.h"
#include "vexil/archive/vfile.h"
#include "vexil/os/path.h"

inline constexpr char kScriptName[] = "daskell.lst";
// Started when the scripts queued nothing.
inline constexpr char kDefaultCommand[] = "VELQUIN.EXE";
inline constexpr uint32_t kCommandWordSize = 128;
// How long the start of each queued program waits for it to end.
inline constexpr uint32_t kStartWaitMs = 2000;
// Extract writes a file under its target's name with this added, and renames it over the
// target once the file is whole.
inline constexpr char kPartialSuffix[] = "~";
// Backup copies a file under its backup's name with this added, and gives the copy the
// backup's name only once its data is on the disk: a backup that exists is whole.
inline constexpr char kBackupPartialSuffix[] = ".vxbak~";
// Whether Extract may replace what the target's attributes describe (its entry as
// FileGetAttributes reports it): not a folder, nor a link to one, and not read-only.
bool ExtractMayReplace(uint32_t attributes);
// True for a name that Extract or Backup writes a file under before it is whole; a folder's
// backup leaves such files out, as leftovers of a run that was cut off.
bool IsPartialFileName(const char* name);
// True when inner is the folder outer or lies below it: both full paths that fit in a path
// (fewer than VOs::kPathCapacity characters), their "." and ".." parts resolved by name,
// letters compared without regard to case. A Backup whose destination lies in its source
// would copy its own copies.
bool PathLiesWithin(const char* inner, const char* outer);

// What the commands of a run work on. RunScripts makes one for its archive list and hands it
// to every command; nothing else of a run is kept between its lines but the Extract files
// that wait for their rename (runner/script_internal.h).
struct ScriptRun {
    // The scripts' paths lie below it.
    char gameFolder[VOs::kPathCapacity];
    // The archive whose script runs, from which Extract reads; null outside RunArchiveScript.
    VFile::HVARCHIVE archive;
    // The Execute lines' command lines, each with its zero, then one more zero once the
    // scripts are done. Owned: released when the run ends.
    GrowBuffer queue;
};

// Runs the script of every archive of the list (zero-terminated paths, ended by an empty
// one) in the game folder, then starts the queued programs. Non-zero when every script ran
// and every program was started; 0 with 206 for a game folder that no path could hold.
int RunScripts(const char* archiveList, const char* gameFolder);
// Opens the archive, authenticates it as the program's trust record asks (runner/trust.h)
// and runs its script in the run: non-zero when the script ran to its end.
int RunArchiveScript(ScriptRun* run, const char* archivePath);
// Takes the next line from *cursor and executes it in the run: 0 when the line failed.
// *cursor becomes null after the last line.
int ExecuteScriptLine(ScriptRun* run, char** cursor);
// The same outside any run: in a run of their own with no game folder (paths are taken as
// they stand, below the current folder) and, for a line, no archive; what they queue is
// dropped at their end.
int RunArchiveScript(const char* archivePath);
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
enum class ScriptCommand { kDelete, kExtract, kExecute, kBackup, kMustExist, kMakeFolder, kUnknown };
ScriptCommand FindCommand(const char* word);

// The queued line of an Execute argument: the game folder and the text joined as written
// (the arguments after the program are not paths of ours), into line (kQueuedLineSize
// characters). False (206) when it does not fit in a path.
inline constexpr uint32_t kQueuedLineSize = 2 * VOs::kPathCapacity;
bool QueuedLine(const ScriptRun& run, const char* text, char* line);
// The program that a queued line starts: the first prefix of the line's text after the game
// folder that ends before a blank or at the line's end and names a file, a name without an
// extension tried with ".exe" first, as the system looks for it. isFile answers whether a
// path names a file (the run asks the disk; a tool may ask its own view of the folder).
// program (kQueuedLineSize characters) gets the file's path and *end where the program's
// part of the line ends; false when no prefix names a file.
using FileQuery = bool (*)(const char* path, void* context);
bool FindQueuedProgram(const ScriptRun& run, const char* line, FileQuery isFile, void* context, char* program,
                       size_t* end);

// A command's next argument (NextArgument) into argument (VOs::kPathCapacity characters),
// refused whole when it does not fit in a path: a cut argument would name another file.
// True for a usable argument; otherwise argument is empty and *tooLong, when given, says
// whether the argument was there but too long.
bool TakeArgument(const char** cursor, char* argument, bool* tooLong = nullptr);

// Game paths are joined in this many characters: a folder and two arguments, each as long as
// a path may be, fit whole, so that a path too long is seen whole and refused, never cut.
inline constexpr uint32_t kGamePathJoinSize = 3 * VOs::kPathCapacity;
// joined (kGamePathJoinSize characters) = the run's game folder, then each part given, joined
// by PathJoin's rules, with every separator the system's own ('/' on POSIX, where '\\'
// separates too). True when the result fits in a path (fewer than VOs::kPathCapacity
// characters); otherwise false with the last error 206, joined still holding the text for a
// message.
bool JoinGamePath(const ScriptRun& run, char* joined, const char* first, const char* second = nullptr,
                  const char* third = nullptr);
// The folder that a MakeFolder argument names, relative to the game folder, into out (at
// least as many characters as argument): its parts joined by the system's separator ('\\'
// and '/' both separate), "." parts dropped and each ".." taking the part before it away.
// False, out empty, when a ".." climbs above the game folder: the command makes folders only
// below it. An argument that names the game folder itself gives an empty out.
bool ResolveFolderArgument(const char* argument, char* out);

// The path that a command acts on: out (VOs::kPathCapacity characters) = JoinGamePath's
// result, or empty when that does not fit (naming another file than the script meant is worse
// than failing).
bool GamePath(const ScriptRun& run, char* out, const char* first, const char* second = nullptr,
              const char* third = nullptr);
