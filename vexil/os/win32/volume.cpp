// Opening with the system's values and volume queries on Windows.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace VOs {

// Opens files with the system's own access, share, disposition and flag values, and answers two
// questions about volumes: the sector size and whether a path lies on finished CD or DVD media.
// The open functions pass the values on unchanged and return null on failure, with the reason in
// the last error.
FileHandle FileOpenSystem(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags) {
    if (path == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
    // CreateFile reports failure as INVALID_HANDLE_VALUE, which is not null; it is turned into
    // null here, so callers need only one test.
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return reinterpret_cast<FileHandle>(handle);
}

FileHandle FileOpenSystemW(const uint16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                           uint32_t flags) {
    if (path == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    static_assert(sizeof(wchar_t) == sizeof(uint16_t));
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), access, share, nullptr, disposition,
                                flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return reinterpret_cast<FileHandle>(handle);
}

bool VolumeGetBytesPerSector(const char* root, const char* /*path*/, uint32_t* bytes) {
    if (bytes == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // An empty root is passed as null, which stands for the current directory's drive.
    if (!GetDiskFreeSpaceA(root != nullptr && root[0] != '\0' ? root : nullptr, &sectorsPerCluster,
                           &bytesPerSector, &freeClusters, &totalClusters))
        return false;
    *bytes = bytesPerSector;
    return true;
}

bool VolumeIsCdMedia(const char* path) {
    // Only paths with a drive letter can match; relative and network paths give false. The tests
    // run left to right, so a one-character path is not read past its terminator.
    if (path == nullptr || path[0] == '\0' || path[1] != ':') return false;
    // The drive's root: its letter, the colon and a backslash.
    char root[4] = {path[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) != DRIVE_CDROM) return false;
    char fileSystem[32] = {};
    DWORD serial = 0, maxComponent = 0, volumeFlags = 0;
    if (!GetVolumeInformationA(root, nullptr, 0, &serial, &maxComponent, &volumeFlags, fileSystem,
                               sizeof(fileSystem)))
        return false;
    bool cdFileSystem = lstrcmpiA(fileSystem, "CDFS") == 0 || lstrcmpiA(fileSystem, "UDF") == 0;
    // A pressed or finalised disc has no free clusters; with it, a read-only UDF volume counts too.
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // A failed query counts as not full, which leaves the decision to the read-only flag.
    bool full = GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) &&
                freeClusters == 0;
    // A rewritable UDF disc with free clusters and no read-only flag gives false.
    return cdFileSystem && ((volumeFlags & FILE_READ_ONLY_VOLUME) != 0 || full);
}

}  // namespace VOs
