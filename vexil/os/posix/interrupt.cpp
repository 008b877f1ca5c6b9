// The signals are blocked in every thread and taken by one that waits for them with
// sigwait, so that the cleanup runs as ordinary code rather than inside a signal handler.
#include "vexil/os/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "vexil/os/posix/error_map.h"

namespace VOs {

namespace {

std::mutex gMutex;
InterruptCleanup gFunction = nullptr;
void* gContext = nullptr;
std::atomic<bool> gWaiting{false};
std::atomic<bool> gInterrupted{false};

// A program that would end by itself while its interrupt is handled (a write into the folder
// that the cleanup removes fails, say) waits for the interrupt to end it instead, so that
// the cleanup finishes and the exit status is the signal's.
void WaitWhileInterrupted() {
    while (gInterrupted.load())
        pause();
}

void SetCleanup(InterruptCleanup function, void* context) {
    std::lock_guard<std::mutex> guard(gMutex);
    gFunction = function;
    gContext = context;
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void* WaitForInterrupt(void*) {
    const sigset_t set = InterruptSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    gInterrupted.store(true);
    {
        // Under the lock, so that a program that withdraws its cleanup meanwhile (and then
        // frees what it works on) waits for it to finish.
        std::lock_guard<std::mutex> guard(gMutex);
        if (gFunction) gFunction(gContext);
    }
    // Ended by the signal itself, so that a shell sees what it would have seen without us.
    struct sigaction initial = {};
    initial.sa_handler = SIG_DFL;
    sigaction(signal, &initial, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

bool CleanUpOnInterrupt(InterruptCleanup cleanup, void* context) {
    SetCleanup(cleanup, context);
    if (gWaiting.exchange(true)) return true;
    std::atexit(WaitWhileInterrupted);
    const sigset_t set = InterruptSignals();
    int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (error == 0) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        error = pthread_create(&thread, &attributes, WaitForInterrupt, nullptr);
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        gWaiting.store(false);
        SetCleanup(nullptr, nullptr);
        SetLastErrorFromErrno(error);
        return false;
    }
    return true;
}

void NoCleanUpOnInterrupt() {
    SetCleanup(nullptr, nullptr);
}

}  // namespace VOs
