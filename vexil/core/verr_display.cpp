// VErr: the critical-error display, the fatal-error entry points and the reports of
// handles never released.
//
// The display is a small state machine: idle, in progress (a second report, on any thread
// or from inside a handler, returns 0 at once) and suppressed (every report returns 0).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/verr_report.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/debug.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"
#include "vexil/os/sync.h"
#include "vexil/os/window.h"

namespace VErr {

namespace {

constexpr uint32_t kMessageSize = 2048;
constexpr uint32_t kTextSize = 256;

// The display texts that the display uses (GetDisplayText).
enum DisplayText : uint32_t {
    kTextUnknownError = 0,
    kTextIntroduction = 1,
    kTextProgram = 2,
    kTextSourceFile = 3,
    kTextFunction = 4,
    kTextObject = 5,
    kTextHandle = 6,
    kTextExpression = 7,
    kTextExtra = 8,
    kTextAskTerminate = 9,
    kTextAskKeepRunning = 10,
    kTextFile = 11,
    kTextAskDebug = 12,
    kTextAskDebugOrKeepRunning = 13,
    kTextException = 14,
};

int32_t gSuppress = 0;
int32_t gDisplaying = 0;

// The last location shown, for the once-per-location option; under the module lock.
char gLastLocation[VOs::kPathCapacity];
int32_t gLastLine = 0;
bool gHaveLastLocation = false;

// The pending fatal location; under the module lock.
const char* gFatalFile = nullptr;
int32_t gFatalLine = 0;
uint32_t gFatalThread = 0;
bool gFatalPending = false;

// The pending exception; under the exception lock.
VOs::ExceptionPointers gPendingException;
bool gExceptionPending = false;

// Whether handle leaks are reported: read once from the registry (0 not yet read).
constexpr int32_t kLeaksUnknown = 0;
constexpr int32_t kLeaksIgnored = 1;
constexpr int32_t kLeaksReported = 2;
int32_t gLeakReports = kLeaksUnknown;

// One row of the box's table: what it asks and what each answer means (0: no such answer).
struct BoxRow {
    uint32_t question;
    VOs::BoxButtons buttons;
    uint32_t defaultButton;
    VOs::BoxIcon icon;
    int32_t debugAnswer;
    int32_t keepAnswer;
    int32_t terminateAnswer;
};

const BoxRow& ChooseRow(bool debugger, bool recoverable) {
    static const BoxRow kRows[4] = {
        {kTextAskDebugOrKeepRunning, VOs::BoxButtons::kYesNoCancel, 1, VOs::BoxIcon::kWarning,
         VOs::kAnswerYes, VOs::kAnswerCancel, VOs::kAnswerNo},
        {kTextAskDebug, VOs::BoxButtons::kYesNo, 1, VOs::BoxIcon::kError, VOs::kAnswerYes, 0, VOs::kAnswerNo},
        {kTextAskKeepRunning, VOs::BoxButtons::kOkCancel, 1, VOs::BoxIcon::kWarning, 0, VOs::kAnswerOk,
         VOs::kAnswerCancel},
        {kTextAskTerminate, VOs::BoxButtons::kOk, 0, VOs::BoxIcon::kError, 0, 0, VOs::kAnswerOk},
    };
    return kRows[(debugger ? 0 : 2) + (recoverable ? 0 : 1)];
}

// True when this location was the last one shown; otherwise remembers it.
bool SameAsLastLocation(const char* location, int32_t line) {
    VOs::LockGuard guard(Internal::ModuleLock());
    // A location longer than the copy never matches: it is shown each time.
    if (gHaveLastLocation && gLastLine == line && strncmp(gLastLocation, location, VOs::kPathCapacity) == 0)
        return true;
    Internal::CopyText(gLastLocation, VOs::kPathCapacity, location);
    gLastLine = line;
    gHaveLastLocation = true;
    return false;
}

// A decorated type name such as ".?AUFILEREC@VFile@Vexil@@" is shown as
// "FILEREC (.?AUFILEREC@VFile@Vexil@@)"; any other location as it is.
void LocationDisplayForm(const char* location, int32_t line, char* buffer, uint32_t capacity) {
    size_t length = strlen(location);
    if ((line == kLocationTypeName || line == kLocationHandle) && length >= 6 && location[0] == '.' &&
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

// Appends display text n, formatted, at buffer[used], cut to what is left; the new length.
uint32_t AppendFormatted(char* buffer, uint32_t capacity, uint32_t used, uint32_t n, ...) {
    if (used + 1 >= capacity) return used;
    char format[kTextSize];
    if (Internal::GetDisplayFormat(n, format, sizeof(format)) == 0) return used;
    va_list args;
    va_start(args, n);
    int written = vsnprintf(buffer + used, capacity - used, format, args);
    va_end(args);
    if (written < 0) {
        buffer[used] = '\0';
        return used;
    }
    return used + static_cast<uint32_t>(strlen(buffer + used));
}

uint32_t AppendDisplayText(char* buffer, uint32_t capacity, uint32_t used, uint32_t n) {
    char text[kTextSize];
    GetDisplayText(n, text, sizeof(text));
    return Internal::AppendText(buffer, capacity, used, text);
}

// The executable's name as the file system spells it, cut at its last '.'; empty when the
// file cannot be found.
void Caption(const char* executable, char* buffer, uint32_t capacity) {
    buffer[0] = '\0';
    VOs::FindData data;
    VOs::FindHandle find = VOs::FindFirst(executable, &data);
    if (find == nullptr) return;
    VOs::FindClose(find);
    Internal::CopyText(buffer, capacity, data.name);
    char* dot = strrchr(buffer, '.');
    if (dot != nullptr) *dot = '\0';
}

// The display line of the location's kind.
uint32_t AppendLocation(char* buffer, uint32_t capacity, uint32_t used, const char* location, int32_t line) {
    switch (line) {
        case kLocationFunction:
            return AppendFormatted(buffer, capacity, used, kTextFunction, location);
        case kLocationTypeName:
            return AppendFormatted(buffer, capacity, used, kTextObject, location);
        case kLocationHandle:
            return AppendFormatted(buffer, capacity, used, kTextHandle, location);
        case kLocationFile:
            return AppendFormatted(buffer, capacity, used, kTextFile, location);
        case kLocationException:
            return AppendFormatted(buffer, capacity, used, kTextException, location);
        default:
            return AppendFormatted(buffer, capacity, used, kTextSourceFile, location, static_cast<int>(line));
    }
}

// The error log and, where the system can write one, the minidump; a pending crash gives
// both its context and the kind "Crash".
void WriteLogs(const char* message) {
    DebugLibraryPrepare();
    VOs::ExceptionPointers exception{};
    bool crashed = Internal::TakePendingException(&exception);
    VOs::LocalTime now;
    VOs::GetLocalTime(&now);
    const char* kind = crashed ? "Crash" : "Error";

    VOs::FileHandle log = WriteErrorLog(kind, message, &now);
    if (log != nullptr) {
        ReportWriteBody(kReportDefault | kReportParameters, ReportLine, log, 0,
                        crashed ? exception.context : nullptr);
        VOs::FileClose(log);
    }
    if (DebugLibraryCanWriteMinidumps() && !NoMinidumps()) {
        char path[VOs::kPathCapacity];
        VOs::FileHandle dump = CreateLogFile(kind, "dmp", path, sizeof(path), &now);
        if (dump != nullptr) {
            char reportName[Internal::kReportNameSize];
            Internal::GetReportName(reportName, sizeof(reportName));
            const char* texts[1] = {reportName};
            bool written = ReportWriteMinidump(dump, crashed ? &exception : nullptr, 1, texts) != 0;
            VOs::FileClose(dump);
            // An empty dump beside the log would only mislead whoever reads them.
            if (!written) VOs::FileDelete(path);
        }
    }
    DebugLibraryRelease();
}

int FinishDisplay(int result) {
    VOs::InterlockedExchange(&gDisplaying, 0);
    return result;
}

int ShowDisplay(uint32_t code, const char* location, int32_t line, const char* extra, bool recoverable,
                uint32_t exitCode, bool oncePerLocation) {
    char executable[VOs::kPathCapacity];
    if (VOs::GetExecutablePath(executable, sizeof(executable)) == 0) executable[0] = '\0';
    char caption[VOs::kPathCapacity];
    Caption(executable, caption, sizeof(caption));

    char errorText[kTextSize];
    if (!GetErrorText(code, errorText, sizeof(errorText))) {
        errorText[0] = '\0';
        AppendFormatted(errorText, sizeof(errorText), 0, kTextUnknownError, code & 0xFFFF, code,
                        GetErrorName(code));
    }

    char shownLocation[kMessageSize];
    LocationDisplayForm(location, line, shownLocation, sizeof(shownLocation));

    char message[kMessageSize];
    uint32_t used = Internal::CopyText(message, sizeof(message), shownLocation);
    char number[48];
    if (line > 0) {
        snprintf(number, sizeof(number), "(%u)", static_cast<unsigned>(line));
        used = Internal::AppendText(message, sizeof(message), used, number);
    }
    snprintf(number, sizeof(number), " : error %u: ", code & 0xFFFF);
    used = Internal::AppendText(message, sizeof(message), used, number);
    Internal::AppendText(message, sizeof(message), used, errorText);
    DebugPrintf("%s\n", message);

    used = 0;
    message[0] = '\0';
    used = AppendFormatted(message, sizeof(message), used, kTextIntroduction, errorText);
    used = AppendFormatted(message, sizeof(message), used, kTextProgram, executable);
    if (location[0] != '\0') used = AppendLocation(message, sizeof(message), used, shownLocation, line);
    used = AppendFormatted(message, sizeof(message), used,
                           code == VEXIL_ERROR_ASSERTION ? kTextExpression : kTextExtra, extra);

    if (VSettings::Get(VSettings::kNoErrorLogFiles) == 0)
        WriteLogs(message);
    else
        // Its pointers die with this crash: a later crash must not find them pending.
        Internal::TakePendingException(nullptr);
    if (oncePerLocation) return FinishDisplay(1);

    const BoxRow& row = ChooseRow(VOs::IsDebuggerAttached(), recoverable);
    AppendDisplayText(message, sizeof(message), used, row.question);

    int32_t answer;
    {
        // The handlers and the box: one report at a time asks them.
        VOs::LockGuard guard(Internal::ModuleLock());
        if (!Internal::AskHandlers(code, errorText, location, line, extra)) {
            answer = row.keepAnswer != 0 ? row.keepAnswer : row.terminateAnswer;
        } else {
            VOs::BoxRequest request;
            request.text = message;
            request.caption = caption;
            request.buttons = row.buttons;
            request.icon = row.icon;
            request.defaultButton = row.defaultButton;
            request.topMost = true;
            request.foreground = true;
            request.taskModal = true;
            request.owner = VOs::VisibleMainWindow();
            answer = VOs::ShowMessageBox(request);
        }
    }
    if (row.debugAnswer != 0 && answer == row.debugAnswer) {
        VOs::DebugBreakIfAttached();
        return FinishDisplay(1);
    }
    if (row.keepAnswer != 0 && answer == row.keepAnswer) return FinishDisplay(1);
    // Terminate, and whatever else a box may answer.
    VOs::InterlockedExchange(&gSuppress, 1);
    VOs::ExitProcess(exitCode);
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
    char message[kMessageSize];
    message[0] = '\0';
    if (format != nullptr && vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
    message[sizeof(message) - 1] = '\0';
    DisplayError(code, file, line, message, false, 1);
    // Whatever the display answered, a fatal error ends the process, without exit handlers.
    VOs::ExitProcess(1);
}

}  // namespace

namespace Internal {

bool SetPendingException(const VOs::ExceptionPointers& exception) {
    VOs::LockGuard guard(ExceptionLock());
    if (gExceptionPending) return false;
    gPendingException = exception;
    gExceptionPending = true;
    return true;
}

bool TakePendingException(VOs::ExceptionPointers* exception) {
    VOs::LockGuard guard(ExceptionLock());
    if (!gExceptionPending) return false;
    if (exception != nullptr) *exception = gPendingException;
    gPendingException = VOs::ExceptionPointers{};
    gExceptionPending = false;
    return true;
}

}  // namespace Internal

int DisplayError(uint32_t code, const char* location, int32_t line, const char* extra, bool recoverable,
                 uint32_t exitCode) {
    if (VOs::InterlockedRead(&gSuppress) != 0) return 0;
    if (location == nullptr) location = "";
    if (extra == nullptr) extra = "";
    bool oncePerLocation = VSettings::Get(VSettings::kDisplayOncePerLocation) != 0;
    if (oncePerLocation && SameAsLastLocation(location, line)) return 1;
    if (VOs::InterlockedCompareExchange(&gDisplaying, 1, 0) != 0) return 0;
    return ShowDisplay(code, location, line, extra, recoverable, exitCode, oncePerLocation);
}

int DisplayErrorFormatted(uint32_t code, const char* location, int32_t line, bool recoverable,
                          uint32_t exitCode, const char* format, ...) {
    char extra[kMessageSize];
    extra[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        if (vsnprintf(extra, sizeof(extra), format, args) < 0) extra[0] = '\0';
        va_end(args);
    }
    return DisplayError(code, location, line, extra, recoverable, exitCode);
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

void SuppressDisplay(bool suppress) {
    VOs::InterlockedExchange(&gSuppress, suppress ? 1 : 0);
}

bool IsDisplaying() {
    return VOs::InterlockedRead(&gDisplaying) != 0;
}

void ReportHandleLeak(const char* typeName, const char* detail) {
    if (VOs::InterlockedRead(&gLeakReports) == kLeaksUnknown) {
        uint32_t value = 0;
        if (!VReg::LoadValue("Internal", "Debug Memory", 0, &value)) value = 0;
        VOs::InterlockedCompareExchange(&gLeakReports, value != 0 ? kLeaksReported : kLeaksIgnored,
                                        kLeaksUnknown);
    }
    if (VOs::InterlockedRead(&gLeakReports) != kLeaksReported) return;
    if (typeName == nullptr) typeName = "";
    char text[kTextSize];
    if (detail != nullptr && detail[0] != '\0')
        snprintf(text, sizeof(text), "%s (%s)", typeName, detail);
    else
        snprintf(text, sizeof(text), "%s", typeName);
    if (VSettings::Get(VSettings::kHandleReportsToDebugger) != 0) {
        // In 200 characters: a long name is cut.
        char line[200];
        uint32_t length = Internal::CopyText(line, sizeof(line), "Vexil Error : handle never released -- ");
        length = Internal::AppendText(line, sizeof(line), length, text);
        Internal::AppendText(line, sizeof(line), length, "\n");
        VOs::DebugOutput(line);
        return;
    }
    DisplayError(VEXIL_ERROR_HANDLE_NEVER_RELEASED, text, kLocationHandle, nullptr, true, 1);
}

}  // namespace VErr
