// The patch log: this run's text in memory and the clean flag.
#include "runner/logfile.h"

#include <cstring>

#include "runner/logfile_internal.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace LogInternal {

// Holds one run's report in a single global state: LogPrintf formats and passes on to LogAppend,
// which stores the text and drops the clean flag. The flag later picks the result line, and
// LogReset empties the state for another run. Constant initialization makes it usable before any
// dynamic initializer runs.
constinit State gLog{};

// Clearing pointer and length together lets a repeated call do nothing.
void FreeOlder() {
    if (gLog.older != nullptr) VMem::Free(gLog.older, kTag, __LINE__);
    gLog.older = nullptr;
    gLog.olderLength = 0;
}

}  // namespace LogInternal

using LogInternal::gLog;

namespace {

// The log grows in whole pages of text.
constexpr uint32_t kTextGranularity = 4096;
constexpr uint32_t kPrintfSize = 1024;

}  // namespace

void LogAppend(const char* text) {
    if (text == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    // Even an empty string clears the flag; only null leaves it.
    gLog.clean = false;
    // Set on each call because LogReset replaces the buffer with a fresh one.
    gLog.text.granularity = kTextGranularity;
    // Runs of plain characters go in whole; a CR is dropped and every LF becomes CR LF.
    const char* run = text;
    // For "a\r\nb" this appends "a", skips the CR, appends CR LF, then appends "b" on reaching the
    // zero.
    for (const char* cursor = text;; ++cursor) {
        char character = *cursor;
        if (character != '\0' && character != '\r' && character != '\n') continue;
        if (cursor != run) GrowBufferOps::Append(&gLog.text, static_cast<uint32_t>(cursor - run), run);
        if (character == '\0') break;
        if (character == '\n') GrowBufferOps::Append(&gLog.text, 2, "\r\n");
        run = cursor + 1;
    }
}

void LogPrintf(const char* format, ...) {
    if (format == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    char buffer[kPrintfSize];
    va_list args;
    va_start(args, format);
    VStr::VPrintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    buffer[sizeof(buffer) - 1] = '\0';
    LogAppend(buffer);
}

bool LogIsClean() {
    return gLog.clean;
}

void LogSetClean() {
    gLog.clean = true;
}

char* LogCopyText() {
    uint32_t length = gLog.text.length;
    auto* copy = static_cast<char*>(VMem::Alloc(length + 1, LogInternal::kTag, __LINE__));
    // An empty log may have no data block, and memcpy must not be given null.
    if (length != 0) memcpy(copy, gLog.text.data, length);
    copy[length] = '\0';
    return copy;
}

void LogFreeText(char* copy) {
    if (copy != nullptr) VMem::Free(copy, LogInternal::kTag, __LINE__);
}

// The chosen log folder and path stay as they were.
void LogReset() {
    GrowBufferOps::Release(&gLog.text);
    gLog.text = GrowBuffer{};
    LogInternal::FreeOlder();
    gLog.clean = true;
}

// The pointer refers to the live buffer, so use it before the next append or reset.
const char* LogText(uint32_t* length) {
    if (length != nullptr) *length = gLog.text.length;
    return gLog.text.data != nullptr ? reinterpret_cast<const char*>(gLog.text.data) : "";
}
