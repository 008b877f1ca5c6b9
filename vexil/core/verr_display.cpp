// VErr: the critical-error display, in its first form, and the fatal-error entry points.
//
// This form checks the suppress flag, the once-per-location option and re-entry, builds
// the error text and the summary line, writes that line to the debugger output and to
// standard error, and then acts as the message box's default button would: every row of
// the box defaults to terminating the process. The box itself, the error log files and
// the display handlers arrive with the full error display.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/process.h"
#include "vexil/os/sync.h"

namespace VErr {

namespace {

constexpr uint32_t kSummarySize = 2048;
constexpr uint32_t kErrorTextSize = 256;
constexpr uint32_t kLocationSize = 260;
constexpr int32_t kLineTypeName = -2;
constexpr int32_t kLineHandle = -3;

// Display text 0: the error text of a code that has no message.
constexpr const char kUnknownErrorText[] = "ERROR #%u (0x%08x) %s";

int32_t gSuppress = 0;
int32_t gDisplaying = 0;

// The last location shown, for the once-per-location option; under the module lock.
char gLastLocation[kLocationSize];
int32_t gLastLine = 0;
bool gHaveLastLocation = false;

// The pending fatal location; under the module lock.
const char* gFatalFile = nullptr;
int32_t gFatalLine = 0;
uint32_t gFatalThread = 0;
bool gFatalPending = false;

// True when this location was the last one shown; otherwise remembers it.
bool SameAsLastLocation(const char* location, int32_t line) {
    VOs::LockGuard guard(Internal::ModuleLock());
    // A location longer than the copy never matches: it is shown each time.
    if (gHaveLastLocation && gLastLine == line && strncmp(gLastLocation, location, kLocationSize) == 0)
        return true;
    Internal::CopyText(gLastLocation, kLocationSize, location);
    gLastLine = line;
    gHaveLastLocation = true;
    return false;
}

// A decorated type name such as ".?AUFILEREC@VFile@Vexil@@" is shown as
// "FILEREC (.?AUFILEREC@VFile@Vexil@@)"; any other location as it is.
void LocationDisplayForm(const char* location, int32_t line, char* buffer, uint32_t capacity) {
    size_t length = strlen(location);
    if ((line == kLineTypeName || line == kLineHandle) && length >= 6 && location[0] == '.' &&
        location[3] == 'U' && strpbrk(location + 4, "?@") != nullptr) {
        const char* name = location + 4;
        size_t nameLength = strcspn(name, "?@");
        while (nameLength > 0 && name[nameLength - 1] == '_')
            --nameLength;
        uint32_t used = 0;
        for (size_t i = 0; i < nameLength && used + 1 < capacity; ++i)
            buffer[used++] = name[i];
        buffer[used] = '\0';
        used = Internal::AppendText(buffer, capacity, used, " (");
        used = Internal::AppendText(buffer, capacity, used, location);
        Internal::AppendText(buffer, capacity, used, ")");
        return;
    }
    Internal::CopyText(buffer, capacity, location);
}

// One line on standard error: the error text's own CR LF is dropped, so that the line
// ends once, in the stream's own line end.
void WriteToStandardError(const char* text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    fwrite(text, 1, length, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

[[noreturn]] void FatalWithArgs(uint32_t code, const char* format, va_list args) {
    const char* file = nullptr;
    int32_t line = 0;
    {
        VOs::LockGuard guard(Internal::ModuleLock());
        if (gFatalPending && gFatalThread == VOs::CurrentThreadId()) {
            file = gFatalFile;
            line = gFatalLine;
            gFatalPending = false;
            gFatalFile = nullptr;
            gFatalLine = 0;
        }
    }
    char message[kSummarySize];
    message[0] = '\0';
    if (format != nullptr && vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
    message[sizeof(message) - 1] = '\0';
    DisplayError(code, file, line, message, false, 1);
    // Whatever the display answered, a fatal error ends the process, without exit handlers.
    VOs::ExitProcess(1);
}

}  // namespace

int DisplayError(uint32_t code, const char* location, int32_t line, const char* extra, bool recoverable,
                 uint32_t exitCode) {
    // The box will show these; this form only has the summary line.
    (void)extra;
    (void)recoverable;
    if (VOs::InterlockedRead(&gSuppress) != 0) return 0;
    if (location == nullptr) location = "";
    bool oncePerLocation = VSettings::Get(VSettings::kDisplayOncePerLocation) != 0;
    if (oncePerLocation && SameAsLastLocation(location, line)) return 1;
    if (VOs::InterlockedCompareExchange(&gDisplaying, 1, 0) != 0) return 0;

    char errorText[kErrorTextSize];
    if (!GetErrorText(code, errorText, sizeof(errorText))) {
        snprintf(errorText, sizeof(errorText), kUnknownErrorText, code & 0xFFFF, code, GetErrorName(code));
    }

    char shownLocation[kSummarySize];
    LocationDisplayForm(location, line, shownLocation, sizeof(shownLocation));

    char summary[kSummarySize];
    uint32_t used = Internal::CopyText(summary, sizeof(summary), shownLocation);
    char number[48];
    if (line > 0) {
        snprintf(number, sizeof(number), "(%u)", static_cast<unsigned>(line));
        used = Internal::AppendText(summary, sizeof(summary), used, number);
    }
    snprintf(number, sizeof(number), " : error %u: ", code & 0xFFFF);
    used = Internal::AppendText(summary, sizeof(summary), used, number);
    Internal::AppendText(summary, sizeof(summary), used, errorText);
    DebugPrintf("%s\n", summary);
    WriteToStandardError(summary);

    if (oncePerLocation) {
        VOs::InterlockedExchange(&gDisplaying, 0);
        return 1;
    }
    // The default answer of every row of the box is to terminate.
    VOs::InterlockedExchange(&gSuppress, 1);
    VOs::ExitProcess(exitCode);
}

void PrepareFatal(const char* file, int32_t line) {
    VOs::LockGuard guard(Internal::ModuleLock());
    gFatalFile = file;
    gFatalLine = line;
    gFatalThread = VOs::CurrentThreadId();
    gFatalPending = true;
}

void Fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FatalWithArgs(VEXIL_ERROR_FATAL_CONDITION, format, args);
}

void Fatal(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FatalWithArgs(code, format, args);
}

}  // namespace VErr
