// Crashes as the system reports them: the exception (Windows: a structured exception;
// POSIX: a fatal signal, given the code of the matching Windows exception) and the
// processor context at the fault. The debugging library of crash reports (debughelp.h)
// reads both.
#pragma once
#include <cstdint>

namespace VOs {

// The platform's processor context (Windows CONTEXT, POSIX ucontext_t); opaque here.
struct CrashContext;

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;

struct ExceptionRecord {
    uint32_t code;      // the Windows exception code (POSIX: the code matching the signal)
    uintptr_t address;  // where it happened
    uint32_t parameterCount;
    uintptr_t parameters[15];  // access violation: [0] non-zero for a write, [1] the address
};

// What a crash handler receives. Valid while the handler runs.
struct ExceptionPointers {
    const ExceptionRecord* record;
    const CrashContext* context;
    const void* native;  // Windows: the system's EXCEPTION_POINTERS, for minidumps; POSIX: null
};

}  // namespace VOs
