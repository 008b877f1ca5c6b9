// Backup: copies of game files and folders kept under a backup folder, never replaced.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace Script {

namespace {

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Copies without replacing: an existing copy is the first backup and stays.
bool CopyKeepingExisting(const char* from, const char* to) {
    return VOs::FileCopy(from, to, true) || VOs::GetLastError() == VOs::kErrorFileExists;
}

// Creates one folder level; one that exists already is fine.
bool CreateFolder(const char* path) {
    return VOs::FolderCreate(path) || VOs::GetLastError() == VOs::kErrorAlreadyExists;
}

}  // namespace

int CommandBackup(const char* rest) {
    char source[kArgumentSize];
    char destination[kArgumentSize];
    if (!TakeArgument(&rest, source)) {
        LogPrintf("ERROR: invalid source argument to backup command\n\n");
        return 0;
    }
    if (!TakeArgument(&rest, destination)) {
        LogPrintf("ERROR: invalid destination folder argument to backup command\n\n");
        return 0;
    }
    char fullSource[kPathSize];
    char fullDestination[kPathSize];
    if (!GamePath(fullDestination, destination) || !CreateFolder(fullDestination)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", destination, LastErrorText());
        return 0;
    }
    uint32_t attributes = 0;
    if (!GamePath(fullSource, source) || !VOs::FileGetAttributes(fullSource, &attributes)) {
        LogPrintf("WARNING: unable to backup '%s'\n%s\n\n", fullSource[0] ? fullSource : source,
                  LastErrorText());
        return 1;
    }
    if (attributes & VOs::kAttrDirectory) return BackupFolder(source, destination);
    char target[kPathSize];
    if (!GamePath(target, destination, source) || !CopyKeepingExisting(fullSource, target)) {
        LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", source, destination, LastErrorText());
        return 0;
    }
    return 1;
}

int BackupFolder(const char* source, const char* destination) {
    char folder[kPathSize];
    if (!GamePath(folder, destination, source) || !CreateFolder(folder)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", folder, LastErrorText());
        return 0;
    }
    char pattern[kPathSize];
    if (!GamePath(pattern, source, "*")) return 1;
    VOs::FindData found{};
    VOs::FindHandle find = VOs::FindFirst(pattern, &found);
    if (find == nullptr) return 1;
    for (;;) {
        if (found.attributes != kInvalidAttributes) {
            if ((found.attributes & VOs::kAttrDirectory) == 0) {
                char from[kPathSize];
                char to[kPathSize];
                char relative[kPathSize];
                VStr::Copy(relative, source, sizeof relative);
                PathJoin(relative, found.name, sizeof relative);
                if (!GamePath(from, source, found.name) || !GamePath(to, destination, relative) ||
                    !CopyKeepingExisting(from, to)) {
                    VOs::FindClose(find);
                    LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", from, to, LastErrorText());
                    return 0;
                }
            } else if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0) {
                char inner[2 * kPathSize];
                VStr::Copy(inner, source, sizeof inner);
                PathJoin(inner, found.name, sizeof inner);
                if (std::strlen(inner) >= kPathSize) {
                    VOs::FindClose(find);
                    VErr::SetLastError(VOs::kErrorFilenameExcedRange);
                    LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", inner, LastErrorText());
                    return 0;
                }
                if (!BackupFolder(inner, destination)) {
                    VOs::FindClose(find);
                    return 0;
                }
            }
        }
        if (!VOs::FindNext(find, &found)) break;
    }
    uint32_t error = VOs::GetLastError();
    VOs::FindClose(find);
    if (error == VOs::kErrorNoMoreFiles) return 1;
    VOs::SetLastError(error);
    LogPrintf("ERROR: unable to find next file\n%s\n\n", LastErrorText());
    return 0;
}

}  // namespace Script
