// Backup: copies of game files and folders kept under a backup folder, never replaced. A
// backup that exists is whole: each copy is made under a name of its own beside the backup,
// put on the disk, and only then given the backup's name, which it never takes from an
// existing file. Links are never followed, neither as the source nor inside a folder.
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

bool EndsWith(const char* text, const char* tail) {
    const size_t length = std::strlen(text);
    const size_t tailLength = std::strlen(tail);
    return length >= tailLength && std::strcmp(text + length - tailLength, tail) == 0;
}

// What the systems read as a folder separator: the library's own, and the '/' that Windows
// reads too.
bool IsSeparator(char character) {
    return VOs::IsPathSeparator(character) || character == '/';
}

// out = path with one separator between parts, no "." parts and each ".." taking the part
// before it away, never past the root (the leading separators and a drive). out holds at
// least as many characters as path.
void ResolveByName(const char* path, char* out) {
    size_t length = 0;
    const char* at = path;
    while (IsSeparator(*at)) {
        out[length++] = VOs::kPathSeparator;
        ++at;
    }
    const char* firstEnd = at;
    while (*firstEnd != '\0' && !IsSeparator(*firstEnd))
        ++firstEnd;
    if (firstEnd != at && VOs::IsDriveSeparator(firstEnd[-1])) {
        std::memcpy(out + length, at, static_cast<size_t>(firstEnd - at));
        length += static_cast<size_t>(firstEnd - at);
        out[length++] = VOs::kPathSeparator;
        at = firstEnd;
    }
    const size_t root = length;
    while (*at != '\0') {
        while (IsSeparator(*at))
            ++at;
        const char* end = at;
        while (*end != '\0' && !IsSeparator(*end))
            ++end;
        const auto size = static_cast<size_t>(end - at);
        if (size == 2 && at[0] == '.' && at[1] == '.') {
            while (length > root && out[length - 1] != VOs::kPathSeparator)
                --length;
            if (length > root) --length;
        } else if (size != 0 && !(size == 1 && at[0] == '.')) {
            if (length > root) out[length++] = VOs::kPathSeparator;
            std::memcpy(out + length, at, size);
            length += size;
        }
        at = end;
    }
    out[length] = '\0';
}

}  // namespace

bool IsPartialFileName(const char* name) {
    return EndsWith(name, kPartialSuffix) || EndsWith(name, kBackupPartialSuffix);
}

bool PathLiesWithin(const char* inner, const char* outer) {
    if (std::strlen(inner) >= VOs::kPathCapacity || std::strlen(outer) >= VOs::kPathCapacity) return false;
    char resolvedInner[VOs::kPathCapacity];
    char resolvedOuter[VOs::kPathCapacity];
    ResolveByName(inner, resolvedInner);
    ResolveByName(outer, resolvedOuter);
    const auto length = static_cast<uint32_t>(std::strlen(resolvedOuter));
    if (std::strlen(resolvedInner) < length || VStr::CompareI(resolvedInner, resolvedOuter, length) != 0)
        return false;
    const char next = resolvedInner[length];
    return next == '\0' || next == VOs::kPathSeparator ||
           (length != 0 && resolvedOuter[length - 1] == VOs::kPathSeparator);
}

