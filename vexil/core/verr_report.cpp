// Crash reports: the line writer of the error logs, the busy counter, the report's fixed
// forms, the debugging library's use count and the "No Minidumps" setting.
#include "vexil/core/verr_report.h"

#include <cstdarg>

#include "vexil/core/verr_internal.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/process.h"
#include "vexil/os/sync.h"

namespace VErr {

namespace {

// Holds what the crash-report writers share: the line writer, the counter that admits one report
// at a time, the headings and rules, and the path and address text helpers. The fixed forms write
// only through the ReportWriter they are given, so they work with ReportLine or another writer.
// The file-level state is three integers changed by interlocked calls, so no lock is taken here.
constexpr uint32_t kLineSize = 2048;
// Room for CR LF and the terminator after the text.
constexpr uint32_t kLineTextMax = kLineSize - 3;
constexpr uint32_t kSeparatorLength = 78;
constexpr uint32_t kHeadingRuleLength = 40;

int32_t gBusy = 0;
int32_t gLibraryUses = 0;
int32_t gNoMinidumps = 0;

}  // namespace

void ReportLine(VOs::FileHandle file, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    // The size passed is 2046, so at most 2045 characters are stored and CR LF ends at index 2046
    // at the latest. The indexing below needs the stored length as the result.
    int32_t length = VStr::VPrintf(line, kLineTextMax + 1, format, args);
    va_end(args);
    // A formatting failure becomes an empty line; a negative length would index before the array.
    if (length < 0) length = 0;
    line[length++] = '\r';
    line[length++] = '\n';
    uint32_t done = 0;
    VOs::FileWrite(file, line, static_cast<uint32_t>(length), &done);
}

bool DebugLibraryPrepare() {
    // Counted before the load and whatever its result, so a failed prepare needs its release too.
    VOs::InterlockedIncrement(&gLibraryUses);
    return VOs::DebugHelpLoad();
}

void DebugLibraryRelease() {
    // The library itself stays loaded: other threads may be inside it, and loading it again
    // costs more than it holds.
    VOs::InterlockedDecrement(&gLibraryUses);
}

bool DebugLibraryCanWriteMinidumps() {
    return VOs::DebugHelpLoad() && VOs::DebugHelpCanWriteMinidumps();
}

void SetNoMinidumps(bool noMinidumps) {
    VOs::InterlockedExchange(&gNoMinidumps, noMinidumps ? 1 : 0);
}

bool NoMinidumps() {
    return VOs::InterlockedRead(&gNoMinidumps) != 0;
}

namespace Internal {

bool ReportBegin() {
    // Only the caller that takes the counter from 0 to 1 owns the report. Another sees 2 or more,
    // takes its own step back and returns at once, so a report begun inside another cannot wait on
    // itself.
    if (VOs::InterlockedIncrement(&gBusy) == 1) return true;
    VOs::InterlockedDecrement(&gBusy);
    return false;
}

// Call this only after ReportBegin returned true. One call too many leaves -1, and the next
// ReportBegin would then reach 0, not 1, and refuse.
void ReportEnd() {
    VOs::InterlockedDecrement(&gBusy);
}

void ReportHeading(ReportWriter writer, VOs::FileHandle file, const char* text) {
    char rule[kHeadingRuleLength + 1];
    for (uint32_t i = 0; i < kHeadingRuleLength; ++i)
        rule[i] = '-';
    rule[kHeadingRuleLength] = '\0';
    writer(file, "%s", "");
    writer(file, "%s", rule);
    // The text is an argument, not the format, so a percent sign in it is printed as it is.
    writer(file, "    %s", text);
    writer(file, "%s", rule);
    writer(file, "%s", "");
}

void ReportSeparator(ReportWriter writer, VOs::FileHandle file, char character) {
    char rule[kSeparatorLength + 1];
    for (uint32_t i = 0; i < kSeparatorLength; ++i)
        rule[i] = character;
    rule[kSeparatorLength] = '\0';
    writer(file, "%s", rule);
}

const char* ReportFileName(const char* path) {
    const char* name = path;
    for (const char* cursor = path; *cursor != '\0'; ++cursor) {
        // "C:\Apps\demo.exe" gives "demo.exe", and a path ending in a separator gives an empty
        // name. The result points into path and lives only as long as it does.
        if (*cursor == '/' || *cursor == '\\' || *cursor == ':') name = cursor + 1;
    }
    return name;
}

void ReportExecutableFolder(char* buffer, uint32_t capacity) {
    if (VOs::GetExecutablePath(buffer, capacity) == 0) {
        buffer[0] = '\0';
        return;
    }
    // Starting at the front makes a path without a separator come out empty. "C:\demo.exe" becomes
    // "C:", without the separator.
    char* cut = buffer;
    for (char* cursor = buffer; *cursor != '\0'; ++cursor) {
        if (*cursor == '/' || *cursor == '\\') cut = cursor;
    }
    *cut = '\0';
}

void FormatAddressText(char* buffer, uint32_t capacity, const char* format, const uintptr_t* addresses,
                       uint32_t addressCount, const char* const* strings, uint32_t stringCount) {
    if (capacity == 0) return;
    uint32_t length = 0;
    uint32_t nextAddress = 0;
    uint32_t nextString = 0;
    auto put = [&](const char* text) { length = AppendText(buffer, capacity, length, text); };
    buffer[0] = '\0';
    char piece[2] = {0, 0};
    for (const char* cursor = format; *cursor != '\0';) {
        if (cursor[0] == '%' && cursor[1] == '%') {
            put("%");
            cursor += 2;
        } else if (cursor[0] == '%' && cursor[1] == '0' && cursor[2] == '8' && cursor[3] == 'X' &&
                   nextAddress < addressCount) {
            char number[24];
            // Pads to the target's width: 0x401000 becomes 0000000000401000 on a 64-bit build.
            VStr::Printf(number, sizeof(number), "%0*llX", kAddressDigits,
                         static_cast<unsigned long long>(addresses[nextAddress++]));
            put(number);
            cursor += 4;
        } else if (cursor[0] == '%' && cursor[1] == 's' && nextString < stringCount) {
            put(strings[nextString++]);
            cursor += 2;
        } else {
            // A conversion whose list is used up also lands here, so its characters are copied
            // literally.
            piece[0] = *cursor++;
            put(piece);
        }
    }
}

}  // namespace Internal

}  // namespace VErr
