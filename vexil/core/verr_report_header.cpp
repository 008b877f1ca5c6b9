// Crash reports: the header naming the report, the program, the time, the user and the
// computer.
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace VErr {

namespace {

// Writes the block that opens an error log, from a rule of '=' to a rule of '-', with every line
// going through the caller's writer. Option bits select the sections, but their order is fixed:
// name, program, time, user, computer. The busy counter is held throughout, so a body can only be
// written once the header has returned.
constexpr uint32_t kHeaderAll = 0x01;
constexpr uint32_t kHeaderName = 0x02;
constexpr uint32_t kHeaderExe = 0x04;
constexpr uint32_t kHeaderTime = 0x08;
constexpr uint32_t kHeaderComputer = 0x10;
constexpr uint32_t kHeaderUser = 0x20;

constexpr uint32_t kUserNameMax = 256;
constexpr uint32_t kComputerNameMax = 15;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void ReportWriteHeader(uint32_t options, ReportWriter writer, VOs::FileHandle file, const char* reportName,
                       const VOs::LocalTime* time) {
    if (writer == nullptr || !Internal::ReportBegin()) return;
    if (reportName == nullptr) reportName = "";
    if (options == 0 || (options & kHeaderAll) != 0) {
        // Options 0x01 become 0x3D, or 0x3F with a report name. A caller that sets kHeaderName
        // itself gets the name line even when the name is empty.
        options |= kHeaderExe | kHeaderTime | kHeaderComputer | kHeaderUser;
        if (reportName[0] != '\0') options |= kHeaderName;
    }

    Internal::ReportSeparator(writer, file, '=');
    if ((options & kHeaderName) != 0) {
        writer(file, "%s", reportName);
        writer(file, "%s", "");
    }
    if ((options & kHeaderExe) != 0) {
        char path[VOs::kPathCapacity];
        if (VOs::GetExecutablePath(path, sizeof(path)) == 0) path[0] = '\0';
        // Labels are padded to 10 columns so that the values line up; "Computer:", the longest,
        // leaves one blank.
        writer(file, "%-10s%s", "Exe:", path);
    }
    if ((options & kHeaderTime) != 0) {
        VOs::LocalTime now;
        if (time == nullptr) {
            VOs::GetLocalTime(&now);
            // Points at a local of this block, so time must not be used after it.
            time = &now;
        }
        // The range check keeps a bad month from indexing outside the table.
        const char* month = time->month >= 1 && time->month <= 12 ? kMonths[time->month - 1] : "???";
        // Twelve-hour clock: 0 gives 12 AM, 12 gives 12 PM and 15 gives 3 PM.
        int hour = time->hour % 12;
        if (hour == 0) hour = 12;
        writer(file, "%-10s%3s %2d, %4d %2d:%02d:%02d.%03d %cM", "Time:", month, time->day, time->year, hour,
               time->minute, time->second, time->milliseconds, time->hour < 12 ? 'A' : 'P');
    }
    if ((options & kHeaderUser) != 0) {
        char name[kUserNameMax + 1];
        // The name is looked at only after the call succeeded; a failure and an empty name both
        // show as unknown.
        bool known = VOs::SystemUserName(name, sizeof(name)) && name[0] != '\0';
        writer(file, "%-10s%s", "User:", known ? name : "<unknown>");
    }
    if ((options & kHeaderComputer) != 0) {
        char name[kComputerNameMax + 1];
        bool known = VOs::SystemComputerName(name, sizeof(name)) && name[0] != '\0';
        writer(file, "%-10s%s", "Computer:", known ? name : "<unknown>");
    }
    Internal::ReportSeparator(writer, file, '-');
    Internal::ReportEnd();
}

}  // namespace VErr