namespace Script {

namespace {

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
constexpr uint32_t kCopyBufferSize = 64 * 1024;

// Creates one folder level; one that exists already is fine. *created says whether it is new.
bool CreateFolder(const char* path, bool* created) {
    *created = VOs::FolderCreate(path);
    return *created || VOs::GetLastError() == VOs::kErrorAlreadyExists;
}

// Puts the entries of the folder that holds path on the disk.
bool FlushParent(const char* path) {
    char parent[VOs::kPathCapacity];
    VStr::Copy(parent, path, sizeof parent);
    PathRemoveFileName(parent);
    return VOs::FolderFlush(parent);
}

// For a message: the full path when GamePath gave one, otherwise first and second joined as
// the script names them, so that a path too long for the system is still named.
const char* Shown(const char* full, char* out, uint32_t size, const char* first, const char* second) {
    if (full[0] != '\0') return full;
    VStr::Copy(out, first, size);
    PathJoin(out, second, size);
    return out;
}

bool CopyData(VOs::FileHandle in, VOs::FileHandle out) {
    char buffer[kCopyBufferSize];
    for (;;) {
        uint32_t got = 0;
        if (!VOs::FileRead(in, buffer, sizeof buffer, &got)) return false;
        if (got == 0) return true;
        uint32_t wrote = 0;
        if (!VOs::FileWrite(out, buffer, got, &wrote)) return false;
        if (wrote != got) {
            VErr::SetLastError(VOs::kErrorDiskFull);
            return false;
        }
    }
}

// Copies from to the backup to, which is never replaced: an existing backup is the first one
// and stays. *placed says whether to is new, so that its folder's entries are due for the
// disk. On failure no backup and no partial copy is left.
bool CopyKeepingExisting(const char* from, const char* to, bool* placed) {
    *placed = false;
    uint32_t attributes = 0;
    if (VOs::FileGetAttributes(to, &attributes)) {
        if ((attributes & (VOs::kAttrDirectory | VOs::kAttrReparsePoint)) != VOs::kAttrDirectory) return true;
        VErr::SetLastError(VOs::kErrorAccessDenied);  // a folder holds the backup's name
        return false;
    }
    char partial[VOs::kPathCapacity + sizeof kBackupPartialSuffix];
    VStr::Copy(partial, to, sizeof partial);
    VStr::Append(partial, kBackupPartialSuffix, sizeof partial);
    if (std::strlen(partial) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    VOs::FileHandle in =
        VOs::FileOpen(from, VOs::kFileRead | VOs::kFileNoFollow, VOs::kShareRead, VOs::kOpenExisting);
    if (in == nullptr) return false;
    VOs::FileHandle out = CreateTemporaryFile(partial);
    if (out == nullptr) {
        const uint32_t error = VOs::GetLastError();
        VOs::FileClose(in);
        VErr::SetLastError(error);
        return false;
    }
    // The permissions before any data: the copy of an owner-only file holds nothing while others
    // may still open it.
    bool ok = VOs::FileCopyPermissions(from, out) && CopyData(in, out) && VOs::FileFlush(out);
    uint32_t error = VOs::GetLastError();
    VOs::FileClose(in);  // only read: its close loses nothing
    if (!VOs::FileClose(out) && ok) {
        ok = false;
        error = VOs::GetLastError();
    }
    if (ok && !VOs::FileMove(partial, to, false)) {
        error = VOs::GetLastError();
        // Made by someone else meanwhile: that one is the first backup.
        if (error == VOs::kErrorAlreadyExists || error == VOs::kErrorFileExists) {
            VOs::FileDelete(partial);
            return true;
        }
        ok = false;
    }
    if (!ok) {
        VOs::FileDelete(partial);
        VErr::SetLastError(error);
        return false;
    }
    *placed = true;
    return true;
}

// The folder backup of source into destination\source. *created says whether that folder
// is new: its entry then waits in its parent, which the caller puts on the disk.
int BackupTree(const ScriptRun& run, const char* source, const char* destination, bool* created) {
    char folder[VOs::kPathCapacity];
    char shown[3 * VOs::kPathCapacity];
    *created = false;
    if (!GamePath(run, folder, destination, source) || !CreateFolder(folder, created)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n",
                  Shown(folder, shown, sizeof shown, destination, source), LastErrorText());
        return 0;
    }
    char pattern[VOs::kPathCapacity];
    if (!GamePath(run, pattern, source, "*")) return 1;
    VOs::FindData found{};
    VOs::FindHandle find = VOs::FindFirst(pattern, &found);
    if (find == nullptr) return 1;
    bool changed = false;  // entries made in folder, due for the disk
    for (;;) {
        const bool isDots = std::strcmp(found.name, ".") == 0 || std::strcmp(found.name, "..") == 0;
        if (found.attributes != kInvalidAttributes && !isDots) {
            char from[VOs::kPathCapacity];
            char relative[2 * VOs::kPathCapacity];
            VStr::Copy(relative, source, sizeof relative);
            PathJoin(relative, found.name, sizeof relative);
            GamePath(run, from, source, found.name);
            const char* fromShown = from[0] != '\0' ? from : relative;
            if ((found.attributes & VOs::kAttrReparsePoint) != 0) {
                // It may lead anywhere, out of the game folder too.
                LogPrintf("WARNING: unable to backup link '%s'\n\n", fromShown);
            } else if ((found.attributes & VOs::kAttrDirectory) == 0 && IsPartialFileName(found.name)) {
                LogPrintf("WARNING: unable to backup temporary file '%s'\n\n", fromShown);
            } else if ((found.attributes & VOs::kAttrDirectory) == 0) {
                char to[VOs::kPathCapacity] = "";
                bool placed = false;
                if (from[0] == '\0' || !GamePath(run, to, destination, relative) ||
                    !CopyKeepingExisting(from, to, &placed)) {
                    const uint32_t error = VOs::GetLastError();
                    VOs::FindClose(find);
                    VErr::SetLastError(error);
                    LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", fromShown,
                              Shown(to, shown, sizeof shown, destination, relative), LastErrorText());
                    return 0;
                }
                changed = changed || placed;
            } else {
                if (std::strlen(relative) >= VOs::kPathCapacity) {
                    VOs::FindClose(find);
                    VErr::SetLastError(VOs::kErrorFilenameExcedRange);
                    LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", relative, LastErrorText());
                    return 0;
                }
                bool made = false;
                if (!BackupTree(run, relative, destination, &made)) {
                    VOs::FindClose(find);
                    return 0;
                }
                changed = changed || made;
            }
        }
        if (!VOs::FindNext(find, &found)) break;
    }
    uint32_t error = VOs::GetLastError();
    VOs::FindClose(find);
    if (error != VOs::kErrorNoMoreFiles) {
        VOs::SetLastError(error);
        LogPrintf("ERROR: unable to find next file\n%s\n\n", LastErrorText());
        return 0;
    }
    if (changed && !VOs::FolderFlush(folder)) {
        char whole[VOs::kPathCapacity];
        GamePath(run, whole, source);
        LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n",
                  Shown(whole, shown, sizeof shown, "", source), folder, LastErrorText());
        return 0;
    }
    return 1;
}

}  // namespace

