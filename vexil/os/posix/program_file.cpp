// Whether the system would start a program file: an image that execve takes (ELF, or a
// script with its "#!" line) with execute permission for this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/path.h"
#include "vexil/os/process.h"

namespace VOs {

namespace {

// Whether a file of this mode, owned by this process's user, may be executed by it. The
// superuser may execute a file that anyone may.
bool ModeMayExecute(mode_t mode) {
    return (mode & (geteuid() == 0 ? 0111 : S_IXUSR)) != 0;
}

}  // namespace

bool ProgramFileCheck(const char* path) {
    char native[kNativePathCapacity];
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!NativePath(path, native, sizeof(native))) return false;
    struct stat info {};
    if (stat(native, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        SetLastError(kErrorFileNotFound);  // ProcessStart looks for files only
        return false;
    }
    if (faccessat(AT_FDCWD, native, X_OK, AT_EACCESS) != 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    unsigned char head[kProgramHeadSize] = {};
    ssize_t got = -1;
    const int file = open(native, O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        got = read(file, head, sizeof head);
        close(file);
    }
    // A file that may be executed but not read is still started by the system.
    if (got < 0) return true;
    if (!ProgramImageAccepted(ProgramSystem::kPosix, path, head, static_cast<uint32_t>(got))) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    return true;
}

bool ProgramImageCheck(const char* path, const void* head, uint32_t size, const char* model) {
    if (path == nullptr || (head == nullptr && size != 0)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // A new file is made 0666 less the umask: never executable.
    bool mayExecute = false;
    if (model != nullptr) {
        char native[kNativePathCapacity];
        struct stat info {};
        if (!NativePath(model, native, sizeof(native))) return false;
        if (stat(native, &info) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        mayExecute = ModeMayExecute(info.st_mode);
    }
    if (!mayExecute) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (!ProgramImageAccepted(ProgramSystem::kPosix, path, head, size)) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    return true;
}

}  // namespace VOs
