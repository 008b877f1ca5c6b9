// The thread's last error on POSIX, and the one table that turns errno into the Windows
// codes that the library reports.
#include "vexil/os/posix/error_map.h"

#include <cerrno>

#include "vexil/os/errors.h"

namespace VOs {

namespace {
// Keeps the last error code of each thread and translates errno values into such codes.
// SetLastErrorFromErrno passes its argument through ErrorFromErrno and stores the result with
// SetLastError, for GetLastError to return on the same thread. Reading does not clear the code, so
// it means something only after a call that reported failure.
thread_local uint32_t tLastError = 0;
}

uint32_t GetLastError() {
    return tLastError;
}
void SetLastError(uint32_t code) {
    tLastError = code;
}

// Several errno values can share a code, so the original cannot be recovered from it: EACCES and
// EPERM both give kErrorAccessDenied.
uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case EROFS:
            return kErrorWriteProtect;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EEXIST:
            return kErrorAlreadyExists;
        case EINVAL:
            return kErrorInvalidParameter;
        case EFAULT:
            return kErrorInvalidAddress;
        case ENOSPC:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EBUSY:
            return kErrorBusy;
        case EISDIR:
            return kErrorDirectory;
        case EXDEV:
            return kErrorNotSameDevice;
        case EPIPE:
            return kErrorBrokenPipe;
        case ETIMEDOUT:
            return kErrorTimeout;
        case EAGAIN:
            return kErrorNoSystemResources;
        case ENOSYS:
        // On Linux EOPNOTSUPP has the same value, so it lands here too; a case of its own would
        // not compile.
        case ENOTSUP:
            return kErrorNotSupported;
        case EIO:
            return kErrorNotReady;
        case ENODEV:
        case ENXIO:
            return kErrorInvalidDrive;
        // Unlisted values, ESRCH for one, end up here.
        default:
            return kErrorInvalidFunction;
    }
}

void SetLastErrorFromErrno(int error) {
    SetLastError(ErrorFromErrno(error));
}

}  // namespace VOs
