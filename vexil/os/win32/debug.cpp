// Debugger output on Windows.
#include <windows.h>

#include "vexil/os/debug.h"

namespace VOs {

void DebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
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

}  // namespace VOs
