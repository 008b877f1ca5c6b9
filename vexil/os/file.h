// Files and folders. Paths are the library's backslash paths; on POSIX both '\' and '/'
// separate folders and the layer turns '\' into '/' before it calls the system. Names
// inside archives never come here.
#pragma once
#include <cstdint>

#include "vexil/os/path.h"

namespace VOs {

struct FileObject;
using FileHandle = FileObject*;  // null is the invalid handle

// Access.
inline constexpr uint32_t kFileRead = 0x1;
inline constexpr uint32_t kFileWrite = 0x2;
// With either: the path's last part must not be a link (kAttrReparsePoint below). Opening
// one fails with 1920 (the file cannot be accessed) and touches neither the link nor its
// target. Creating new (kCreateNew) never goes through a link.
inline constexpr uint32_t kFileNoFollow = 0x100;
// Sharing, as Windows enforces it (POSIX has no mandatory sharing and ignores it).
inline constexpr uint32_t kShareNone = 0x0;
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;
inline constexpr uint32_t kShareDelete = 0x4;
// Disposition, with the system's numbers.
inline constexpr uint32_t kCreateNew = 1;         // fails with 80 if the file exists
inline constexpr uint32_t kCreateAlways = 2;      // replaces an existing file
inline constexpr uint32_t kOpenExisting = 3;      // fails with 2 if the file is missing
inline constexpr uint32_t kOpenAlways = 4;        // opens or creates
inline constexpr uint32_t kTruncateExisting = 5;  // opens and empties an existing file
// Attributes, with the system's bits.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
// The entry is a link (POSIX: a symbolic link; Windows: a reparse point that stands for
// another name, symbolic links and junctions; other reparse points are files of their
// own). Attributes describe the entry itself, never its target: a link carries this bit,
// and kAttrDirectory only when it is a link to a folder, as Windows reports them.
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kAttrNormal = 0x80;
// Seek origins.
inline constexpr uint32_t kSeekBegin = 0;
inline constexpr uint32_t kSeekCurrent = 1;
inline constexpr uint32_t kSeekEnd = 2;

FileHandle FileOpen(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t attributes = kAttrNormal);
bool FileClose(FileHandle file);
// Reads up to size bytes; *done says how many came (0 at the end of the file).
bool FileRead(FileHandle file, void* buffer, uint32_t size, uint32_t* done);
bool FileWrite(FileHandle file, const void* data, uint32_t size, uint32_t* done);
bool FileSeek(FileHandle file, int64_t offset, uint32_t origin, uint64_t* position);
bool FileGetSize(FileHandle file, uint64_t* size);
// Cuts or extends the file at the current position.
bool FileSetEnd(FileHandle file);
// Sends the file's data and size to the disk (POSIX fsync; Windows FlushFileBuffers).
bool FileFlush(FileHandle file);
// Sends the data and size of count open files to the disk, as FileFlush of each would, with
// as few waits for the disk as the system allows. POSIX: one syncfs of each file system that
// holds them, on kernels that report a failed write to it (Linux 5.8 on), else fsync of
// each; syncfs writes the other dirty files of that file system too, which costs less than
// a journal commit per file. Windows: FlushFileBuffers of each. False when one could not be
// flushed: *failed is the first such file's index, the files before it are on the disk, and
// the last error is its error; true sets *failed to count.
bool FilesFlush(const FileHandle* files, uint32_t count, uint32_t* failed);
// Sends a folder's entries to the disk, so that files created or renamed in it stay there
// after a power cut (POSIX: fsync of the folder; Windows: nothing to do, the renames of this
// layer are written through).
bool FolderFlush(const char* path);
// Gives the open file the permission bits of the file at model (POSIX: mode 07777; Windows:
// nothing to do, as a replaced file's permissions are the folder's). False with 2 when
// there is no file at model.
bool FileCopyPermissions(const char* model, FileHandle file);

bool FileDelete(const char* path);
// Renames from to to; with replace an existing target is replaced in one step.
bool FileMove(const char* from, const char* to, bool replace);
// Copies a file; with failIfExists an existing target gives 80.
bool FileCopy(const char* from, const char* to, bool failIfExists);
// False (2 or 3) when nothing is at the path.
bool FileGetAttributes(const char* path, uint32_t* attributes);
bool FileSetAttributes(const char* path, uint32_t attributes);

// Creates one folder level; 183 when something of that name exists.
bool FolderCreate(const char* path);
bool FolderRemove(const char* path);

struct FindData {
    char name[kPathCapacity];  // the entry's name, without folders
    uint32_t attributes;
    uint64_t size;
};
struct FindObject;
using FindHandle = FindObject*;
// Lists a folder: pattern is a folder followed by a file pattern with '*' and '?'
// (for example C:\Game\*.tvx). Null with 2 or 18 when nothing matches.
FindHandle FindFirst(const char* pattern, FindData* data);
// False with 18 at the end.
bool FindNext(FindHandle find, FindData* data);
void FindClose(FindHandle find);

// Opening with the system's own values, as the I/O units pass them: access is a mask of
// kGenericRead and kGenericWrite, share and disposition as above, flags the attributes and
// the kFlag values. On POSIX the buffering flags change nothing.
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kFlagNoBuffering = 0x20000000;
inline constexpr uint32_t kFlagSequentialScan = 0x08000000;
FileHandle FileOpenSystem(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags);
// The same with a zero-terminated UTF-16 name.
FileHandle FileOpenSystemW(const uint16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                           uint32_t flags);

// Volumes. The bytes per sector of a volume: root is its root as Windows names it ("C:\",
// "\\server\share\", empty for the current one); systems without drive roots look at the file
// system that holds path instead (512 when it says nothing better).
bool VolumeGetBytesPerSector(const char* root, const char* path, uint32_t* bytes);
// True when path lies on CD media: on Windows a CD-ROM drive with a CD file system, on POSIX
// a volume of an ISO 9660 or UDF file system.
bool VolumeIsCdMedia(const char* path);

}  // namespace VOs
