// Shared by the error module's own files (verr*.cpp): its two locks and a bounded copy.
// Not for other modules.
#pragma once
#include <cstdint>

#include "vexil/os/crash.h"
#include "vexil/os/sync.h"

namespace VErr::Internal {

// The module lock guards the message sources and the display's handlers, callbacks,
// pending fatal location and box; the exception lock guards the pending exception. Both
// are created on first use and deleted by Teardown.
VOs::Lock* ModuleLock();
VOs::Lock* ExceptionLock();

// Copies text into buffer, cut to capacity - 1 characters and terminated. Returns the
// length copied. capacity must not be 0.
uint32_t CopyText(char* buffer, uint32_t capacity, const char* text);
// Appends text at buffer[length], in the same way; returns the new length.
uint32_t AppendText(char* buffer, uint32_t capacity, uint32_t length, const char* text);

// The pending exception: the crash in progress. The crash handler sets it, only when none
// is pending (false otherwise); the display takes it and clears it (false when none was
// pending). Both under the exception lock. The pointers stay the crash handler's: they are
// valid while it runs, which is while the display that takes them runs.
bool SetPendingException(const VOs::ExceptionPointers& exception);
bool TakePendingException(VOs::ExceptionPointers* exception);

}  // namespace VErr::Internal
