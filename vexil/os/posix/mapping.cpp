// Read-only file mapping on POSIX.
#include "vexil/os/mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/fault.h"
#include "vexil/os/posix/file_handle.h"

namespace VOs {

namespace {}  // namespace

// Clears *out before the other checks, so a failure past the null check leaves an empty mapping
// that FileUnmap accepts. A view still held in *out is overwritten, not unmapped.
bool FileMapReadOnly(FileHandle file, FileMapping* out) {
    if (out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = {};
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    int fd = Descriptor(file);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // mmap refuses a length of zero, so an empty file gets its own error here.
    if (info.st_size == 0) {
        SetLastError(kErrorFileInvalid);
        return false;
    }
    // With a 32-bit size_t, the cast below would cut a 5 GiB file to 1 GiB.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    // The view stays valid after the descriptor is closed.
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        SetLastErrorFromErrno(errno);  // EACCES for a file opened without read access, as on Windows
        return false;
    }
    Fault::Opened(Fault::kMappingHandle);
    out->view = static_cast<const uint8_t*>(view);
    out->size = static_cast<uint64_t>(size);
    return true;
}

// Resetting the struct makes a second call on it do nothing; copies of it keep a dangling view.
void FileUnmap(FileMapping* mapping) {
    if (mapping == nullptr) return;
    if (mapping->view != nullptr) {
        Fault::Closed(Fault::kMappingHandle);
        munmap(const_cast<uint8_t*>(mapping->view), static_cast<size_t>(mapping->size));
    }
    *mapping = {};
}

}  // namespace VOs
