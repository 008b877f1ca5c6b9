// The console calls its control handler on a thread of its own, in ordinary code; returning
// FALSE then lets the default handler end the process.
#include "vexil/os/interrupt.h"

#include <windows.h>

#include <mutex>

#include "vexil/os/errors.h"

namespace VOs {

namespace {

std::mutex gMutex;
InterruptCleanup gFunction = nullptr;
void* gContext = nullptr;
bool gInstalled = false;

BOOL WINAPI OnControl(DWORD) {
    InterruptCleanup function = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        function = gFunction;
        context = gContext;
    }
    if (function) function(context);
    return FALSE;
}

}  // namespace

bool CleanUpOnInterrupt(InterruptCleanup cleanup, void* context) {
    std::lock_guard<std::mutex> guard(gMutex);
    gFunction = cleanup;
    gContext = context;
    if (gInstalled) return true;
    if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
        gFunction = nullptr;
        gContext = nullptr;
        SetLastError(::GetLastError());
        return false;
    }
    gInstalled = true;
    return true;
}

void NoCleanUpOnInterrupt() {
    std::lock_guard<std::mutex> guard(gMutex);
    gFunction = nullptr;
    gContext = nullptr;
}

}  // namespace VOs
