// The test programs' main on Windows.
//
// GoogleTest gives every thread that reports a result a watcher thread of its own, started
// while the test runs. Wine kills the whole process with a signal when the program ends while
// such a thread is still starting: a test that passed then fails as "SegFault" after
// "[  PASSED  ]", about once in a hundred runs on a busy machine. So before it returns, main
// waits until every thread of the process has started (a thread counts from its attach
// notification, which the loader sends once the thread is set up), for at most a few seconds.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <atomic>

namespace {

std::atomic<long> gAttached{1};  // the main thread never sends an attach notification

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) ++gAttached;
    if (reason == DLL_THREAD_DETACH) --gAttached;
}

// The loader calls every callback that the program's TLS directory lists; the run time's
// start-up code ends that list after the sections .CRT$XLA to .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK kOnThreadEvent =
    OnThreadEvent;

long ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

void WaitUntilEveryThreadHasStarted() {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    for (;;) {
        const long threads = ThreadsOfThisProcess();
        if (threads < 0 || threads <= gAttached.load() || GetTickCount64() >= deadline) return;
        Sleep(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    WaitUntilEveryThreadHasStarted();
    return result;
}
