// The single-instance guard: a named event that marks a running program, finding a
// top-level window of a class and bringing it forward, and the process error mode.
#pragma once
#include "vexil/os/window_handle.h"

namespace VOs {

// An open named event; null is the invalid handle.
using NamedEvent = void*;

// Creates the named event (auto-reset, not signalled) or opens it when it exists already.
// Returns null on failure (last error set): then nothing is known about the name, and a
// guard must not take it for a new one. On success the last error is kErrorAlreadyExists
// (183) when the name existed before the call, otherwise 0. A null or empty name is
// invalid (87).
//
// Windows: CreateEventA. POSIX, which has no named events: a named lock on a file in the
// user's runtime folder ($XDG_RUNTIME_DIR when it names a folder, else a private folder
// /tmp/vexil-<uid>, which must be the user's own, owner-only and no link). The
// name exists while any handle to it is open, in this or any other process, and dies with
// the last holder, as a Windows event does. The guard only ever asks whether the name
// exists, so this stand-in cannot be signalled or waited on.
NamedEvent NamedEventCreate(const char* name);
// Closes the handle; the name goes away with its last handle. False (6) for null.
bool NamedEventClose(NamedEvent event);

// The first top-level window of the class, whatever its title; null when there is none.
// POSIX has no windows: always null.
WindowHandle FindWindowOfClass(const char* windowClass);
// Brings a window forward: its last active pop-up (the window itself if it has none)
// becomes the foreground window, the pop-up's top child (or the pop-up) gets the keyboard
// focus, and the pop-up is shown in its normal state. Nothing on POSIX.
void BringWindowForward(WindowHandle window);

// Asks the system to show no box of its own for critical errors such as a missing drive
// or medium: the failing call simply fails. Nothing to do on POSIX.
void SetFailCriticalErrors();

}  // namespace VOs
