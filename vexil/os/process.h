// The running process and thread: ids, the executable's path, ending the process.
#pragma once
#include <cstdint>

namespace VOs {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// Full path of the running executable, terminated, cut to capacity - 1 characters.
// Returns its length, or 0 on failure (last error set).
uint32_t GetExecutablePath(char* buffer, uint32_t capacity);

// Ends the process at once with the exit code: no exit handlers, no static destructors.
[[noreturn]] void ExitProcess(uint32_t exitCode);

// The value of an environment variable, or null when it is not set. The text stays valid
// until the environment changes.
const char* GetEnvironment(const char* name);

// A started program: its process and first thread (Windows handles; POSIX its process id).
struct ProcessObject;
using ProcessHandle = ProcessObject*;

// Starts a program as Windows starts a command line without a separate program name.
// The program: a command line that starts with a double quote names it up to the closing
// quote; otherwise the line's prefixes that end before a blank (space or tab), from the
// shortest, and finally the whole line are tried, and the first that names an existing file
// is it. A name whose last component has no extension is tried with ".exe" first. A relative
// name is found from the caller's current folder, not from folder.
// The rest of the line holds the arguments, split by the Windows rules (those of the C run
// time: blanks separate, double quotes group, 2n backslashes before a quote give n and the
// quote groups, 2n+1 give n and a literal quote, other backslashes are literal, "" inside a
// quoted part is a literal quote). POSIX: each becomes one argv entry, argv[0] is the
// program's path as found ('\' turned to '/'); characters glued to a closing quote belong to
// the program's name, as a Windows program's run time reads its own command line.
// No handles are inherited (POSIX: descriptors 0 to 2 are, as a console program's child
// shares its console; no other one; signals start unblocked at their defaults), the
// environment is the program's own, and folder (null: the caller's) is its current folder.
// commandLine is writable because the Windows call may change it.
// Fails with 87 for a null line or out, 2 when no prefix names a file (looked for before the
// folder), 267 when folder is no folder, 5 when the file may not be executed (POSIX: no
// execute permission), 193 when it is no program, or another system error.
bool ProcessStart(char* commandLine, const char* folder, ProcessHandle* out);
// What ProcessStart would make of a program file, without starting it. True when the
// system would start the file at path (links followed, as the system follows them); false
// with 2 when no file is there (a folder is none), 5 when it may not be executed (POSIX: no
// execute permission for this process) and 193 when it is no program (POSIX: neither an ELF
// image nor a script that starts with "#!"; Windows: no "MZ" image and no ".bat" or ".cmd"
// name). The file is read, never run. tvx check asks it for the programs a run would start.
bool ProgramFileCheck(const char* path);
// The same for a file still to be written at path: its first bytes (at most
// kProgramHeadSize are looked at, fewer when the file is shorter) and the permissions that
// FileCopyPermissions from model gives it (null: those of a new file that FileOpen makes).
inline constexpr uint32_t kProgramHeadSize = 4;
bool ProgramImageCheck(const char* path, const void* head, uint32_t size, const char* model);
// The rule of each system for the first bytes of a program file (kProgramHeadSize, fewer
// when the file is shorter) at path: POSIX an ELF image or "#!"; Windows an "MZ" image, or
// any ".bat" or ".cmd" file. Both sides have both rules, for a tool that tells what a runner
// of the other system would start; permissions are not part of it.
enum class ProgramSystem { kPosix, kWindows };
bool ProgramImageAccepted(ProgramSystem system, const char* path, const void* head, uint32_t size);
// Waits at most milliseconds (0xFFFFFFFF: without limit) for the process to end: true when it
// has ended, false with 258 when it still runs. POSIX: a process that ended is reaped here.
bool ProcessWait(ProcessHandle process, uint32_t milliseconds);
// Closes the handles of the thread and the process and frees the record (null: nothing).
// A program still running goes on. POSIX: one that has ended is reaped here; one still
// running stays this process's child, not waited for: if it ends first it lingers as an
// ended child until this process ends, and the system then reaps it.
void ProcessClose(ProcessHandle process);

}  // namespace VOs
