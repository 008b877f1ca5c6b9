// Text for a developer watching the program: the debugger output.
#pragma once

namespace VOs {

// Windows: OutputDebugString. POSIX: standard error, but only when the environment
// variable VEXIL_DEBUG_OUTPUT is set, so that test runs stay quiet.
void DebugOutput(const char* text);

// True when the debugger output is the process's standard error (POSIX with
// VEXIL_DEBUG_OUTPUT set), so that a text meant for both goes out once.
bool DebugOutputIsStandardError();

// True when a debugger is attached to the process.
bool IsDebuggerAttached();

// Breaks into the attached debugger: a breakpoint that the debugger stops at, and that is
// swallowed when the debugger passes it on, so that the program goes on either way. False,
// doing nothing, when no debugger is attached.
bool DebugBreakIfAttached();

}  // namespace VOs
