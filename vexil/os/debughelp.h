// The system's debugging services, as crash reports use them: the processor context of a
// crash, stack walks, symbols, source lines and modules, minidumps, the process's last
// handler of crashes, a guard for calls that may fault, and the names of user and computer.
//
// Windows: the debugging help library "dbghelp.dll", found already loaded or loaded on
// first use and never unloaded; available when every function that reports need is in it.
// POSIX: the unwinder of the compiler's run time walks the stack, and libdw (elfutils),
// loaded at run time, gives symbols and source lines, with the dynamic linker's symbol
// table (dladdr) as the fallback for symbol names; it is always available, and it writes no
// minidumps.
//
// Addresses are the running process's own. Every call that fails returns false (or 0) and
// leaves a Windows error code as the calling thread's last error.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexil/os/crash.h"
#include "vexil/os/file.h"

namespace VOs {

// ---- Start points and crash contexts -------------------------------------------------

// Where a stack walk starts: a code address, its frame (the frame pointer's value) and the
// stack pointer.
struct StackStart {
    uintptr_t pc;
    uintptr_t frame;
    uintptr_t stack;
};

// The address that this call returns to: a code address inside the caller.
uintptr_t DebugCallerAddress();

// The start point of a crash context: its instruction, frame and stack pointers. False
// (87) for null, or (50) where this processor's context is not read.
bool DebugContextStartPoint(const CrashContext* context, StackStart* start);
// The context's code segment selector; 0 where the processor has none to report.
uint32_t DebugContextCodeSegment(const CrashContext* context);
// The names that reports give the instruction and the stack pointer ("EIP" and "ESP" on
// 32-bit x86).
const char* DebugInstructionPointerName();
const char* DebugStackPointerName();

// The processor registers of a context as report lines, under a heading that names the
// processor ("x86 Registers" on 32-bit x86).
inline constexpr uint32_t kRegisterLineMax = 8;
inline constexpr uint32_t kRegisterLineSize = 128;
struct RegisterLines {
    const char* heading;
    uint32_t count;
    char lines[kRegisterLineMax][kRegisterLineSize];
};
// False (87) for null; (50) with a heading and no lines where this processor's registers
// are not read.
bool DebugContextRegisters(const CrashContext* context, RegisterLines* out);

// ---- Memory ---------------------------------------------------------------------------

// Copies size bytes from address; false (299 partial copy, or 87) when any of them cannot be
// read. Never faults, and reads through the system, not through the program's own loads,
// so that checking tools see no access to the bytes (stacks hold bytes no frame owns).
bool DebugReadMemory(uintptr_t address, void* buffer, size_t size);
// True when size bytes at address can be written, as far as the mapping of their pages
// says. Never faults.
bool DebugIsWritable(uintptr_t address, size_t size);

// The module that holds address and the part of it: its path (cut to capacity - 1), the
// 1-based number of its section (Windows: the PE section; POSIX: the loadable segment of
// the program headers) and the offset from that part's start; 0 and 0 when the module is
// found but none of its parts holds the address. False (487) when no module holds it; the
// path is then empty.
bool DebugAddressSection(uintptr_t address, char* modulePath, uint32_t capacity, uint32_t* section,
                         uintptr_t* offset);

// ---- The debugging library -----------------------------------------------------------

// The name that reports give the library ("DBGHELP.DLL"; POSIX "libdw").
const char* DebugHelpName();
// Finds or loads the library once (under its own lock); true when it is available. False
// with the loader's error, or 127 when a needed function is missing.
bool DebugHelpLoad();
// True when the library is available and can write minidumps.
bool DebugHelpCanWriteMinidumps();
// The library's own lock, for callers that keep symbols across calls. Recursive.
void DebugHelpEnter();
void DebugHelpLeave();

// Symbol options, with the system's bits.
inline constexpr uint32_t kSymOptDeferredLoads = 0x04;
inline constexpr uint32_t kSymOptLoadLines = 0x10;
uint32_t DebugHelpGetOptions();
void DebugHelpSetOptions(uint32_t options);

// Starts symbol handling for this process, with the loaded modules, searching searchPath
// (a folder; may be null) for symbol files. Sessions nest: each successful call is matched
// by one DebugHelpCleanup, and the symbols go when the last one ends.
bool DebugHelpInitialize(const char* searchPath);
void DebugHelpCleanup();

// One frame of a walk: its code address (0 when the walk found none there), its frame
// (Windows: the frame pointer's value; POSIX: the canonical frame address, its caller's stack
// pointer), its stack pointer, and the four words where its first parameters are passed on
// the stack (0 where they cannot be read; on x86-64 the first six go in registers).
struct StackFrame {
    uintptr_t pc;
    uintptr_t frame;
    uintptr_t stack;
    uintptr_t parameters[4];
};
// Returns true to go on with the walk.
using StackVisitor = bool (*)(void* state, const StackFrame& frame);
// Walks the calling thread's stack from start, at most maxFrames frames, the first being
// start's own; context (may be null) is the crash context that start came from. Needs a
// symbol session on Windows. True when the walk ended at the stack's end, at maxFrames or
// by the visitor; false (with the step's error) when a step failed.
bool DebugStackWalk(const StackStart& start, const CrashContext* context, uint32_t maxFrames,
                    StackVisitor visitor, void* state);

// The symbol that holds address and the offset from it. Needs a session.
bool DebugSymbolFromAddress(uintptr_t address, char* name, uint32_t capacity, uintptr_t* displacement);
// The source file's path and line of address. Needs a session.
bool DebugLineFromAddress(uintptr_t address, char* file, uint32_t capacity, uint32_t* line);
// The path of the module's image that holds address. Needs a session.
bool DebugModuleFromAddress(uintptr_t address, char* path, uint32_t capacity);
// Every loaded module: its name (its image's path where known), base address and image
// size (0 when it cannot be had). Returns true to go on. Needs a session.
using ModuleVisitor = bool (*)(void* state, const char* name, uintptr_t base, uintptr_t size);
bool DebugEnumerateModules(ModuleVisitor visitor, void* state);

// Writes a minidump of the process into file (type "with indirectly referenced memory"), with
// the exception (may be null) as the calling thread's and one user stream per text (at most
// 16, of type 0x1000 plus its index, each holding the text and its terminating zero). The
// dump is written by a thread of its own while the caller waits. False (50 where the
// system writes none).
bool DebugWriteMinidump(FileHandle file, const ExceptionPointers* exception, uint32_t textCount,
                        const char* const* texts);

// ---- Crashes ---------------------------------------------------------------------------

// The process's last handler of crashes: called on the crashing thread. Its result is the
// system's: 0 lets the crash go on to the system's own handling, which ends the process
// (POSIX: the signal's default action, raised again).
using CrashFilter = int32_t (*)(const ExceptionPointers* exception);
// Installs filter and returns the system handler it replaced (opaque; null when none).
// Windows: the unhandled-exception filter. POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT, on an alternate stack for the installing thread; a signal is given the code of
// the matching Windows exception (SIGSEGV: 0xC0000005, with [write?, address]).
void* InstallCrashFilter(CrashFilter filter);

// Calls function(argument) so that a fault inside it (an access violation, an illegal
// instruction, a division by zero, a breakpoint that no debugger takes) returns here
// instead of ending the process: true when function returned, false (1067) when it
// faulted. What the function held at the fault stays held. Guards nest; each thread has
// its own.
using GuardedFunction = void (*)(void* argument);
bool DebugGuardedCall(GuardedFunction function, void* argument);

// ---- Names -----------------------------------------------------------------------------

// The name of the user that runs the process, cut to capacity - 1 characters.
bool SystemUserName(char* buffer, uint32_t capacity);
// The computer's name (POSIX: the host name), cut to capacity - 1 characters.
bool SystemComputerName(char* buffer, uint32_t capacity);

}  // namespace VOs
