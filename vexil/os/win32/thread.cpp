// Threads and events on Windows: CreateThread and CreateEvent. An event handle is the
// system's event handle itself; a thread handle is a record of the system's handle and id.
#include <windows.h>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/thread.h"

namespace VOs {

namespace {

constexpr const char* kTag = "VOs::Thread";

// What the new thread needs to call the routine; it frees the block before the call.
struct StartBlock {
    ThreadRoutine routine;
    void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
    StartBlock block = *static_cast<StartBlock*>(parameter);
    VMem::Free(parameter, kTag, __LINE__);
    return block.routine(block.argument);
}

HANDLE Native(EventHandle event) {
    return reinterpret_cast<HANDLE>(event);
}

}  // namespace

struct ThreadObject {
    HANDLE thread;
    uint32_t id;
};

bool ThreadStart(ThreadRoutine routine, void* argument, bool aboveNormal, ThreadHandle* out, uint32_t* id) {
    if (!routine || !out) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = nullptr;
    auto* block = static_cast<StartBlock*>(VMem::Alloc(sizeof(StartBlock), kTag, __LINE__));
    block->routine = routine;
    block->argument = argument;
    // Made suspended, so that the priority is in place before the routine runs.
    DWORD threadId = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadEntry, block, CREATE_SUSPENDED, &threadId);
    if (!handle) {
        DWORD error = ::GetLastError();
        VMem::Free(block, kTag, __LINE__);
        ::SetLastError(error);
        return false;
    }
    // A priority the system refuses leaves the normal one.
    if (aboveNormal) SetThreadPriority(handle, THREAD_PRIORITY_ABOVE_NORMAL);
    auto* thread =
        static_cast<ThreadObject*>(VMem::Alloc(sizeof(ThreadObject), kTag, __LINE__, VMem::kZeroFill));
    thread->thread = handle;
    thread->id = threadId;
    ResumeThread(handle);
    if (id) *id = threadId;
    *out = thread;
    return true;
}

bool ThreadWait(ThreadHandle thread, uint32_t milliseconds) {
    if (!thread) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD result = WaitForSingleObject(thread->thread, milliseconds);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_TIMEOUT) ::SetLastError(kErrorWaitTimeout);
    return false;
}

bool ThreadExitCode(ThreadHandle thread, uint32_t* code) {
    if (!thread || !code) {
        ::SetLastError(thread ? kErrorInvalidParameter : kErrorInvalidHandle);
        return false;
    }
    // STILL_ACTIVE is also a value a routine may return: the wait tells them apart.
    if (WaitForSingleObject(thread->thread, 0) != WAIT_OBJECT_0) {
        ::SetLastError(kErrorNoMoreItems);
        return false;
    }
    DWORD value = 0;
    if (!GetExitCodeThread(thread->thread, &value)) return false;
    *code = value;
    return true;
}

uint32_t ThreadId(ThreadHandle thread) {
    return thread ? thread->id : 0;
}

void ThreadClose(ThreadHandle thread) {
    if (!thread) return;
    CloseHandle(thread->thread);
    VMem::Free(thread, kTag, __LINE__);
}

EventHandle EventCreate(bool manualReset, bool initiallySet) {
    HANDLE event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
    return reinterpret_cast<EventHandle>(event);
}

bool EventSet(EventHandle event) {
    if (!event) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    return SetEvent(Native(event)) != 0;
}

bool EventReset(EventHandle event) {
    if (!event) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    return ResetEvent(Native(event)) != 0;
}

bool EventWait(EventHandle event, uint32_t milliseconds) {
    if (!event) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD result = WaitForSingleObject(Native(event), milliseconds);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_TIMEOUT) ::SetLastError(kErrorWaitTimeout);
    return false;
}

void EventClose(EventHandle event) {
    if (event) CloseHandle(Native(event));
}

}  // namespace VOs
