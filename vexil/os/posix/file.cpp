// Files and folders on POSIX.
#include "vexil/os/file.h"

#include "vexil/os/posix/file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/fault.h"
#include "vexil/os/posix/path.h"

namespace VOs {

// Carries out Windows-style file, folder and search calls with POSIX system calls, and reports
// failures through SetLastError with Windows error codes. Paths given by callers are first turned
// into native ones in a fixed local buffer, and errno from a failed path call usually goes through
// SetErrorForPath. An open file has no object of its own: its handle encodes the descriptor, so
// FileOpen must be paired with FileClose. A search does own memory and an open folder, which
// FindFirst creates, FindNext advances and FindClose releases. The Fault calls sit ahead of the
// real operations so that chosen ones can be made to fail, and they count open handles.
bool NativePath(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    uint32_t i = 0;
    for (; path[i] != '\0'; ++i) {
        // One byte stays reserved for the terminator. With capacity 4, "abc" fits, while "abcd"
        // fails at i = 3 because 3 + 1 >= 4. The output is then emptied, so a caller never sees a
        // path cut short.
        if (i + 1 >= capacity) {
            out[0] = '\0';
            SetLastError(kErrorFilenameExcedRange);
            return false;
        }
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = '\0';
    return true;
}

namespace {

// A missing folder on the way to a file is "path not found", as Windows says.
void SetErrorForPath(int error, const char* native) {
    if (error == ENOENT) {
        const char* slash = strrchr(native, '/');
        // With no slash the parent is the current folder, and with the only slash in front it is
        // the root, so neither needs a check. For "/data/sub/x.txt" the parent tested is
        // "/data/sub": if that is no folder the answer is path not found, otherwise file not
        // found.
        if (slash != nullptr && slash != native) {
            char parent[kNativePathCapacity];
            size_t length = static_cast<size_t>(slash - native);
            memcpy(parent, native, length);
            parent[length] = '\0';
            struct stat info {};
            // stat follows links here, so a parent that is a link to a folder counts as a folder.
            if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) {
                SetLastError(kErrorPathNotFound);
                return;
            }
        }
        SetLastError(kErrorFileNotFound);
        return;
    }
    if (error == EEXIST) {
        SetLastError(kErrorFileExists);
        return;
    }
    SetLastErrorFromErrno(error);
}

// The attributes of the entry that lstat described, never of a link's target: a link has the
// link bit, and the folder bit when it leads to a folder, as Windows reports its reparse
// points; a link's own permission bits mean nothing.
uint32_t EntryAttributes(const char* native, const struct stat& entry) {
    if (S_ISLNK(entry.st_mode)) {
        struct stat target {};
        // Only this stat follows the link. A link whose target is gone makes it fail, and the
        // entry is then reported with the link bit alone.
        const bool folder = stat(native, &target) == 0 && S_ISDIR(target.st_mode);
        return kAttrReparsePoint | (folder ? kAttrDirectory : 0);
    }
    uint32_t result = S_ISDIR(entry.st_mode) ? kAttrDirectory : 0;
    // Read-only means that nobody may write: 0444 gets the bit, while 0644 does not, even for a
    // user who is not the owner.
    if ((entry.st_mode & 0222) == 0) result |= kAttrReadOnly;
    return result;
}

}  // namespace

FileHandle FileOpen(const char* path, uint32_t access, uint32_t /*share*/, uint32_t disposition,
                    uint32_t attributes) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return nullptr;
    if (native[0] == '\0' || (access & (kFileRead | kFileWrite)) == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The descriptor closes itself on exec, so programs started from this process do not inherit
    // open files.
    int flags = O_CLOEXEC;
    if ((access & kFileRead) && (access & kFileWrite))
        flags |= O_RDWR;
    else if (access & kFileWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // The system refuses a link as the last part before it creates or truncates anything.
    if (access & kFileNoFollow) flags |= O_NOFOLLOW;
    switch (disposition) {
        case kCreateNew:
            // O_EXCL alone already refuses a link of the name; O_NOFOLLOW says so twice.
            flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case kCreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case kOpenExisting:
            break;
        case kOpenAlways:
            flags |= O_CREAT;
            break;
        case kTruncateExisting:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(kErrorInvalidParameter);
            return nullptr;
    }
    // Truncating needs write access, and POSIX leaves O_TRUNC with O_RDONLY undefined. So
    // kCreateAlways and kTruncateExisting are refused for a reader, while kOpenAlways is allowed
    // and may create an empty file.
    if ((flags & O_TRUNC) && !(access & kFileWrite)) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The mode matters only when open() creates the file, and the process's umask narrows it: 0666
    // under umask 022 becomes 0644. A file created as 0444 can still be written through the
    // descriptor returned here.
    mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
    // This must stay before open(), so that an injected failure leaves nothing created or
    // truncated.
    if ((flags & (O_CREAT | O_TRUNC)) != 0 && Fault::Inject(Fault::kCreate, native)) return nullptr;
    int fd = open(native, flags, mode);
    if (fd < 0) {
        // ELOOP has three meanings here: the name is taken for kCreateNew, a link was refused
        // under O_NOFOLLOW, or the path really loops, which goes to the general mapping.
        if (errno == ELOOP && disposition == kCreateNew)
            SetLastError(kErrorFileExists);  // a link of the name is a file that exists
        else if (errno == ELOOP && (flags & O_NOFOLLOW) != 0)
            SetLastError(kErrorCantAccessFile);
        else
            SetErrorForPath(errno, native);
        return nullptr;
    }
    // A folder opens only for reading: open() refuses to write one (EISDIR).
    struct stat info {};
    // open() succeeds on a folder when only reading is asked for, so the type has to be checked
    // afterwards, and the descriptor closed before the refusal.
    if ((access & kFileWrite) == 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(kErrorAccessDenied);  // as Windows answers for a folder
        return nullptr;
    }
    // Counted only once no failure path is left, so that each handle handed out matches one Closed
    // call in FileClose.
    Fault::Opened(Fault::kFileHandle);
    return Handle(fd);
}

bool FileClose(FileHandle file) {
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    Fault::Closed(Fault::kFileHandle);  // the descriptor is gone even when close() fails
    if (Fault::InjectOnDescriptor(Fault::kClose, Descriptor(file))) return Fault::FailClose(Descriptor(file));
    // There is no retry on EINTR, unlike in reads and writes: the number may already belong to a
    // file another thread has just opened, and a second close would hit that one.
    if (close(Descriptor(file)) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FileRead(FileHandle file, void* buffer, uint32_t size, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (buffer == nullptr && size != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (Fault::InjectOnDescriptor(Fault::kRead, Descriptor(file))) return false;
    uint32_t total = 0;
    // read() may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. For a 100-byte file and size 4096 the first pass gets 100, the second gets 0, and the
    // call succeeds with *done = 100.
    while (total < size) {
        ssize_t got = read(Descriptor(file), static_cast<char*>(buffer) + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno(errno);
            // Bytes that arrived before the error are in the buffer, so their count is reported
            // along with the failure.
            if (done != nullptr) *done = total;
            return false;
        }
        // The end of the file is no error: callers recognise it by success with fewer bytes than
        // asked, as FileCopy does with 0.
        if (got == 0) break;
        total += static_cast<uint32_t>(got);
    }
    if (done != nullptr) *done = total;
    return true;
}

bool FileWrite(FileHandle file, const void* data, uint32_t size, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (data == nullptr && size != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (Fault::InjectOnDescriptor(Fault::kWrite, Descriptor(file)))
        return Fault::FailWrite(Descriptor(file), data, size, done);
    uint32_t total = 0;
    // write() may take only part of the data, for instance just before the disk fills up. The next
    // pass then offers the rest and gets the actual error, with *done telling how much was
    // written.
    while (total < size) {
        ssize_t wrote = write(Descriptor(file), static_cast<const char*>(data) + total, size - total);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == ENOSPC ? kErrorDiskFull : ErrorFromErrno(errno));
            if (done != nullptr) *done = total;
            return false;
        }
        total += static_cast<uint32_t>(wrote);
    }
    if (done != nullptr) *done = total;
    return true;
}

bool FileSeek(FileHandle file, int64_t offset, uint32_t origin, uint64_t* position) {
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    int whence = origin == kSeekBegin ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
    // An unknown origin has fallen through to SEEK_END above, so this check must come before lseek
    // moves anything.
    if (origin > kSeekEnd) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // A position past the end is accepted and does not change the size by itself; a later write or
    // FileSetEnd does.
    off_t result = lseek(Descriptor(file), static_cast<off_t>(offset), whence);
    if (result < 0) {
        // Windows reports a move before the start as "negative seek" (131).
        SetLastError(errno == EINVAL ? 131u : ErrorFromErrno(errno));
        return false;
    }
    // The position counts from the start whatever the origin was: an offset of -10 from the end of
    // a 100-byte file gives 90.
    if (position != nullptr) *position = static_cast<uint64_t>(result);
    return true;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
    if (file == nullptr || size == nullptr) {
        SetLastError(file == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    // The size comes from the descriptor's record, so the read and write position does not move.
    struct stat info {};
    if (fstat(Descriptor(file), &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FileSetEnd(FileHandle file) {
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A move by 0 only asks for the current position, which becomes the new size. At position 10 a
    // 100-byte file is cut to 10 bytes; at position 200 it grows to 200, with zeros in the added
    // part.
    off_t here = lseek(Descriptor(file), 0, SEEK_CUR);
    if (here < 0 || ftruncate(Descriptor(file), here) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FileFlush(FileHandle file) {
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (Fault::InjectOnDescriptor(Fault::kFlush, Descriptor(file))) return false;
    // EINVAL means that the descriptor is of a kind that cannot be synced, such as a pipe, so
    // there is nothing to flush and the call succeeds.
    if (fsync(Descriptor(file)) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

namespace {

// Whether syncfs reports a write that failed on its file system: Linux does from 5.8 on;
// before, it says success regardless, and only fsync of each file tells.
bool SyncfsReportsErrors() {
    // The answer cannot change while the process runs, so it is worked out on the first call and
    // kept.
    static const bool reports = [] {
        struct utsname names {};
        unsigned major = 0, minor = 0;
        // Only the first two numbers of the release count: "5.15.0" gives 5 and 15 and passes,
        // "4.19.2" does not. A release that cannot be parsed counts as not reporting, which leads
        // to the slower fsync of each file.
        return uname(&names) == 0 && std::strcmp(names.sysname, "Linux") == 0 &&
               std::sscanf(names.release, "%u.%u", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
}

// fsync of each file from first on; false with *failed the first that fails.
bool FlushEach(const FileHandle* files, uint32_t first, uint32_t count, uint32_t* failed) {
    for (uint32_t i = first; i < count; ++i) {
        if (fsync(Descriptor(files[i])) != 0 && errno != EINVAL) {
            SetLastErrorFromErrno(errno);
            *failed = i;
            return false;
        }
    }
    return true;
}

// One syncfs for each file system among the files. A file's descriptor reports a failed
// write of its file system since it was opened, and the first file of each file system was
// opened before the others were written. False when any syncfs fails.
bool SyncEachFileSystem(const FileHandle* files, uint32_t count) {
    std::vector<dev_t> synced;
    for (uint32_t i = 0; i < count; ++i) {
        struct stat info {};
        // No last error is set on the failures here, because FilesFlush answers them by running
        // FlushEach, which finds the file and sets the error.
        if (fstat(Descriptor(files[i]), &info) != 0) return false;
        // Files on devices 1, 1, 2, 1 lead to two syncfs calls, through files 0 and 2.
        if (std::find(synced.begin(), synced.end(), info.st_dev) != synced.end()) continue;
        if (syncfs(Descriptor(files[i])) != 0) return false;
        synced.push_back(info.st_dev);
    }
    return true;
}

}  // namespace

// Flushes many files with as few system calls as the kernel's error reporting permits. On success
// *failed equals count. If files[3] of 5 is null, files 0 to 2 are still flushed and *failed is 3;
// but if the fsync of file 1 fails on the way, *failed is 1 and the error is that file's.
bool FilesFlush(const FileHandle* files, uint32_t count, uint32_t* failed) {
    // A flush chosen to fail fails at its file; the files before it are flushed first.
    uint32_t end = count;
    for (uint32_t i = 0; i < count && end == count; ++i) {
        if (files[i] == nullptr) {
            SetLastError(kErrorInvalidHandle);
            end = i;
        } else if (Fault::InjectOnDescriptor(Fault::kFlush, Descriptor(files[i]))) {
            end = i;
        }
    }
    // Kept now because the flushes below may change the last error; it is put back only when they
    // succeed and the failure at end is the one to report.
    const uint32_t error = GetLastError();
    *failed = end;
    // A syncfs that fails does not say which file's write failed: the fsync of each does.
    if (end > 0 && !(SyncfsReportsErrors() && SyncEachFileSystem(files, end)) &&
        !FlushEach(files, 0, end, failed))
        return false;
    if (end == count) return true;
    SetLastError(error);
    return false;
}

// Flushing a folder makes its entries durable, such as a file just created or renamed in it;
// flushing the file itself covers only the file.
bool FolderFlush(const char* path) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    if (Fault::Inject(Fault::kFlush, native)) return false;
    // O_DIRECTORY makes open() refuse anything that is not a folder, so a file's path cannot pass
    // for a flushed folder.
    int fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    // File systems that cannot flush a folder say EINVAL: their entries need no flush.
    const bool flushed = fsync(fd) == 0 || errno == EINVAL;
    // Saved because close() may overwrite errno.
    const int error = errno;
    close(fd);
    if (!flushed) SetLastErrorFromErrno(error);
    return flushed;
}

bool FileCopyPermissions(const char* model, FileHandle file) {
    char native[kNativePathCapacity];
    if (!NativePath(model, native, sizeof(native))) return false;
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    struct stat info {};
    if (stat(native, &info) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits. Unlike the
    // mode given to open(), fchmod is not narrowed by the umask, so the bits arrive as the model
    // has them.
    if (fchmod(Descriptor(file), info.st_mode & 07777) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FileDelete(const char* path) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    if (Fault::Inject(Fault::kDelete, native)) return false;
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder is deleted as a link and its target
    // stays. When lstat fails, unlink below meets the same problem and supplies the error.
    if (lstat(native, &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (unlink(native) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    return true;
}

bool FileMove(const char* from, const char* to, bool replace) {
    char source[kNativePathCapacity];
    char target[kNativePathCapacity];
    if (!NativePath(from, source, sizeof(source)) || !NativePath(to, target, sizeof(target))) return false;
    if (Fault::Inject(Fault::kRename, source)) return false;
    if (!replace) {
        // link() fails when the target exists, so no other process can slip in between.
        if (link(source, target) == 0) {
            // Between link and unlink the file has both names, so a crash there loses no data.
            if (unlink(source) == 0) return true;
            int error = errno;
            // The source could not be removed, so the new name is taken back and the file is left
            // only where it was. The error was saved first because this unlink may change errno.
            unlink(target);
            SetLastErrorFromErrno(error);
            return false;
        }
        if (errno == EEXIST) {
            SetLastError(kErrorAlreadyExists);
            return false;
        }
        // Folders and file systems without hard links: check, then rename.
        struct stat info {};
        // lstat also finds a link whose target is gone, so such a name counts as taken.
        if (lstat(target, &info) == 0) {
            SetLastError(kErrorAlreadyExists);
            return false;
        }
    }
    // rename replaces an existing file in one step, so others see either the old or the new one.
    // It does not work across file systems; that fails, and no copy is tried instead.
    if (rename(source, target) != 0) {
        // Windows refuses to move anything onto a folder with access denied.
        if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) {
            SetLastError(kErrorAccessDenied);
        } else {
            SetErrorForPath(errno, errno == ENOENT ? source : target);
        }
        return false;
    }
    return true;
}

bool FileCopy(const char* from, const char* to, bool failIfExists) {
    FileHandle in = FileOpen(from, kFileRead, kShareRead, kOpenExisting);
    if (in == nullptr) return false;
    FileHandle out = FileOpen(to, kFileWrite, kShareNone, failIfExists ? kCreateNew : kCreateAlways);
    if (out == nullptr) {
        // FileClose may set an error of its own, so the reason the target did not open is kept
        // over it. The target is not deleted on this path, since it may be a file that was there
        // before.
        uint32_t error = GetLastError();
        FileClose(in);
        SetLastError(error);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        if (!FileRead(in, buffer, sizeof(buffer), &got)) {
            ok = false;
            break;
        }
        // FileRead fills the buffer unless the file ends, so 150000 bytes come as 65536, 65536,
        // 18928 and then 0, which ends the loop.
        if (got == 0) break;
        uint32_t wrote = 0;
        if (!FileWrite(out, buffer, got, &wrote)) {
            ok = false;
            break;
        }
    }
    uint32_t error = GetLastError();
    FileClose(in);
    // A copy whose last bytes could not be put out fails with the reason the close gave.
    if (!FileClose(out) && ok) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        // An incomplete copy is removed so that it cannot be taken for a whole file. The delete
        // may change the last error, so the saved one is set after it.
        FileDelete(to);
        SetLastError(error);
    }
    return ok;
}

bool FileGetAttributes(const char* path, uint32_t* attributes) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    if (attributes == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    struct stat info {};
    if (lstat(native, &info) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    uint32_t result = EntryAttributes(native, info);
    const char* name = strrchr(native, '/');
    name = name != nullptr ? name + 1 : native;
    // A leading dot marks a hidden entry: ".profile" gets the bit, while "." and ".." do not,
    // being folder references.
    if (name[0] == '.' && name[1] != '\0' && strcmp(name, "..") != 0) result |= kAttrHidden;
    // The archive bit stands for "nothing else to say", so the result is never 0: a plain writable
    // file gets it, a read-only or hidden one does not.
    if (result == 0) result = kAttrArchive;
    *attributes = result;
    return true;
}

bool FileSetAttributes(const char* path, uint32_t attributes) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    struct stat info {};
    // stat and chmod both follow links, so the change reaches the target, whereas
    // FileGetAttributes describes the link itself.
    if (stat(native, &info) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    mode_t mode = info.st_mode & 07777;
    // Only the read-only bit has an effect. Setting it turns 0664 into 0444; clearing it gives
    // back the owner's write bit alone, so 0444 becomes 0644 and the group's bit is not restored.
    mode = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | 0200);
    if (chmod(native, mode) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FolderCreate(const char* path) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    if (Fault::Inject(Fault::kFolder, native)) return false;
    if (mkdir(native, 0777) != 0) {
        // Handled here because SetErrorForPath would turn EEXIST into kErrorFileExists, the answer
        // meant for files.
        if (errno == EEXIST)
            SetLastError(kErrorAlreadyExists);
        else
            SetErrorForPath(errno, native);
        return false;
    }
    return true;
}

bool FolderRemove(const char* path) {
    char native[kNativePathCapacity];
    if (!NativePath(path, native, sizeof(native))) return false;
    // rmdir removes only an empty folder; nothing inside is deleted on the caller's behalf.
    if (rmdir(native) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    return true;
}

// The state of one search, owned by the handle's holder until FindClose. It has only plain
// members, so zeroed memory from calloc is a valid start.
struct FindObject {
    DIR* dir;
    char folder[kNativePathCapacity];
    char pattern[kPathCapacity];
};

namespace {

// Windows patterns: '*' and '?' only, letters compared without regard to case.
bool NextMatch(FindObject* find, FindData* data) {
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset an old errno would make a normal end look like a failure.
        errno = 0;
        dirent* entry = readdir(find->dir);
        if (entry == nullptr) {
            SetLastError(errno != 0 ? ErrorFromErrno(errno) : kErrorNoMoreFiles);
            return false;
        }
        if (fnmatch(find->pattern, entry->d_name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        size_t length = strlen(entry->d_name);
        // A name that does not fit with its terminator is passed over, since a shortened one would
        // name some other file or none.
        if (length >= sizeof(data->name)) continue;
        memcpy(data->name, entry->d_name, length + 1);
        char full[kNativePathCapacity];
        int written = snprintf(full, sizeof(full), "%s/%s", find->folder, entry->d_name);
        struct stat info {};
        // These values stay when the entry cannot be examined, for example because it was deleted
        // after readdir returned it; the name is still reported.
        data->attributes = kAttrArchive;
        data->size = 0;
        if (written > 0 && static_cast<size_t>(written) < sizeof(full) && lstat(full, &info) == 0) {
            data->attributes = EntryAttributes(full, info);
            // Unlike FileGetAttributes, a search gives a read-only file the archive bit as well;
            // only folders and links go without it.
            if ((data->attributes & (kAttrDirectory | kAttrReparsePoint)) == 0)
                data->attributes |= kAttrArchive;
            if (S_ISREG(info.st_mode)) data->size = static_cast<uint64_t>(info.st_size);
        }
        return true;
    }
}

}  // namespace

FindHandle FindFirst(const char* pattern, FindData* data) {
    char native[kNativePathCapacity];
    if (!NativePath(pattern, native, sizeof(native))) return nullptr;
    if (data == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // From the C heap, as the system's own search records are: the error display looks up
    // the program's name while the memory manager reports a fault of its own.
    auto* find = static_cast<FindObject*>(std::calloc(1, sizeof(FindObject)));
    if (find == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    const char* slash = strrchr(native, '/');
    const char* namePattern = slash != nullptr ? slash + 1 : native;
    if (slash == nullptr) {
        strcpy(find->folder, ".");
    } else if (slash == native) {
        strcpy(find->folder, "/");
    } else {
        memcpy(find->folder, native, static_cast<size_t>(slash - native));
        find->folder[slash - native] = '\0';
    }
    if (strlen(namePattern) >= sizeof(find->pattern)) {
        std::free(find);
        SetLastError(kErrorFilenameExcedRange);
        return nullptr;
    }
    strcpy(find->pattern, namePattern);
    find->dir = opendir(find->folder);
    if (find->dir == nullptr) {
        // The error is taken from errno before the memory is freed, since free may change it.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno));
        std::free(find);
        return nullptr;
    }
    // The first match is fetched here, so a handle is returned only together with a filled data.
    // Otherwise everything is released, and the error becomes file not found in place of
    // NextMatch's no more files.
    if (!NextMatch(find, data)) {
        closedir(find->dir);
        std::free(find);
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    Fault::Opened(Fault::kFindHandle);
    return find;
}

bool FindNext(FindHandle find, FindData* data) {
    if (find == nullptr || data == nullptr) {
        SetLastError(find == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    // On failure the search stays open: the caller tells the normal end by kErrorNoMoreFiles and
    // must still call FindClose.
    return NextMatch(find, data);
}

void FindClose(FindHandle find) {
    // Null is accepted, so the result of a failed FindFirst can be passed in. Any other handle is
    // dead after this call, as its memory is freed.
    if (find == nullptr) return;
    Fault::Closed(Fault::kFindHandle);
    closedir(find->dir);
    std::free(find);
}

}  // namespace VOs
