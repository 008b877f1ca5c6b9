// Shared by the error module's own files (verr*.cpp): its two locks and a bounded copy.
// Not for other modules.
#pragma once
#include <cstdint>

#include "vexil/os/crash.h"
#include "vexil/os/file.h"
#include "vexil/os/sync.h"
#include "vexil/os/time.h"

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

// Display text n as the display formats with it: the program's own text only when it takes
// the same arguments as the built-in one, else the built-in text. Returns the length.
uint32_t GetDisplayFormat(uint32_t n, char* buffer, uint32_t size);

// The display handlers (verr_handlers.cpp). AskHandlers runs under the module lock: true
// when every handler let the display go on (or there is none), false when one answered in
// place of the user. FreeHandlers gives every node back; Teardown calls it.
bool AskHandlers(uint32_t code, const char* errorText, const char* location, int32_t line, const char* extra);
void FreeHandlers();

// The report name (SetReportName), cut to capacity - 1 characters; it holds at most
// kReportNameSize - 1.
inline constexpr uint32_t kReportNameSize = 128;
void GetReportName(char* buffer, uint32_t capacity);

// CreateLogFile and WriteErrorLog for an executable at executablePath: the public calls
// pass the program's own path, tests one in a folder of their own.
VOs::FileHandle CreateLogFileFor(const char* executablePath, const char* kind, const char* extension,
                                 char* pathBuffer, uint32_t size, const VOs::LocalTime* time);
VOs::FileHandle WriteErrorLogFor(const char* executablePath, const char* kind, const char* text,
                                 const VOs::LocalTime* time);

}  // namespace VErr::Internal
