// Files and folders on Windows: the single-byte system calls.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace VOs {

namespace {

HANDLE Native(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

bool CheckHandle(FileHandle file) {
    if (file == nullptr) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

// Links and junctions are the reparse points that stand for another name. Other kinds
// (placeholders of files kept elsewhere, deduplicated files) are files of their own: they
// are read, backed up and replaced as any file is, so they do not carry the link bit.
DWORD LinkAttributes(DWORD attributes, DWORD tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsReparseTagNameSurrogate(tag))
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    return attributes;
}

// The reparse tag of the entry at path; false when the entry cannot be listed (a root, a
// name ending in a separator), which callers take as a link.
bool ReparseTag(const char* path, DWORD* tag) {
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(path, &found);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::FindClose(handle);
    *tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
    return true;
}

bool IsLink(const char* path) {
    DWORD tag = 0;
    return !ReparseTag(path, &tag) || IsReparseTagNameSurrogate(tag);
}

void Fill(const WIN32_FIND_DATAA& found, FindData* data) {
    lstrcpynA(data->name, found.cFileName, sizeof(data->name));
    data->attributes = LinkAttributes(found.dwFileAttributes, found.dwReserved0);
    data->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

}  // namespace

FileHandle FileOpen(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t attributes) {
    if (path == nullptr || path[0] == '\0' || (access & (kFileRead | kFileWrite)) == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    DWORD desired = 0;
    if (access & kFileRead) desired |= GENERIC_READ;
    if (access & kFileWrite) desired |= GENERIC_WRITE;
    DWORD shareMode = 0;
    if (share & kShareRead) shareMode |= FILE_SHARE_READ;
    if (share & kShareWrite) shareMode |= FILE_SHARE_WRITE;
    if (share & kShareDelete) shareMode |= FILE_SHARE_DELETE;
    DWORD flags = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    DWORD creation = disposition;
    const bool noFollow = (access & kFileNoFollow) != 0;
    if (noFollow) {
        // The link itself is opened and refused below; an emptying disposition would empty
        // it before that check, so the file is emptied only once it is known not to be one.
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        if (disposition == kCreateAlways) creation = OPEN_ALWAYS;
        if (disposition == kTruncateExisting) creation = OPEN_EXISTING;
    }
    // A new file is made under the name itself: a link of that name, even one to nothing,
    // is an existing file, not a way to make its target.
    if (disposition == kCreateNew) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileA(path, desired, shareMode, nullptr, creation, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (noFollow) {
        BY_HANDLE_FILE_INFORMATION info;
        DWORD error = ERROR_SUCCESS;
        if (!GetFileInformationByHandle(handle, &info)) {
            error = ::GetLastError();
        } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (IsLink(path)) {
                error = kErrorCantAccessFile;
            } else {
                // A file of its own behind a reparse point: opened again as a file, so that
                // its data is what is read.
                CloseHandle(handle);
                flags &= ~static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT);
                handle = CreateFileA(path, desired, shareMode, nullptr, disposition, flags, nullptr);
                if (handle == INVALID_HANDLE_VALUE) return nullptr;
                return reinterpret_cast<FileHandle>(handle);
            }
        } else if (creation != disposition && (info.nFileSizeHigh | info.nFileSizeLow) != 0 &&
                   !SetEndOfFile(handle))
            error = ::GetLastError();
        if (error != ERROR_SUCCESS) {
            CloseHandle(handle);
            ::SetLastError(error);
            return nullptr;
        }
    }
    return reinterpret_cast<FileHandle>(handle);
}

bool FileClose(FileHandle file) {
    return CheckHandle(file) && CloseHandle(Native(file)) != 0;
}

bool FileRead(FileHandle file, void* buffer, uint32_t size, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (!CheckHandle(file)) return false;
    DWORD got = 0;
    BOOL ok = ReadFile(Native(file), buffer, size, &got, nullptr);
    if (done != nullptr) *done = got;
    return ok != 0;
}

bool FileWrite(FileHandle file, const void* data, uint32_t size, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (!CheckHandle(file)) return false;
    DWORD wrote = 0;
    BOOL ok = WriteFile(Native(file), data, size, &wrote, nullptr);
    if (done != nullptr) *done = wrote;
    return ok != 0;
}

bool FileSeek(FileHandle file, int64_t offset, uint32_t origin, uint64_t* position) {
    if (!CheckHandle(file)) return false;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    result.QuadPart = 0;
    if (!SetFilePointerEx(Native(file), distance, &result, origin)) return false;
    if (position != nullptr) *position = static_cast<uint64_t>(result.QuadPart);
    return true;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
    if (!CheckHandle(file)) return false;
    if (size == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    LARGE_INTEGER result;
    if (!GetFileSizeEx(Native(file), &result)) return false;
    *size = static_cast<uint64_t>(result.QuadPart);
    return true;
}

bool FileSetEnd(FileHandle file) {
    return CheckHandle(file) && SetEndOfFile(Native(file)) != 0;
}
bool FileFlush(FileHandle file) {
    return CheckHandle(file) && FlushFileBuffers(Native(file)) != 0;
}

bool FilesFlush(const FileHandle* files, uint32_t count, uint32_t* failed) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!FileFlush(files[i])) {
            *failed = i;
            return false;
        }
    }
    *failed = count;
    return true;
}

bool FolderFlush(const char* path) {
    // The renames are written through (FileMove); only a folder that is not there fails.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool FileCopyPermissions(const char* model, FileHandle file) {
    // A replaced file's permissions are those its folder gives: nothing to copy.
    if (!CheckHandle(file)) return false;
    return GetFileAttributesA(model) != INVALID_FILE_ATTRIBUTES;
}

bool FileDelete(const char* path) {
    return DeleteFileA(path) != 0;
}

bool FileMove(const char* from, const char* to, bool replace) {
    // Written through: the rename is on the disk when the call returns, which is what
    // FolderFlush leans on here.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExA(from, to, flags) != 0;
}

bool FileCopy(const char* from, const char* to, bool failIfExists) {
    return CopyFileA(from, to, failIfExists ? TRUE : FALSE) != 0;
}

bool FileGetAttributes(const char* path, uint32_t* attributes) {
    if (attributes == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    DWORD result = GetFileAttributesA(path);
    if (result == INVALID_FILE_ATTRIBUTES) return false;
    if ((result & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        DWORD tag = 0;
        if (ReparseTag(path, &tag)) result = LinkAttributes(result, tag);
    }
    *attributes = result;
    return true;
}

bool FileSetAttributes(const char* path, uint32_t attributes) {
    return SetFileAttributesA(path, attributes) != 0;
}

bool FolderCreate(const char* path) {
    return CreateDirectoryA(path, nullptr) != 0;
}
bool FolderRemove(const char* path) {
    return RemoveDirectoryA(path) != 0;
}

FindHandle FindFirst(const char* pattern, FindData* data) {
    if (pattern == nullptr || data == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    Fill(found, data);
    return reinterpret_cast<FindHandle>(handle);
}

bool FindNext(FindHandle find, FindData* data) {
    if (find == nullptr || data == nullptr) {
        ::SetLastError(find == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(reinterpret_cast<HANDLE>(find), &found)) return false;
    Fill(found, data);
    return true;
}

void FindClose(FindHandle find) {
    if (find != nullptr) ::FindClose(reinterpret_cast<HANDLE>(find));
}

}  // namespace VOs
