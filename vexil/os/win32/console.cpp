#include "vexil/os/console.h"

#include <windows.h>

namespace VOs {

// A console answers GetConsoleMode; a redirected handle (file or pipe) does not.
bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace VOs
