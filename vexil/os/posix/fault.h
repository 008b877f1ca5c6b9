// Fault injection and resource accounting of the POSIX layer, for tests only. It is compiled
// in with the CMake option VEXIL_FAULT_INJECTION (debug and sanitizer builds); without it
// every hook below is an empty inline function and release builds carry none of it.
//
// Two environment variables drive it. Both are read once, when the process starts, and taken
// out of the environment then, so that programs started by the process run without them.
//
//   VEXIL_FAULT=<operation>:<n>:<error>[:<times>]
//       The n-th call (counting from 1) of the operation fails with the error, a Windows
//       code in decimal or 0x hex; with times, so do the next times - 1 calls of the
//       operation on the same file (a part of a file that fails again when it is read
//       again). Operations: read (FileRead), write (FileWrite; the failing
//       call writes the first half of its bytes, as a disk that fills up does), create (a
//       FileOpen that creates or truncates), rename (FileMove), registry (creating or
//       deleting a key, setting or deleting a value), delete (FileDelete), folder
//       (FolderCreate), close (FileClose; the descriptor is closed all the same, as POSIX
//       does when close reports an error), flush (FileFlush, FolderFlush).
//   VEXIL_FAULT=<operation>:<n>:kill
//       The n-th call of the operation ends the process at once with SIGKILL, as a user
//       or the system that kills it would: no exit handler, no clean-up, files left as they
//       are. A write first writes the first half of its bytes, so that the file is torn;
//       every other call dies before it does anything. Its line in the counting file is
//       written first.
//   VEXIL_FAULT_COUNT=<file>
//       The file gets one line per call of these operations as it happens, "<operation> <n>
//       <target>" (a file's path; for the registry the change and its key or value name),
//       and at process exit (ExitProcess) "count <operation> <calls>" for each operation and
//       "open <kind> <handles>" for the file, find, mapping and registry handles still open.
#pragma once
#include <cstdint>

namespace VOs::Fault {

enum Operation : uint32_t {
    kRead,
    kWrite,
    kCreate,
    kRename,
    kRegistry,
    kDelete,
    kFolder,
    kClose,
    kFlush,
    kOperationCount
};
enum HandleKind : uint32_t { kFileHandle, kFindHandle, kMappingHandle, kRegistryHandle, kHandleKindCount };

#if VEXIL_FAULT_INJECTION

// Counts one call of the operation on target (a path, or a registry change and name).
// True when this call is the one to fail: the last error is then set to the chosen error.
// A call chosen to kill never returns, unless it is a write, which FailWrite ends.
bool Inject(Operation operation, const char* target);
// The same with the target given as a change and its name ("set" and a value name).
bool Inject(Operation operation, const char* change, const char* name);
// The same for a call on an open descriptor, named by the path it has open.
bool InjectOnDescriptor(Operation operation, int fd);
// The failing write: writes the first half of the bytes, then fails with the chosen error
// (or ends the process).
bool FailWrite(int fd, const void* data, uint32_t size, uint32_t* done);
// The failing close: closes the descriptor, then fails with the chosen error.
bool FailClose(int fd);

void Opened(HandleKind kind);
void Closed(HandleKind kind);

// Writes the counts and the handles still open into the counting file, if there is one, and
// any handle still open to the debugger output.
void WriteReport();

#else

inline bool Inject(Operation, const char*) {
    return false;
}
inline bool Inject(Operation, const char*, const char*) {
    return false;
}
inline bool InjectOnDescriptor(Operation, int) {
    return false;
}
inline bool FailWrite(int, const void*, uint32_t, uint32_t*) {
    return false;
}
inline bool FailClose(int) {
    return false;
}
inline void Opened(HandleKind) {}
inline void Closed(HandleKind) {}
inline void WriteReport() {}

#endif

}  // namespace VOs::Fault
