// Opening with the system's values and volume queries on POSIX.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/path.h"
#include "vexil/os/posix/registry_store.h"

namespace VOs {

namespace {

// File system magic numbers of CD media.
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

constexpr uint32_t kGenericAll = 0x10000000;

}  // namespace

FileHandle FileOpenSystem(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags) {
    uint32_t mapped = 0;
    if (access & (kGenericRead | kGenericAll)) mapped |= kFileRead;
    if (access & (kGenericWrite | kGenericAll)) mapped |= kFileWrite;
    // The buffering flags have no counterpart worth having: the page cache serves reads.
    return FileOpen(path, mapped, share, disposition, flags & kAttrReadOnly ? kAttrReadOnly : kAttrNormal);
}

FileHandle FileOpenSystemW(const uint16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                           uint32_t flags) {
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::string narrow = RegStore::FromUtf16(path, RegStore::Length16(path));
    return FileOpenSystem(narrow.c_str(), access, share, disposition, flags);
}

bool VolumeGetBytesPerSector(const char* /*root*/, const char* path, uint32_t* bytes) {
    if (bytes == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    struct stat info {};
    if (stat(native, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The preferred transfer size stands in for the sector when it is a sane power of two.
    uint64_t size = static_cast<uint64_t>(info.st_blksize);
    *bytes = size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? static_cast<uint32_t>(size) : 512;
    return true;
}

bool VolumeIsCdMedia(const char* path) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    struct statfs info {};
    if (statfs(native, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    long type = static_cast<long>(info.f_type);
    return type == kIso9660Magic || type == kUdfMagic;
}

}  // namespace VOs
