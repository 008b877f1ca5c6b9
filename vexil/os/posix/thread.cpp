// Threads and events on POSIX: joinable pthreads whose end is announced through a condition
// variable (pthread_join has no time-out), and events as a flag under a mutex with a
// condition variable on the monotonic clock, so that a change of the wall clock never
// lengthens or shortens a wait.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/thread.h"

namespace VOs {

namespace {

constexpr const char* kTag = "VOs::Thread";

// A state guarded by a mutex, with a condition variable that waits on the monotonic clock.
struct Guarded {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
};

void GuardedInit(Guarded* guarded) {
    pthread_mutex_init(&guarded->mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&guarded->changed, &attributes);
    pthread_condattr_destroy(&attributes);
}

void GuardedDestroy(Guarded* guarded) {
    pthread_cond_destroy(&guarded->changed);
    pthread_mutex_destroy(&guarded->mutex);
}

timespec Deadline(uint32_t milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Waits under the held mutex until ready() holds, at most milliseconds. True when it holds.
template <typename Ready>
bool WaitUntil(Guarded* guarded, uint32_t milliseconds, Ready ready) {
    if (milliseconds == kWaitForever) {
        while (!ready())
            pthread_cond_wait(&guarded->changed, &guarded->mutex);
        return true;
    }
    timespec at = Deadline(milliseconds);
    while (!ready()) {
        if (pthread_cond_timedwait(&guarded->changed, &guarded->mutex, &at) == ETIMEDOUT) return ready();
    }
    return true;
}

}  // namespace

struct ThreadObject {
    Guarded guarded;
    pthread_t thread;
    ThreadRoutine routine;
    void* argument;
    uint32_t id;
    bool idKnown;
    bool ended;
    bool closed;  // the handle was given up while the thread ran: the thread frees the record
    uint32_t exitCode;
};

namespace {

void FreeThread(ThreadObject* thread) {
    GuardedDestroy(&thread->guarded);
    VMem::Free(thread, kTag, __LINE__);
}

void* ThreadEntry(void* argument) {
    ThreadObject* thread = static_cast<ThreadObject*>(argument);
    pthread_mutex_lock(&thread->guarded.mutex);
    thread->id = static_cast<uint32_t>(syscall(SYS_gettid));
    thread->idKnown = true;
    pthread_cond_broadcast(&thread->guarded.changed);
    pthread_mutex_unlock(&thread->guarded.mutex);

    uint32_t code = thread->routine(thread->argument);

    pthread_mutex_lock(&thread->guarded.mutex);
    thread->exitCode = code;
    thread->ended = true;
    bool closed = thread->closed;
    pthread_cond_broadcast(&thread->guarded.changed);
    pthread_mutex_unlock(&thread->guarded.mutex);
    // A closed handle detached the thread: nobody else will touch the record again.
    if (closed) FreeThread(thread);
    return nullptr;
}

}  // namespace

bool ThreadStart(ThreadRoutine routine, void* argument, bool aboveNormal, ThreadHandle* out, uint32_t* id) {
    // Raising a thread above the normal priority needs privileges on POSIX: it runs at the
    // normal one.
    (void)aboveNormal;
    if (!routine || !out) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = nullptr;
    ThreadObject* thread =
        static_cast<ThreadObject*>(VMem::Alloc(sizeof(ThreadObject), kTag, __LINE__, VMem::kZeroFill));
    GuardedInit(&thread->guarded);
    thread->routine = routine;
    thread->argument = argument;
    int error = pthread_create(&thread->thread, nullptr, ThreadEntry, thread);
    if (error != 0) {
        FreeThread(thread);
        SetLastError(error == EAGAIN ? kErrorNotEnoughMemory : ErrorFromErrno(error));
        return false;
    }
    // The id is the kernel's thread id, which only the thread itself can ask for.
    pthread_mutex_lock(&thread->guarded.mutex);
    WaitUntil(&thread->guarded, kWaitForever, [thread] { return thread->idKnown; });
    if (id) *id = thread->id;
    pthread_mutex_unlock(&thread->guarded.mutex);
    *out = thread;
    return true;
}

bool ThreadWait(ThreadHandle thread, uint32_t milliseconds) {
    if (!thread) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    pthread_mutex_lock(&thread->guarded.mutex);
    bool ended = WaitUntil(&thread->guarded, milliseconds, [thread] { return thread->ended; });
    pthread_mutex_unlock(&thread->guarded.mutex);
    if (!ended) SetLastError(kErrorWaitTimeout);
    return ended;
}

bool ThreadExitCode(ThreadHandle thread, uint32_t* code) {
    if (!thread || !code) {
        SetLastError(thread ? kErrorInvalidParameter : kErrorInvalidHandle);
        return false;
    }
    pthread_mutex_lock(&thread->guarded.mutex);
    bool ended = thread->ended;
    if (ended) *code = thread->exitCode;
    pthread_mutex_unlock(&thread->guarded.mutex);
    if (!ended) SetLastError(kErrorNoMoreItems);
    return ended;
}

uint32_t ThreadId(ThreadHandle thread) {
    return thread ? thread->id : 0;
}

void ThreadClose(ThreadHandle thread) {
    if (!thread) return;
    pthread_mutex_lock(&thread->guarded.mutex);
    bool ended = thread->ended;
    if (!ended) thread->closed = true;
    pthread_mutex_unlock(&thread->guarded.mutex);
    if (ended) {
        // It has left its routine: joining it takes a moment at most.
        pthread_join(thread->thread, nullptr);
        FreeThread(thread);
    } else {
        pthread_detach(thread->thread);
    }
}

struct EventObject {
    Guarded guarded;
    bool manualReset;
    bool set;
};

EventHandle EventCreate(bool manualReset, bool initiallySet) {
    EventObject* event =
        static_cast<EventObject*>(VMem::Alloc(sizeof(EventObject), kTag, __LINE__, VMem::kZeroFill));
    GuardedInit(&event->guarded);
    event->manualReset = manualReset;
    event->set = initiallySet;
    return event;
}

bool EventSet(EventHandle event) {
    if (!event) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    pthread_mutex_lock(&event->guarded.mutex);
    event->set = true;
    // Every waiter looks again; an auto-reset event lets only the first one through.
    pthread_cond_broadcast(&event->guarded.changed);
    pthread_mutex_unlock(&event->guarded.mutex);
    return true;
}

bool EventReset(EventHandle event) {
    if (!event) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    pthread_mutex_lock(&event->guarded.mutex);
    event->set = false;
    pthread_mutex_unlock(&event->guarded.mutex);
    return true;
}

bool EventWait(EventHandle event, uint32_t milliseconds) {
    if (!event) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    pthread_mutex_lock(&event->guarded.mutex);
    bool set = WaitUntil(&event->guarded, milliseconds, [event] { return event->set; });
    if (set && !event->manualReset) event->set = false;
    pthread_mutex_unlock(&event->guarded.mutex);
    if (!set) SetLastError(kErrorWaitTimeout);
    return set;
}

void EventClose(EventHandle event) {
    if (!event) return;
    GuardedDestroy(&event->guarded);
    VMem::Free(event, kTag, __LINE__);
}

}  // namespace VOs
