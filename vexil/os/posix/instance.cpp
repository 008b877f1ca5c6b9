// The single-instance guard on POSIX. There are no named events, so a named lock stands in:
// every handle of a name is a shared advisory lock (flock) on one file in the user's
// runtime folder. The name "exists" while any open file description holds that lock, and
// the system drops the lock when its holder closes the file or dies. A caller that can
// take the lock exclusively is the first holder; it then keeps a shared lock like everyone
// else, so that later callers see the name as existing.
//
// flock turns an exclusive lock into a shared one by dropping it first, so a second caller
// could slip into that gap and also believe it came first. Every test-and-convert step is
// therefore done under a short exclusive lock on a gate file shared by all names.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"
#include "vexil/os/posix/error_map.h"

namespace VOs {

namespace {

constexpr size_t kFolderCapacity = 4096;

// The private folder under /tmp: created owner-only and checked to be ours and no link, so
// that another user can neither see nor pre-empt the lock files.
bool PrivateFolder(char* folder, size_t capacity) {
    uid_t user = getuid();
    snprintf(folder, capacity, "/tmp/vexil-%u", static_cast<unsigned>(user));
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    struct stat info {};
    if (lstat(folder, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 077) != 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

// The user's runtime folder: $XDG_RUNTIME_DIR when it names an absolute path that is a
// folder, otherwise the private folder. A runtime folder that names nothing (its session
// is gone, or it was never made) must not leave the guard without a lock; making it here
// instead would create a folder wherever the environment points, with the system's own
// set-up of that folder still to come.
bool RuntimeFolder(char* folder, size_t capacity) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return PrivateFolder(folder, capacity);
    if (strlen(runtime) >= capacity) {
        SetLastError(kErrorFilenameExcedRange);
        return false;
    }
    struct stat info {};
    if (stat(runtime, &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        return PrivateFolder(folder, capacity);
    }
    if (!S_ISDIR(info.st_mode)) return PrivateFolder(folder, capacity);
    snprintf(folder, capacity, "%s", runtime);
    return true;
}

int OpenLockFile(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // With O_CREAT only a missing folder on the way gives ENOENT; ELOOP is a link in
        // the lock file's place, refused as the file layer refuses one.
        if (errno == ENOENT)
            SetLastError(kErrorPathNotFound);
        else if (errno == ELOOP)
            SetLastError(kErrorCantAccessFile);
        else
            SetLastErrorFromErrno(errno);
    }
    return fd;
}

int Lock(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

NamedEvent Handle(int fd) {
    return reinterpret_cast<NamedEvent>(static_cast<intptr_t>(fd) + 1);
}
int Descriptor(NamedEvent event) {
    return static_cast<int>(reinterpret_cast<intptr_t>(event) - 1);
}

}  // namespace

NamedEvent NamedEventCreate(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    char folder[kFolderCapacity];
    if (!RuntimeFolder(folder, sizeof(folder))) return nullptr;

    // The event's file: the name with its separators made harmless.
    char path[kFolderCapacity];
    int length = snprintf(path, sizeof(path), "%s/vexil-event-%s.lock", folder, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
        SetLastError(kErrorFilenameExcedRange);
        return nullptr;
    }
    for (char* c = path + strlen(folder) + 1; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') *c = '_';
    }
    char gatePath[kFolderCapacity + 32];
    snprintf(gatePath, sizeof(gatePath), "%s/vexil-events.gate", folder);

    int gate = OpenLockFile(gatePath);
    if (gate < 0) return nullptr;
    if (Lock(gate, LOCK_EX) != 0) {
        SetLastErrorFromErrno(errno);
        close(gate);
        return nullptr;
    }
    int fd = OpenLockFile(path);
    if (fd < 0) {
        uint32_t error = GetLastError();
        close(gate);
        SetLastError(error);
        return nullptr;
    }
    bool existed = false;
    if (Lock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            int error = errno;
            close(fd);
            close(gate);
            SetLastErrorFromErrno(error);
            return nullptr;
        }
        existed = true;
    }
    // Exclusive locks are only ever held under the gate, so this cannot block.
    if (Lock(fd, LOCK_SH | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        close(gate);
        SetLastErrorFromErrno(error);
        return nullptr;
    }
    close(gate);
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
    return Handle(fd);
}

bool NamedEventClose(NamedEvent event) {
    if (event == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // The lock file stays: removing it could hand a later caller a new file while an older
    // holder still locks the old one.
    if (close(Descriptor(event)) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

WindowHandle FindWindowOfClass(const char* windowClass) {
    SetLastError(windowClass == nullptr ? kErrorInvalidParameter : kErrorSuccess);
    return nullptr;
}

void BringWindowForward(WindowHandle /*window*/) {}

void SetFailCriticalErrors() {}

}  // namespace VOs
