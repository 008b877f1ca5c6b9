// VErr: the crash handler that turns a crash into a critical-error display with a crash
// report, call stacks for other modules, and the warning when the debugging library is
// missing.
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"
#include "vexil/os/window.h"

namespace VErr {

namespace {

// Turns a crash into text and passes it to the critical-error display. The filter first stores the
// exception as pending, so that the display can take it for the log and minidump, then formats its
// texts in stack buffers and runs the display under a guard, with a plain file as fallback. Call
// stack capture and the missing-library check work apart from that path; both pair each
// DebugLibraryPrepare with a DebugLibraryRelease, even when preparing fails.
constexpr uint32_t kExceptionNameSize = 40;
constexpr uint32_t kDescriptionSize = 80;
constexpr uint32_t kTextSize = 256;
constexpr uint32_t kCaptureMaxFrames = 32;

// These continue the display's own text numbers, which end at 14 in verr_display.cpp; both go to
// GetDisplayText, so a number must not be used twice.
constexpr uint32_t kTextAccessViolation = 15;
constexpr uint32_t kTextRead = 16;
constexpr uint32_t kTextWritten = 17;
constexpr uint32_t kTextMissingLibrary = 18;
constexpr uint32_t kTextMissingLibraryCaption = 19;

// Carries both texts through the guarded call's single void pointer; they stay in CrashFilter's
// stack buffers.
struct Display {
    const char* description;
    const char* detail;
};

// Not recoverable, so the box offers no way to keep running; the process exits with code 1 if the
// user terminates it.
void ShowCrash(void* raw) {
    const auto& display = *static_cast<const Display*>(raw);
    DisplayError(VEXIL_ERROR_FATAL_EXCEPTION, display.description, kLocationException, display.detail, false,
                 1);
}

void WriteAll(VOs::FileHandle file, const char* text) {
    uint32_t done = 0;
    VOs::FileWrite(file, text, VStr::Len(text), &done);
}

// The display itself crashed: what is known goes into a file of the current folder.
void WriteExceptionFailed(const char* description, const char* detail) {
    VOs::FileHandle file = VOs::FileOpen("Errors\\exception-failed.txt", VOs::kFileWrite,
                                         VOs::kShareRead | VOs::kShareWrite, VOs::kCreateAlways);
    if (file == nullptr) return;
    WriteAll(file, "Exception handler died\r\n");
    WriteAll(file, "Original exception:\r\n");
    WriteAll(file, description);
    WriteAll(file, "\r\n");
    WriteAll(file, detail);
    VOs::FileClose(file);
}

// State of one stack walk: index counts the frames offered, stored only the addresses written.
struct Capture {
    uintptr_t* addresses;
    uint32_t capacity;
    uint32_t stored;
    uint32_t skip;
    uint32_t index;
};

// Returns false to end the walk once the array is full. With skip 1 and capacity 2, frame 0 is
// dropped, frames 1 and 2 are stored and the walk stops. The write comes before the capacity
// check, so capacity must be at least 1.
bool CaptureFrame(void* raw, const VOs::StackFrame& frame) {
    auto& capture = *static_cast<Capture*>(raw);
    uint32_t index = capture.index++;
    if (frame.pc == 0 || index < capture.skip) return true;
    capture.addresses[capture.stored++] = frame.pc;
    return capture.stored < capture.capacity;
}

// Under the debugging library's lock: symbols for call stacks are set up once and kept.
bool gCaptureSymbols = false;

}  // namespace

namespace Internal {

// Leaves the buffer empty for other exceptions, so the display gets an empty detail, not a null
// one.
void AccessViolationDetail(const VOs::ExceptionRecord& record, char* buffer, uint32_t capacity) {
    if (capacity == 0) return;
    buffer[0] = '\0';
    if (record.code != VOs::kExceptionAccessViolation || record.parameterCount != 2) return;
    char format[kTextSize];
    char access[kTextSize];
    GetDisplayText(kTextAccessViolation, format, sizeof(format));
    GetDisplayText(record.parameters[0] != 0 ? kTextWritten : kTextRead, access, sizeof(access));
    // The faulting instruction comes first, then the data address it touched.
    const uintptr_t addresses[2] = {record.address, record.parameters[1]};
    const char* strings[1] = {access};
    FormatAddressText(buffer, capacity, format, addresses, 2, strings, 1);
}

}  // namespace Internal

int32_t CrashFilter(const VOs::ExceptionPointers* exception) {
    if (exception == nullptr || exception->record == nullptr) return 0;
    const VOs::ExceptionRecord& record = *exception->record;
    // Set only when none is pending: the first crash is the one reported.
    Internal::SetPendingException(*exception);

    char name[kExceptionNameSize];
    GetExceptionName(record.code, name, sizeof(name));
    char description[kDescriptionSize];
    // The longest result fits: 10 characters of code, 39 of name, 4 of segment, 16 address digits
    // and 8 of punctuation make 77, plus the terminator, within 80.
    VStr::Printf(description, sizeof(description), "0x%08X (%s) at %04X:%0*llX", record.code, name,
                 VOs::DebugContextCodeSegment(exception->context), Internal::kAddressDigits,
                 static_cast<unsigned long long>(record.address));
    char detail[kTextSize * 2];
    Internal::AccessViolationDetail(record, detail, sizeof(detail));

    Display display{description, detail};
    // False means that the display itself crashed, so the texts already built go to the fallback
    // file.
    if (!VOs::DebugGuardedCall(ShowCrash, &display)) WriteExceptionFailed(description, detail);
    return 0;
}

void* InstallCrashHandler() {
    return VOs::InstallCrashFilter(CrashFilter);
}

// On entry count holds the array's capacity, on return the number of addresses stored. It is 0
// when the library or its symbols are unavailable.
void CaptureCallStack(uintptr_t* addresses, uint32_t* count, uint32_t skip) {
    if (addresses == nullptr || count == nullptr) {
        SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    uint32_t capacity = *count;
    *count = 0;
    if (capacity == 0) return;
    if (DebugLibraryPrepare()) {
        VOs::DebugHelpEnter();
        // A failed setup leaves the flag false, so the next capture tries again.
        if (!gCaptureSymbols)
            gCaptureSymbols = [] {
                char folder[VOs::kPathCapacity];
                Internal::ReportExecutableFolder(folder, sizeof(folder));
                return VOs::DebugHelpInitialize(folder);
            }();
        if (gCaptureSymbols) {
            // From here: this function's own frame is the first.
            VOs::StackStart start{};
            start.pc = VOs::DebugCallerAddress();
            start.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            // The address of a local stands in for the current stack pointer.
            start.stack = reinterpret_cast<uintptr_t>(&start);
            Capture capture{addresses, capacity, 0, skip, 0};
            VOs::DebugStackWalk(start, nullptr, kCaptureMaxFrames, CaptureFrame, &capture);
            *count = capture.stored;
        }
        VOs::DebugHelpLeave();
    }
    DebugLibraryRelease();
}

// Returns 1 when the library is available and 0 when it is missing; ask 0 makes this a silent
// check. Otherwise OK returns 0 and Cancel ends the process.
int WarnMissingDebugLibrary(int ask) {
    bool available = DebugLibraryPrepare();
    DebugLibraryRelease();
    if (available) return 1;
    if (ask == 0) return 0;
    char text[kTextSize];
    char caption[kTextSize];
    GetDisplayText(kTextMissingLibrary, text, sizeof(text));
    GetDisplayText(kTextMissingLibraryCaption, caption, sizeof(caption));
    VOs::BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = VOs::BoxButtons::kOkCancel;
    request.icon = VOs::BoxIcon::kWarning;
    request.topMost = true;
    request.foreground = true;
    request.taskModal = true;
    request.owner = VOs::VisibleMainWindow();
    if (VOs::ShowMessageBox(request) == VOs::kAnswerCancel) VOs::ExitProcess(1);
    return 0;
}

}  // namespace VErr
