// Threads and events. A thread runs a routine with one argument and can be waited for with a
// time-out; an event is a flag that threads wait on, reset by hand or by the one wait that
// it releases. Windows: CreateThread and CreateEvent. POSIX: pthreads, and a mutex with a
// condition variable on the monotonic clock per event.
#pragma once
#include <cstdint>

namespace VOs {

// Waits with this time-out never give up.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

struct ThreadObject;
using ThreadHandle = ThreadObject*;  // null is the invalid handle
using ThreadRoutine = uint32_t (*)(void* argument);

// Starts routine(argument) on a new thread. aboveNormal asks for a priority above normal
// where the system grants it without privileges (Windows); elsewhere the thread runs at the
// normal priority, and the start does not fail for it. *id (optional) receives the thread's
// id, the value CurrentThreadId gives on that thread. Fails with 87 for a null routine or
// out, or with the system's error (8 when no thread can be made).
bool ThreadStart(ThreadRoutine routine, void* argument, bool aboveNormal, ThreadHandle* out, uint32_t* id);
// Waits for the thread to end, at most milliseconds (kWaitForever: no limit; 0: a test).
// True once it has ended; false with 258 on time-out, 6 for a null handle.
bool ThreadWait(ThreadHandle thread, uint32_t milliseconds);
// The routine's return value; false with 259 while the thread runs, 6 for a null handle.
bool ThreadExitCode(ThreadHandle thread, uint32_t* code);
// The thread's id (0 for a null handle).
uint32_t ThreadId(ThreadHandle thread);
// Gives the handle up. A thread that still runs goes on running and frees what it holds
// when it ends; nothing waits for it. A null handle does nothing.
void ThreadClose(ThreadHandle thread);

struct EventObject;
using EventHandle = EventObject*;  // null is the invalid handle

// A new event, set or not. A manual-reset event stays set until EventReset and releases
// every waiter; an auto-reset one releases one wait and is reset by it. Null on failure
// (8, or the system's error).
EventHandle EventCreate(bool manualReset, bool initiallySet);
// Each fails with 6 for a null handle.
bool EventSet(EventHandle event);
bool EventReset(EventHandle event);
// Waits until the event is set, at most milliseconds (kWaitForever: no limit; 0: a test).
// True when it was set (an auto-reset event is reset again); false with 258 on time-out.
bool EventWait(EventHandle event, uint32_t milliseconds);
// No thread may wait on the event any more. A null handle does nothing.
void EventClose(EventHandle event);

}  // namespace VOs
