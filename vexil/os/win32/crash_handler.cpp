// Crashes on Windows: the unhandled-exception filter, and the guard for calls that may fault.
//
// The compiler has no structured exception handling of its own, so the guard registers a
// handler frame on the thread's exception chain (fs:[0]) by hand, as a __try block would.
// A frame handler, unlike a vectored one, only sees what no inner handler took: the
// system's own guarded probes inside the call keep working. On a fault it lets the thread go
// on in GuardResume, which jumps back to the guard's setjmp; the chain is then restored to
// what it was when the guard began.
#include <windows.h>

#include <intrin.h>
#include <setjmp.h>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"

namespace VOs {

namespace {

CrashFilter gFilter = nullptr;

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* native) {
    CrashFilter filter = gFilter;
    if (filter == nullptr || native == nullptr || native->ExceptionRecord == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& system = *native->ExceptionRecord;
    ExceptionRecord record{};
    record.code = system.ExceptionCode;
    record.address = reinterpret_cast<uintptr_t>(system.ExceptionAddress);
    record.parameterCount = system.NumberParameters < 15 ? system.NumberParameters : 15;
    for (uint32_t i = 0; i < record.parameterCount; ++i)
        record.parameters[i] = system.ExceptionInformation[i];
    ExceptionPointers pointers{&record, reinterpret_cast<const CrashContext*>(native->ContextRecord), native};
    return filter(&pointers);
}

struct GuardFrame {
    jmp_buf resume;
    GuardFrame* outer;
};

// The innermost guard of each thread.
thread_local GuardFrame* tGuard = nullptr;

// A handler frame of the exception chain.
struct Registration {
    Registration* next;
    void* handler;
};

constexpr DWORD kUnwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;

bool Catches(DWORD code) {
    // Errors (access violations, illegal instructions, divisions by zero, stack overflow
    // ...) and breakpoints; not the informational and warning codes that the system and the
    // run times raise on purpose.
    return (code & 0xF0000000) == 0xC0000000 || code == EXCEPTION_BREAKPOINT;
}

[[noreturn]] void GuardResume() {
    GuardFrame* frame = tGuard;
    longjmp(frame->resume, 1);
}

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
    if ((record->ExceptionFlags & (kUnwinding | EXCEPTION_NONCONTINUABLE)) != 0)
        return ExceptionContinueSearch;
    if (tGuard == nullptr || !Catches(record->ExceptionCode)) return ExceptionContinueSearch;
    // Go on in GuardResume, as if it had been called just below the faulting stack pointer.
    context->Eip = reinterpret_cast<DWORD>(&GuardResume);
    context->Esp = (context->Esp & ~static_cast<DWORD>(15)) - 4;
    return ExceptionContinueExecution;
}

}  // namespace

void* InstallCrashFilter(CrashFilter filter) {
    gFilter = filter;
    return reinterpret_cast<void*>(SetUnhandledExceptionFilter(TopLevelFilter));
}

bool DebugGuardedCall(GuardedFunction function, void* argument) {
    if (function == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    GuardFrame frame;
    frame.outer = tGuard;
    // Volatile: read again after the jump back.
    volatile DWORD chainHead = __readfsdword(0);
    Registration registration{reinterpret_cast<Registration*>(chainHead),
                              reinterpret_cast<void*>(&GuardHandler)};
    if (setjmp(frame.resume) == 0) {
        tGuard = &frame;
        __writefsdword(0, reinterpret_cast<DWORD>(&registration));
        function(argument);
        __writefsdword(0, chainHead);
        tGuard = frame.outer;
        return true;
    }
    __writefsdword(0, chainHead);
    tGuard = frame.outer;
    ::SetLastError(kErrorProcessAborted);
    return false;
}

}  // namespace VOs
