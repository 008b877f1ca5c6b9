// Driver utilities: paths, error texts, the logged registry wrappers and the instance guard.
#pragma once
#include <cstdint>

#include "vexil/os/file.h"
#include "vexil/os/path.h"

// The driver's path buffers hold VOs::kPathCapacity characters. Paths are read with the
// separators of vexil/os/path.h (the backslash, and '/' on POSIX; a drive colon on Windows
// ends a folder part too). Each function sets the last error to 87 and does nothing when a
// pointer is null or a size is 0.

// Joins name to the folder in path (capacity size) with exactly one separator between
// them: trailing separators of path and leading ones of name are dropped. An empty path
// gives name without its leading separators. The result is cut to size - 1 characters.
void PathJoin(char* path, const char* name, uint32_t size);
// The file-name part: after the last drive colon and the last separator. Points into path.
char* PathFileName(char* path);
const char* PathFileName(const char* path);
// Cuts path just before its file-name part (at the separator or the colon); a path that is
// all file name becomes empty.
void PathRemoveFileName(char* path);
// The executable's full path. 0 on failure, which is logged ("ERROR: Unable to get
// executable name"); a path that does not fit in size fails too, with 206.
int GetExecutablePath(char* buffer, uint32_t size);
// The executable's folder, without a trailing separator.
int GetExecutableFolder(char* buffer, uint32_t size);
// Both return the one static error-text buffer, overwritten by every call: the system's or
// the library's text without its line ends, or "error 0x%08x".
const char* ErrorText(uint32_t code);
const char* LastErrorText();
// Replaces the CR and LF characters at the end of text with zeros.
void TrimLineEnds(char* text);

// A new file for writing under a temporary name of the run's own, never opened through a
// link there. A file of that name is a leftover of a run cut off midway (or planted): the
// name itself goes, never what a link there leads to, and the create is tried once more.
// Null with the last error set; 80 when the leftover cannot be removed.
VOs::FileHandle CreateTemporaryFile(const char* path);

// Logged registry wrappers over VReg.
void ReportRegistryError(const char* key, const char* valueName, bool saving);
int LoadRegString(const char* key, const char* valueName, uint32_t flags, char* buffer, uint32_t size,
                  bool reportMissing);
int SaveRegData(const char* key, const char* valueName, uint32_t flags, const void* data, uint32_t size);
int SaveRegString(const char* key, const char* valueName, uint32_t flags, const char* text);
int SaveRegNumber(const char* key, const char* valueName, uint32_t flags, uint32_t number);

// Whether another instance marked by the event name exists: *found (its window, if any, is
// brought forward). 0 when the mark can be neither made nor looked at, so that nobody can
// tell (last error set; *found false). With a handle place, the event's handle is handed
// back there.
int FindOtherInstance(const char* windowClass, const char* eventName, void** handlePlace, bool* found);
