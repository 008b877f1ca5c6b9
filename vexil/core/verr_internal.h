// Shared by the error module's own files (verr*.cpp): its two locks and a bounded copy.
// Not for other modules.
#pragma once
#include <cstdint>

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

}  // namespace VErr::Internal
