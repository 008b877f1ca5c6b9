// The console calls its control handler on a thread of its own, in ordinary code; returning
// FALSE then lets the default handler end the process.
#include "vexil/os/interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "vexil/os/errors.h"

namespace VOs {

namespace {

std::mutex gMutex;
InterruptCleanup gFunction = nullptr;
void* gContext = nullptr;
bool gInstalled = false;
std::atomic<bool> gInterrupted{false};

// A program that would end by itself while its interrupt is handled waits for the handler,
// which ends the process once the cleanup is done.
void WaitWhileInterrupted() {
    while (gInterrupted.load())
        Sleep(INFINITE);
}

BOOL WINAPI OnControl(DWORD) {
    gInterrupted.store(true);
    {
        // Under the lock, so that a program that withdraws its cleanup meanwhile (and then
        // frees what it works on) waits for it to finish.
        std::lock_guard<std::mutex> guard(gMutex);
        if (gFunction) gFunction(gContext);
    }
    return FALSE;
}

}  // namespace

bool CleanUpOnInterrupt(InterruptCleanup cleanup, void* context) {
    std::lock_guard<std::mutex> guard(gMutex);
    gFunction = cleanup;
    gContext = context;
    if (gInstalled) return true;
    std::atexit(WaitWhileInterrupted);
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