int CommandBackup(ScriptRun* run, const char* rest) {
    char source[VOs::kPathCapacity];
    char destination[VOs::kPathCapacity];
    if (!TakeArgument(&rest, source)) {
        LogPrintf("ERROR: invalid source argument to backup command\n\n");
        return 0;
    }
    if (!TakeArgument(&rest, destination)) {
        LogPrintf("ERROR: invalid destination folder argument to backup command\n\n");
        return 0;
    }
    char fullSource[VOs::kPathCapacity];
    char fullDestination[VOs::kPathCapacity];
    const bool sourceFits = GamePath(*run, fullSource, source);
    if (!GamePath(*run, fullDestination, destination)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", destination, LastErrorText());
        return 0;
    }
    // Checked before anything is made: such a backup would copy its own copies until the
    // paths grow too long.
    if (sourceFits && PathLiesWithin(fullDestination, fullSource)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", source, destination, LastErrorText());
        return 0;
    }
    bool created = false;
    if (!CreateFolder(fullDestination, &created)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", destination, LastErrorText());
        return 0;
    }
    uint32_t attributes = 0;
    if (!sourceFits) VErr::SetLastError(VOs::kErrorFilenameExcedRange);
    if (!sourceFits || !VOs::FileGetAttributes(fullSource, &attributes)) {
        LogPrintf("WARNING: unable to backup '%s'\n%s\n\n", sourceFits ? fullSource : source,
                  LastErrorText());
        return 1;
    }
    if ((attributes & VOs::kAttrReparsePoint) != 0) {
        LogPrintf("WARNING: unable to backup link '%s'\n\n", fullSource);
        return 1;
    }
    if ((attributes & VOs::kAttrDirectory) != 0) {
        if (!BackupFolder(*run, source, destination)) return 0;
    } else {
        char target[VOs::kPathCapacity];
        bool placed = false;
        if (!GamePath(*run, target, destination, source) ||
            !CopyKeepingExisting(fullSource, target, &placed) || (placed && !FlushParent(target))) {
            LogPrintf("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", source, destination,
                      LastErrorText());
            return 0;
        }
    }
    if (created && !FlushParent(fullDestination)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", destination, LastErrorText());
        return 0;
    }
    return 1;
}

int BackupFolder(const ScriptRun& run, const char* source, const char* destination) {
    bool created = false;
    if (!BackupTree(run, source, destination, &created)) return 0;
    char folder[VOs::kPathCapacity];
    if (created && GamePath(run, folder, destination, source) && !FlushParent(folder)) {
        LogPrintf("ERROR: unable to create directory '%s'\n%s\n\n", folder, LastErrorText());
        return 0;
    }
    return 1;
}

}  // namespace Script
