// Debugger output on Windows.
#include <windows.h>

#include "vexil/os/debug.h"

namespace VOs {

namespace {

// The thread whose breakpoint is to be swallowed.
DWORD gBreakingThread = 0;

LONG CALLBACK SwallowBreakpoint(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT &&
        GetCurrentThreadId() == gBreakingThread)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void DebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
}

bool DebugOutputIsStandardError() {
    return false;
}

bool IsDebuggerAttached() {
    // Looked up at run time: the oldest systems have no such function, which means no debugger.
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (kernel == nullptr) return false;
    using IsDebuggerPresentFn = BOOL(WINAPI*)();
    auto query = reinterpret_cast<IsDebuggerPresentFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsDebuggerPresent")));
    bool attached = query != nullptr && query() != 0;
    FreeLibrary(kernel);
    return attached;
}

bool DebugBreakIfAttached() {
    if (!IsDebuggerAttached()) return false;
    // The debugger sees the breakpoint first; one that it passes on reaches the vectored
    // handler, which resumes after the raise.
    PVOID handler = AddVectoredExceptionHandler(1, SwallowBreakpoint);
    if (handler == nullptr) return false;
    gBreakingThread = GetCurrentThreadId();
    RaiseException(EXCEPTION_BREAKPOINT, 0, 0, nullptr);
    gBreakingThread = 0;
    RemoveVectoredExceptionHandler(handler);
    return true;
}

}  // namespace VOs
