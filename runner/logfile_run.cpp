// The patch log around a run: the header, the result line, where the file goes, and the
// end of the run.
#include "runner/error_dialog.h"
#include "runner/logfile.h"
#include "runner/logfile_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

using LogInternal::gLog;

namespace {

constexpr char kProgramLine[] = "Quorvane Daskell v2.73 compiled on Jun 23 2016\n";
constexpr char kGameName[] = "Grimhold 3";
constexpr char kOldLogName[] = "daskell.log";
constexpr char kLogName[] = "velquin.log";

}  // namespace

void LogFormatTime(const VOs::LocalTime& time, char* buffer, uint32_t size) {
    int hour12 = (time.hour + 11) % 12 + 1;
    const char* half = time.hour < 12 ? "am" : "pm";
    VStr::Printf(buffer, size, "Log created at %2d:%02d %s on %02d/%02d/%02d\n", hour12, time.minute, half,
                 time.month, time.day, time.year);
}

void LogWriteHeader() {
    LogAppend(kProgramLine);
    LogPrintf("This program patches %s\n\n", kGameName);
    VOs::LocalTime now{};
    VOs::GetLocalTime(&now);
    char line[128];
    LogFormatTime(now, line, sizeof(line));
    LogAppend(line);
    char self[VOs::kPathCapacity];
    if (GetExecutablePath(self, sizeof(self))) {
        LogPrintf("Running from %s\n\n", self);
    } else {
        // GetExecutablePath has logged why.
        LogAppend("Could not identify self\n\n");
    }
    LogSetClean();
}

bool LogSetFolder(const char* folder) {
    if (folder == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    gLog.folder[0] = '\0';
    // A cut folder would put the log into another one.
    if (VStr::Len(folder) >= sizeof gLog.folder) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    VStr::Copy(gLog.folder, folder, sizeof gLog.folder);
    return true;
}

const char* LogFilePath(const char* name) {
    if (name == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    char* path = gLog.path;
    path[0] = '\0';
    if (gLog.folder[0] != '\0') {
        VStr::Copy(path, gLog.folder, sizeof gLog.path);
    } else if (!GetExecutableFolder(path, sizeof gLog.path)) {
        // The bare name: the system finds it in the current folder.
        path[0] = '\0';
    }
    PathJoin(path, name, sizeof gLog.path);
    return path;
}

void LogFinish(bool failed) {
    if (failed) {
        LogAppend("RESULT: Daskell failed\n\n");
    } else if (LogIsClean()) {
        LogAppend("RESULT: Daskell successful\n\n");
    } else {
        LogAppend("RESULT: Daskell succeeded with warnings noted above\n\n");
    }

    // The log of an older version of this program goes; the new one replaces it.
    VOs::FileDelete(LogFilePath(kOldLogName));

    // An existing log whose older runs cannot be read is left as it is: writing this run
    // without them would lose them. A link holds no runs of ours: the new log replaces it.
    const char* path = LogFilePath(kLogName);
    if (LogReadOlder(path) || VOs::GetLastError() == VOs::kErrorFileNotFound ||
        VOs::GetLastError() == VOs::kErrorPathNotFound || VOs::GetLastError() == VOs::kErrorCantAccessFile) {
        LogWriteFile(path);
    }

    if (failed) {
        // The dialog shows this copy in its details box and returns once the player has
        // closed it (unattended: the text goes to standard error).
        char* copy = LogCopyText();
        ShowErrorDialog(kErrorDialogId, copy);
        LogFreeText(copy);
    }
    LogReset();
}
