// VFile's records and module state, shared by its source files.
#pragma once
#include <cstdint>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/vfile.h"
#include "vexil/os/path.h"
#include "vexil/os/sync.h"

namespace VFile {

inline constexpr uint32_t kReadAheadSize = 4096;
inline constexpr uint32_t kNoSector = 0xFFFFFFFF;

// A block-table entry widened with the extras of "(attributes)".
struct BLOCKREC {
    uint32_t dataOffset;  // in the container file; 0 = no data
    uint32_t storedSize;
    uint32_t fileSize;
    uint32_t flags;
    uint64_t fileTime;
    uint32_t crc32;
    uint8_t md5[16];
};

struct ListLink {
    ListLink* prev;
    ListLink* next;
};

struct ARCHIVEREC {
    ListLink link;
    VOs::Lock recordLock;  // spare sector buffer, search-hidden counter, whole-archive reads
    VOs::Lock readLock;    // reads through the I/O stack
    int32_t refCount;
    char path[VOs::kPathCapacity];
    IOUnit* stack;
    int32_t noLooseFiles;
    int32_t priority;
    uint8_t header[32];
    HVFILE containingFile;
    uint32_t* members;  // group: [0] capacity in words, [1] words in use, [2..] handles
    HVARCHIVE parent;
    char prefix[VOs::kPathCapacity];
    uint32_t sectorSize;
    uint32_t archiveStart;
    uint32_t containerEnd;
    uint8_t* spareSector;
    BLOCKREC* blocks;
    HashEntry* hashTable;  // deciphered; reserved bit 0 is the deletion mark
    int32_t searchHidden;
    uint32_t readMode;
    // The container is a plain file of its own, which a failed read may open again directly
    // (not for keyed or nested archives, whose bytes on disk are not the archive's).
    int32_t directReread;
    // Derived from the header, for bounds checks.
    uint32_t hashEntries;
    uint32_t blockEntries;
};

inline constexpr uint32_t kCrcAbandoned = 1;
inline constexpr uint32_t kCrcAccumulating = 2;
inline constexpr uint32_t kCrcComplete = 4;

struct FILEREC {
    ListLink link;
    VOs::Lock fileLock;
    int32_t refCount;
    char name[VOs::kPathCapacity];
    char* diskPath;
    IOCursorUnit* looseStack;
    ARCHIVEREC* archive;
    BLOCKREC block;
    uint32_t fileKey;
    uint32_t position;
    uint32_t sectorCount;
    uint32_t* sectorTable;
    int32_t tableLoaded;
    uint8_t* readAhead;
    uint32_t readAheadPos;
    uint32_t readAheadLength;
    uint32_t crc;
    int32_t crcEnabled;
    uint32_t crcState;
    uint32_t crcBytes;
    uint8_t* sectorBuffer;
    uint32_t cachedSector;
    uint32_t cachedLength;
    int32_t audio;
};

// Module state.
struct Module {
    ListLink archives;  // sentinel; descending priority
    ListLink files;     // sentinel
    VOs::Lock archiveListLock;
    VOs::Lock fileListLock;
    VOs::Lock settingsLock;
    VOs::Lock explodeLock;
    VOs::Lock weakCheckLock;  // weak checks share one key container
    uint8_t* explodeWork;
    char baseDirectory[VOs::kPathCapacity];
    uint16_t locale;
    uint8_t platform;
    uint32_t looseFlags;
    uint32_t readErrorMode;
    ReadErrorCallback readErrorCallback;
    OpenNotification openNotification;
    void* openNotificationUser;
};

// Sets up the locks and lists once; safe on several threads.
Module& GetModule();

// Archive records (vfile_archive.cpp).
// Looks a handle up under the archive list lock and takes a reference; null if absent
// (error 6 for a non-null handle).
ARCHIVEREC* AcquireArchive(HVARCHIVE handle);
void ReleaseArchive(ARCHIVEREC* archive);
// Under the archive list lock.
bool ArchiveInList(const ARCHIVEREC* archive);
void DestroyArchive(ARCHIVEREC* archive);

// File records (vfile_find.cpp).
FILEREC* AcquireFile(HVFILE handle);
void ReleaseFile(FILEREC* file);
void DestroyFile(FILEREC* file);
int32_t LookupName(const ARCHIVEREC* archive, const char* name, uint16_t locale, uint8_t platform,
                   int* deleted);
// The default loose-file scope.
uint32_t DefaultLooseScope();
// Joins the base directory and a relative name.
bool JoinBaseDirectory(const char* name, char* out);

// The weak signature (authenticate_weak.cpp): the result code of the check of an open
// archive's "(signature)" file, with the key blob given or, when blob is null, the program's
// key resource for the selected index.
uint32_t CheckWeakSignature(ARCHIVEREC* archive, const uint8_t* blob, uint32_t blobSize,
                            AuthProgress progress = nullptr, void* progressContext = nullptr);

// Reading (vfile_read.cpp).
int ReadArchiveBytes(uint32_t offset, IOUnit* stack, void* destination, uint32_t length, uint32_t* count,
                     const char* path);
// Frees the file's buffers; a sector buffer goes back to the archive as its spare.
void ReleaseFileBuffers(FILEREC* file);
// Explode work area (allocated under its lock on first use).
void FreeExplodeWork();

}  // namespace VFile
