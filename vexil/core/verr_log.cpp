// VErr: the error log files that the display writes under "Errors" beside the executable,
// and what goes into every one of them (report name, extra text).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/core/verr_report.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace VErr {

namespace {

constexpr uint32_t kExtraTextSize = 5200;
constexpr char kFolderName[] = "Errors";
constexpr char kDefaultKind[] = " Log";

// All under the module lock.
ExtraTextCallback gExtraText = nullptr;
char gReportName[Internal::kReportNameSize];
char gLastLogFile[VOs::kPathCapacity];

// Cuts path after its last folder separator (nothing is left of a bare name). False for a
// path that does not fit: its cut form would name another folder.
bool FolderOf(const char* path, char* buffer, uint32_t capacity, uint32_t* folderLength) {
    if (strlen(path) >= capacity) return false;
    uint32_t length = Internal::CopyText(buffer, capacity, path);
    while (length > 0 && !VOs::IsPathSeparator(buffer[length - 1]) &&
           !VOs::IsDriveSeparator(buffer[length - 1]))
        --length;
    buffer[length] = '\0';
    *folderLength = length;
    return true;
}

// Creating the folder fails also when it is there already; then it is used all the same.
bool FolderExists(const char* path, uint32_t createError) {
    if (createError != VOs::kErrorAlreadyExists && createError != VOs::kErrorAccessDenied) return false;
    uint32_t attributes = 0;
    return VOs::FileGetAttributes(path, &attributes) && (attributes & VOs::kAttrDirectory) != 0;
}

}  // namespace

void SetExtraTextCallback(ExtraTextCallback callback) {
    VOs::LockGuard guard(Internal::ModuleLock());
    gExtraText = callback;
}

void SetReportName(const char* name) {
    VOs::LockGuard guard(Internal::ModuleLock());
    Internal::CopyText(gReportName, sizeof(gReportName), name);
}

int GetLastLogFile(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    VOs::LockGuard guard(Internal::ModuleLock());
    Internal::CopyText(buffer, size, gLastLogFile);
    return gLastLogFile[0] != '\0' ? 1 : 0;
}

