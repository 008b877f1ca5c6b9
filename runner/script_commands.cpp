// The five script commands. Each takes the rest of its line; a failure is logged in the
// run's words and ends the run, a warning is logged and the script goes on.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace Script {

namespace {

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

bool Exists(const char* path, uint32_t* attributes) {
    return VOs::FileGetAttributes(path, attributes);
}

// Writes data to the target through a file beside it, which replaces the target only when it
// is complete and closed: a failed write leaves the old file as it was.
int WriteWholeFile(const char* target, const void* data, uint32_t size) {
    char partial[kPathSize + sizeof kPartialSuffix];
    VStr::Copy(partial, target, sizeof partial);
    VStr::Append(partial, kPartialSuffix, sizeof partial);
    VOs::FileHandle file = nullptr;
    uint32_t attributes = 0;
    if (VOs::FileGetAttributes(target, &attributes) &&
        (attributes & (VOs::kAttrDirectory | VOs::kAttrReadOnly)) != 0) {
        // What creating the target itself would have met: it may not be replaced.
        VErr::SetLastError(VOs::kErrorAccessDenied);
    } else if (std::strlen(partial) >= kPathSize) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
    } else {
        file = VOs::FileOpen(partial, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateAlways);
    }
    if (file == nullptr) {
        LogPrintf("ERROR: unable to create file '%s'\n%s\n\n", target, LastErrorText());
        return 0;
    }
    uint32_t written = 0;
    if (!VOs::FileWrite(file, data, size, &written) || written != size) {
        if (VOs::GetLastError() == VOs::kErrorSuccess) VErr::SetLastError(VOs::kErrorDiskFull);
        LogPrintf("ERROR: unable to write file '%s'\n%s\n\n", target, LastErrorText());
        VOs::FileClose(file);
        VOs::FileDelete(partial);
        return 0;
    }
    if (!VOs::FileClose(file) || !VOs::FileMove(partial, target, true)) {
        LogPrintf("ERROR: unable to output file '%s'\n%s\n\n", target, LastErrorText());
        VOs::FileDelete(partial);
        return 0;
    }
    return 1;
}

// Copies without replacing: an existing copy is the first backup and stays.
bool CopyKeepingExisting(const char* from, const char* to) {
    return VOs::FileCopy(from, to, true) || VOs::GetLastError() == VOs::kErrorFileExists;
}

// Creates one folder level; one that exists already is fine.
bool CreateFolder(const char* path) {
    return VOs::FolderCreate(path) || VOs::GetLastError() == VOs::kErrorAlreadyExists;
}

}  // namespace

int CommandDelete(const char* rest) {
    char argument[kArgumentSize];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to delete command\n\n");
        return 0;
    }
    char path[kPathSize];
    if (!GamePath(path, argument) || !VOs::FileDelete(path)) {
        LogPrintf("WARNING: unable to delete file '%s'\n%s\n\n", path[0] ? path : argument, LastErrorText());
    }
    return 1;
}

int CommandExtract(const char* rest) {
    char argument[kArgumentSize];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to EXTRACT command\n\n");
        return 0;
    }
    void* data = nullptr;
    uint32_t size = 0;
    if (!VFile::LoadFile(gArchive, argument, &data, &size, 0, 0, nullptr)) {
        LogPrintf("ERROR: unable to load file '%s' from patch archive\n%s\n\n", argument, LastErrorText());
        return 0;
    }
    char path[kPathSize];
    int result = 0;
    if (!GamePath(path, argument)) {
        LogPrintf("ERROR: unable to create file '%s'\n%s\n\n", argument, LastErrorText());
    } else {
        result = WriteWholeFile(path, data, size);
    }
    VMem::Free(data, "daskell", __LINE__);
    return result;
}

int CommandExecute(const char* rest) {
    char argument[kArgumentSize];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to EXECUTE command\n\n");
        return 0;
    }
    if (!QueueCommand(argument)) {
        LogPrintf("ERROR: unable to execute command '%s'\n%s\n\n", argument, LastErrorText());
        return 0;
    }
    return 1;
}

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
    if (!GamePath(fullSource, source) || !Exists(fullSource, &attributes)) {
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

int CommandMustExist(const char* rest) {
    char argument[kArgumentSize];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to MUSTEXIST command\n\n");
        return 0;
    }
    char path[kPathSize];
    uint32_t attributes = 0;
    if (!GamePath(path, argument) || !Exists(path, &attributes)) {
        LogPrintf("ERROR: required file '%s' not found\n%s\n\n", path[0] ? path : argument, LastErrorText());
        return 0;
    }
    return 1;
}

}  // namespace Script
