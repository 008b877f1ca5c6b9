// Text for a developer watching the program: the debugger output.
#pragma once

namespace VOs {

// Windows: OutputDebugString. POSIX: standard error, but only when the environment
// variable VEXIL_DEBUG_OUTPUT is set, so that test runs stay quiet.
void DebugOutput(const char* text);

// True when a debugger is attached to the process.
bool IsDebuggerAttached();

}  // namespace VOs
