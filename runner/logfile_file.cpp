// The log file: reading the older runs of an existing one and writing the new one.
#include <cstring>

#include "runner/logfile.h"
#include "runner/logfile_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

using LogInternal::gLog;

namespace {

// Runs are kept up to this many separators; the separator is a line of this many '='.
constexpr uint32_t kKeptSeparators = 9;
constexpr uint32_t kSeparatorLength = 60;
// The new file is written under the target's name with this added, then renamed.
constexpr char kTemporarySuffix[] = ".new";

// Bytes to keep of the older runs: up to the ninth separator, and never '=' at the end.
uint32_t KeptLength(const char* data, uint32_t size) {
    uint32_t kept = 0;
    uint32_t separators = 0;
    uint32_t equals = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (data[i] != '=') {
            equals = 0;
            kept = i + 1;
            continue;
        }
        if (++equals == kSeparatorLength && ++separators == kKeptSeparators) break;
    }
    return kept;
}

// Reads exactly size bytes.
bool ReadWhole(VOs::FileHandle file, char* buffer, uint32_t size) {
    uint32_t total = 0;
    while (total < size) {
        uint32_t done = 0;
        if (!VOs::FileRead(file, buffer + total, size - total, &done)) return false;
        if (done == 0) {
            VErr::SetLastError(VOs::kErrorHandleEof);
            return false;
        }
        total += done;
    }
    return true;
}

bool WriteWhole(VOs::FileHandle file, const void* data, uint32_t size) {
    if (size == 0) return true;
    uint32_t done = 0;
    if (!VOs::FileWrite(file, data, size, &done)) return false;
    if (done != size) {
        VErr::SetLastError(VOs::kErrorHandleDiskFull);
        return false;
    }
    return true;
}

// The separator between two runs: the '=' line and a blank line.
struct Separator {
    char bytes[kSeparatorLength + 4];
};
constexpr Separator MakeSeparator() {
    Separator separator{};
    for (uint32_t i = 0; i < kSeparatorLength; ++i)
        separator.bytes[i] = '=';
    separator.bytes[kSeparatorLength] = '\r';
    separator.bytes[kSeparatorLength + 1] = '\n';
    separator.bytes[kSeparatorLength + 2] = '\r';
    separator.bytes[kSeparatorLength + 3] = '\n';
    return separator;
}
constexpr Separator kSeparator = MakeSeparator();

// The rename lasts only once the folder's entries are on the disk too.
int FlushFolderOf(const char* path) {
    char folder[VOs::kPathCapacity + 1];
    VStr::Copy(folder, path, sizeof(folder));
    PathRemoveFileName(folder);
    // A bare name lies in the current folder.
    return VOs::FolderFlush(folder[0] != '\0' ? folder : ".") ? 1 : 0;
}

}  // namespace

int LogReadOlder(const char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    LogInternal::FreeOlder();
    // A link is never read: it could hand this run's world-readable log the text of a file
    // that the log's folder does not hold.
    VOs::FileHandle file =
        VOs::FileOpen(path, VOs::kFileRead | VOs::kFileNoFollow, VOs::kShareNone, VOs::kOpenExisting);
    if (file == nullptr) return 0;
    uint64_t size = 0;
    if (!VOs::FileGetSize(file, &size)) {
        VOs::FileClose(file);
        return 0;
    }
    // Only the start matters: it holds the newest runs.
    uint32_t wanted = size < kLogOlderReadLimit ? static_cast<uint32_t>(size) : kLogOlderReadLimit;
    auto* block = static_cast<char*>(VMem::Alloc(wanted + 1, LogInternal::kTag, __LINE__));
    if (!ReadWhole(file, block, wanted)) {
        VMem::Free(block, LogInternal::kTag, __LINE__);
        VOs::FileClose(file);
        return 0;
    }
    VOs::FileClose(file);
    uint32_t kept = KeptLength(block, wanted);
    block[kept] = '\0';
    gLog.older = block;
    gLog.olderLength = kept;
    return 1;
}

int LogWriteFile(const char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // Written beside the old file and put in its place only when complete: the older runs
    // of an existing log are never lost by a failed write.
    char temporary[VOs::kPathCapacity + sizeof(kTemporarySuffix)];
    uint32_t pathLength = VStr::Len(path);
    if (pathLength + sizeof(kTemporarySuffix) > sizeof(temporary)) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return 0;
    }
    VStr::Copy(temporary, path, sizeof(temporary));
    VStr::Append(temporary, kTemporarySuffix, sizeof(temporary));
    VOs::FileHandle file = CreateTemporaryFile(temporary);
    if (file == nullptr) return 0;
    bool written = WriteWhole(file, gLog.text.data, gLog.text.length);
    if (written && gLog.older != nullptr) {
        written = WriteWhole(file, kSeparator.bytes, sizeof(kSeparator.bytes)) &&
                  WriteWhole(file, gLog.older, gLog.olderLength);
    }
    // On the disk before the rename: a power cut must leave the old log or the whole new one.
    written = written && VOs::FileFlush(file);
    uint32_t error = VOs::GetLastError();
    if (VOs::FileClose(file) && written) {
        // The rename replaces whatever stands at path, a link included, never its target.
        if (VOs::FileMove(temporary, path, true)) return FlushFolderOf(path);
        error = VOs::GetLastError();
    } else if (written) {
        error = VOs::GetLastError();
    }
    VOs::FileDelete(temporary);
    VErr::SetLastError(error);
    return 0;
}
