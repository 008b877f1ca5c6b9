// Where a log's file goes and how it is opened: the log folder, the path of a name, the
// folders above the file, and the file itself.
#include "vexil/core/verr.h"
#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace VLog {

namespace {

// Empty, or a folder that ends with a separator. Under the folder lock.
char gFolder[VOs::kPathCapacity];

// In the folder part of a log's path both slashes separate, on every system.
bool IsSlash(char character) {
    return character == '\\' || character == '/';
}

// A name used as it is: a drive ("X:...") or one that holds a folder separator.
bool IsPath(const char* name) {
    if (name[0] != '\0' && name[1] == ':') return true;
    for (const char* at = name; *at != '\0'; ++at)
        if (VOs::IsPathSeparator(*at)) return true;
    return false;
}

// Joins folder, separator (when not 0) and name into path; false (206) when it does not fit.
bool Join(char* path, const char* folder, char separator, const char* name) {
    uint32_t length = VStr::Copy(path, folder, VOs::kPathCapacity);
    const uint32_t needed = length + (separator != 0 ? 1 : 0) + VStr::Len(name);
    if (VStr::Len(folder) != length || needed >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    if (separator != 0) path[length++] = separator;
    VStr::Copy(path + length, name, VOs::kPathCapacity - length);
    return true;
}

bool ResolvePath(const char* name, char* path) {
    if (IsPath(name)) return Join(path, "", 0, name);
    {
        VOs::LockGuard guard(Internal::FolderLock());
        if (gFolder[0] != '\0') return Join(path, gFolder, 0, name);
    }
    char folder[VOs::kPathCapacity];
    const uint32_t length = VOs::GetExecutablePath(folder, sizeof(folder));
    if (length == 0) return false;
    uint32_t cut = length;
    while (cut > 0 && !VOs::IsPathSeparator(folder[cut - 1]) && !VOs::IsDriveSeparator(folder[cut - 1]))
        --cut;
    // The folder without its last separator: the join puts one back.
    if (cut > 0 && VOs::IsPathSeparator(folder[cut - 1])) --cut;
    folder[cut] = '\0';
    return Join(path, folder, VOs::kPathSeparator, name);
}

// Characters of the root: "/" or "\", a drive "X:" (with the separator after it), or a
// network share "\\server\share\". No folder of the root is ever made.
uint32_t RootLength(const char* path) {
    if (IsSlash(path[0])) {
        if (!IsSlash(path[1])) return 1;
        uint32_t at = 2;
        for (int part = 0; part < 2; ++part) {  // the server's name, then the share's
            while (path[at] != '\0' && !IsSlash(path[at]))
                ++at;
            if (path[at] == '\0') return at;
            ++at;
        }
        return at;
    }
    if (path[0] != '\0' && path[1] == ':') return IsSlash(path[2]) ? 3 : 2;
    return 0;
}

// Every folder of the path below its root, outermost first. A failure is ignored: a folder
// that exists fails too, and the file's own opening tells whether the path is usable.
void MakeFolders(const char* path) {
    char folder[VOs::kPathCapacity];
    const uint32_t root = RootLength(path);
    for (uint32_t at = root; path[at] != '\0'; ++at) {
        if (!IsSlash(path[at]) || at == root) continue;
        VStr::Copy(folder, path, at + 1);
        VOs::FolderCreate(folder);
    }
}

}  // namespace

namespace Internal {

bool OpenLogFile(const char* name, uint32_t flags, VOs::FileHandle* file) {
    if (name[0] == '\0') {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    char path[VOs::kPathCapacity];
    if (!ResolvePath(name, path)) return false;
    MakeFolders(path);
    const bool append = (flags & kAppend) != 0;
    VOs::FileHandle opened = VOs::FileOpen(path, VOs::kFileWrite, VOs::kShareRead | VOs::kShareWrite,
                                           append ? VOs::kOpenAlways : VOs::kCreateAlways, VOs::kAttrNormal);
    if (opened == nullptr) return false;
    if (append) VOs::FileSeek(opened, 0, VOs::kSeekEnd, nullptr);
    *file = opened;
    return true;
}

bool EnsureOpen(LogRecord* record) {
    if (record->file != nullptr) return true;
    if (record->name[0] == '\0') return false;
    if (OpenLogFile(record->name, record->flags, &record->file)) return true;
    record->file = nullptr;
    record->name[0] = '\0';
    return false;
}

}  // namespace Internal

int SetFolder(const char* path) {
    if (!Internal::LocksExist()) {
        VErr::SetLastError(VEXIL_ERROR_NOT_INITIALIZED);
        return 0;
    }
    if (path == nullptr) path = "";
    uint32_t length = VStr::Len(path);
    const bool needsSeparator = length > 0 && !VOs::IsPathSeparator(path[length - 1]);
    // Cut, or without its separator, the folder would put logs into another folder.
    if (length + (needsSeparator ? 1 : 0) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return 0;
    }
    VOs::LockGuard guard(Internal::FolderLock());
    VStr::Copy(gFolder, path, sizeof(gFolder));
    if (needsSeparator) {
        gFolder[length++] = VOs::kPathSeparator;
        gFolder[length] = '\0';
    }
    return 1;
}

uint32_t GetFolder(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (!Internal::LocksExist()) return 0;
    VOs::LockGuard guard(Internal::FolderLock());
    return VStr::Copy(buffer, gFolder, size);
}

}  // namespace VLog
