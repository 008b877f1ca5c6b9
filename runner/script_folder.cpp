// MakeFolder: a folder below the game folder, with every folder above it that is missing, so
// that the Extract lines after it have somewhere to write. A folder that exists is fine.
// Each folder made is put on the disk in its parent before the next one is made below it,
// so that after a power cut the folders that remain still lead down from the game folder.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace {

// What either system reads as a folder separator: the library's own, and the '/' that
// Windows reads too.
bool IsSeparator(char character) {
    return VOs::IsPathSeparator(character) || character == '/';
}

}  // namespace

bool ResolveFolderArgument(const char* argument, char* out) {
    uint32_t length = 0;
    for (const char* at = argument; *at != '\0';) {
        while (IsSeparator(*at))
            ++at;
        const char* end = at;
        while (*end != '\0' && !IsSeparator(*end))
            ++end;
        const auto size = static_cast<uint32_t>(end - at);
        if (size == 2 && at[0] == '.' && at[1] == '.') {
            if (length == 0) {
                out[0] = '\0';
                return false;  // above the game folder
            }
            while (length != 0 && out[length - 1] != VOs::kPathSeparator)
                --length;
            if (length != 0) --length;
        } else if (size != 0 && !(size == 1 && at[0] == '.')) {
            if (length != 0) out[length++] = VOs::kPathSeparator;
            std::memcpy(out + length, at, size);
            length += size;
        }
        at = end;
    }
    out[length] = '\0';
    return true;
}

namespace Script {

namespace {

// Makes the one folder level at path unless a folder is there (a link to a folder counts as
// one, as it does for the lines that write through it), and puts its entry on the disk in
// its parent. False with the last error set; a file of the name gives 183.
bool MakeLevel(const char* path) {
    if (!VOs::FolderCreate(path)) {
        const uint32_t error = VOs::GetLastError();
        uint32_t attributes = 0;
        if (error == VOs::kErrorAlreadyExists && VOs::FileGetAttributes(path, &attributes) &&
            (attributes & VOs::kAttrDirectory) != 0)
            return true;
        VErr::SetLastError(error);
        return false;
    }
    char parent[VOs::kPathCapacity];
    VStr::Copy(parent, path, sizeof parent);
    PathRemoveFileName(parent);
    return VOs::FolderFlush(parent);
}

}  // namespace

int CommandMakeFolder(ScriptRun* run, const char* rest) {
    char argument[VOs::kPathCapacity];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to MAKEFOLDER command\n\n");
        return 0;
    }
    char full[VOs::kPathCapacity];
    if (!GamePath(*run, full, argument)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", argument, LastErrorText());
        return 0;
    }
    char relative[VOs::kPathCapacity];
    if (!ResolveFolderArgument(argument, relative)) {
        VErr::SetLastError(VOs::kErrorBadPathName);
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", full, LastErrorText());
        return 0;
    }
    // Level by level from the game folder down: relative is never longer than the argument,
    // so every level fits in a path where the whole did.
    for (uint32_t end = 0;; ++end) {
        const char c = relative[end];
        if (end != 0 && (c == '\0' || c == VOs::kPathSeparator)) {
            char level[VOs::kPathCapacity];
            VStr::Copy(level, relative, end + 1);
            char path[VOs::kPathCapacity];
            if (!GamePath(*run, path, level) || !MakeLevel(path)) {
                LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", path[0] ? path : level,
                          LastErrorText());
                return 0;
            }
        }
        if (c == '\0') break;
    }
    return 1;
}

}  // namespace Script