namespace Internal {

void GetReportName(char* buffer, uint32_t capacity) {
    VOs::LockGuard guard(ModuleLock());
    CopyText(buffer, capacity, gReportName);
}

VOs::FileHandle CreateLogFileFor(const char* executablePath, const char* kind, const char* extension,
                                 char* pathBuffer, uint32_t size, const VOs::LocalTime* time) {
    if (executablePath == nullptr || extension == nullptr) {
        SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    VOs::LocalTime now;
    if (time == nullptr) {
        VOs::GetLocalTime(&now);
        time = &now;
    }
    if (kind == nullptr || kind[0] == '\0') kind = kDefaultKind;

    char path[VOs::kPathCapacity];
    uint32_t folderLength = 0;
    if (!FolderOf(executablePath, path, sizeof(path), &folderLength)) {
        SetLastError(VOs::kErrorFilenameExcedRange);
        return nullptr;
    }
    uint32_t length = AppendText(path, sizeof(path), folderLength, kFolderName);
    if (length == folderLength + sizeof(kFolderName) - 1) {
        if (!VOs::FolderCreate(path) && !FolderExists(path, VOs::GetLastError())) {
            // No folder of our own: the file goes beside the executable.
            length = folderLength;
            path[length] = '\0';
        } else {
            char separator[2] = {VOs::kPathSeparator, '\0'};
            length = AppendText(path, sizeof(path), length, separator);
        }
    }
    char name[VOs::kPathCapacity];
    int written = snprintf(name, sizeof(name), "%04d-%02d-%02d %02d.%02d.%02d %s.%s", time->year, time->month,
                           time->day, time->hour, time->minute, time->second, kind, extension);
    // A cut path would name another file.
    if (written < 0 || static_cast<uint32_t>(written) >= sizeof(name) ||
        length + static_cast<uint32_t>(written) >= sizeof(path)) {
        SetLastError(VOs::kErrorFilenameExcedRange);
        return nullptr;
    }
    AppendText(path, sizeof(path), length, name);

    VOs::FileHandle file = VOs::FileOpen(path, VOs::kFileWrite, VOs::kShareRead | VOs::kShareWrite,
                                         VOs::kCreateAlways, VOs::kAttrNormal);
    if (file == nullptr) {
        SetLastError(VOs::GetLastError());
        return nullptr;
    }
    if (pathBuffer != nullptr && size != 0) CopyText(pathBuffer, size, path);
    return file;
}

VOs::FileHandle WriteErrorLogFor(const char* executablePath, const char* kind, const char* text,
                                 const VOs::LocalTime* time) {
    VOs::LocalTime now;
    if (time == nullptr) {
        VOs::GetLocalTime(&now);
        time = &now;
    }
    char path[VOs::kPathCapacity];
    VOs::FileHandle file = CreateLogFileFor(executablePath, kind, "txt", path, sizeof(path), time);
    if (file == nullptr) return nullptr;

    char reportName[kReportNameSize];
    GetReportName(reportName, sizeof(reportName));
    ReportWriteHeader(1, ReportLine, file, reportName, time);
    WriteTextCrLf(file, text);

    VOs::LockGuard guard(ModuleLock());
    if (gExtraText != nullptr) {
        char extra[kExtraTextSize];
        memset(extra, 0, sizeof(extra));
        gExtraText(extra, sizeof(extra));
        // A callback that filled the whole buffer still gives a terminated text.
        extra[sizeof(extra) - 1] = '\0';
        if (extra[0] != '\0') WriteTextCrLf(file, extra);
    }
    CopyText(gLastLogFile, sizeof(gLastLogFile), path);
    return file;
}

}  // namespace Internal

VOs::FileHandle CreateLogFile(const char* kind, const char* extension, char* pathBuffer, uint32_t size,
                              const VOs::LocalTime* time) {
    char executable[VOs::kPathCapacity];
    if (VOs::GetExecutablePath(executable, sizeof(executable)) == 0) {
        SetLastError(VOs::GetLastError());
        return nullptr;
    }
    return Internal::CreateLogFileFor(executable, kind, extension, pathBuffer, size, time);
}

VOs::FileHandle WriteErrorLog(const char* kind, const char* text, const VOs::LocalTime* time) {
    char executable[VOs::kPathCapacity];
    if (VOs::GetExecutablePath(executable, sizeof(executable)) == 0) {
        SetLastError(VOs::GetLastError());
        return nullptr;
    }
    return Internal::WriteErrorLogFor(executable, kind, text, time);
}

bool WriteTextCrLf(VOs::FileHandle file, const char* text) {
    if (file == nullptr) {
        SetLastError(VOs::kErrorInvalidHandle);
        return false;
    }
    if (text == nullptr) text = "";
    size_t length = strlen(text);
    // Every character may gain a CR; the opening and closing CR LF.
    size_t worst = length * 2 + 4;
    char small[4096];
    char* out = small;
    if (worst > sizeof(small)) {
        // The C heap, not the memory manager, whose own reports come through here.
        out = static_cast<char*>(malloc(worst));
        if (out == nullptr) {
            SetLastError(VOs::kErrorNotEnoughMemory);
            return false;
        }
    }
    size_t used = 0;
    out[used++] = '\r';
    out[used++] = '\n';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out[used++] = '\r';
        out[used++] = text[i];
    }
    if (length == 0 || text[length - 1] != '\n') {
        out[used++] = '\r';
        out[used++] = '\n';
    }
    uint32_t done = 0;
    bool ok = used <= UINT32_MAX && VOs::FileWrite(file, out, static_cast<uint32_t>(used), &done);
    if (ok && done != used) {
        // A short write without an error: the disk is full.
        SetLastError(VOs::kErrorHandleDiskFull);
        ok = false;
    } else if (!ok) {
        SetLastError(VOs::GetLastError());
    }
    if (out != small) free(out);
    return ok;
}

}  // namespace VErr
