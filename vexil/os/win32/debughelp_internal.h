// Shared by the Windows debugging-library files only.
#pragma once
#include <windows.h>

namespace VOs {

// dbghelp's "MiniDumpWriteDump", or null when the library is unavailable or lacks it.
FARPROC DebugHelpMiniDumpFunction();

}  // namespace VOs
