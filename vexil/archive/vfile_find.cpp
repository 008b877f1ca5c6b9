// VFile: the file list, name look-up with locale and platform choice, deletion markers,
// loose files, opening and closing files, the per-file queries and the search settings.
#include <cstring>

#include "vexil/archive/vfile_internal.h"
#include "vexil/archive/vhash.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vsettings.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace VFile {

namespace {

// Resolves a name to an archive entry or a loose file and wraps what it finds in a counted record
// on the module's file list. Opens and existence checks go through FindFile, which walks the
// archives in list order under the archive list lock and returns a stored hit with a reference on
// its archive. OpenFile hands that reference to the new record; the existence checks give it back.
// Queries on an open handle bracket their work with AcquireFile and ReleaseFile, and the last
// release destroys the record. Search settings are copied under their own lock before the walk
// begins.
constexpr int kSearchDeleted = 3;

bool IsFile(const char* path) {
    uint32_t attributes = 0;
    return VOs::FileGetAttributes(path, &attributes) && !(attributes & VOs::kAttrDirectory);
}

// A drive or a double backslash counts wherever it stands, so "c:\a" is absolute while "c:a" is
// joined to the base directory.
bool IsAbsoluteName(const char* name) {
    return name[0] == '\\' || name[0] == '/' || std::strstr(name, ":\\") || std::strstr(name, "\\\\");
}

// Looks for a plain file on disk that takes a stored name's place.
bool FindLooseFile(const char* name, uint32_t flags, char* path) {
    if (flags & kLooseLastComponent) {
        const char* last = VStr::FindLastChar(name, '\\');
        const char* component = last ? last + 1 : name;
        if (*component && JoinBaseDirectory(component, path) && IsFile(path)) return true;
    }
    if (flags & kLooseAsGiven) {
        if (IsAbsoluteName(name)) {
            if (VStr::Len(name) < VOs::kPathCapacity && IsFile(name)) {
                VStr::Copy(path, name, VOs::kPathCapacity);
                return true;
            }
        } else if (JoinBaseDirectory(name, path) && IsFile(path)) {
            return true;
        }
    }
    return false;
}

struct SearchResult {
    ARCHIVEREC* archive;  // with a reference for the caller (result 1)
    BLOCKREC block;
    char path[VOs::kPathCapacity];  // result 2
};

// Group member lists are kept in 32-bit words, so a handle takes two of them in a 64-bit program
// and one in a 32-bit program.
uint32_t WordsPerHandle() {
    return sizeof(HVARCHIVE) / sizeof(uint32_t);
}

// The search behind every open: 0 not found, 1 stored, 2 loose, 3 deleted.
int FindFile(HVARCHIVE handle, const char* name, uint32_t flags, SearchResult* out) {
    Module& module = GetModule();
    if (handle) {
        // A group searches its members in its own order; the first answer ends the search.
        uint32_t* members = nullptr;
        uint32_t count = 0;
        {
            VOs::LockGuard guard(&module.archiveListLock);
            if (!ArchiveInList(handle)) {
                VErr::SetLastError(VOs::kErrorInvalidHandle);
                return 0;
            }
            if (handle->members) {
                // The used-word count includes the two leading words: with 8-byte handles, a value
                // of 8 means (8 - 2) / 2 = 3 members.
                count = (handle->members[1] - 2) / WordsPerHandle();
                members = static_cast<uint32_t*>(VMem::Alloc(
                    count ? count * static_cast<uint32_t>(sizeof(HVARCHIVE)) : 1, "VFile", __LINE__));
                // The list is copied so that the members can be searched after the lock is
                // dropped. An empty group still gets a buffer, which keeps it out of the ordinary
                // search below.
                std::memcpy(members, handle->members + 2, count * sizeof(HVARCHIVE));
            }
        }
        if (members) {
            int result = 0;
            VErr::SetLastError(VOs::kErrorFileNotFound);
            for (uint32_t i = 0; i < count && result == 0; ++i) {
                HVARCHIVE member = nullptr;
                std::memcpy(&member, reinterpret_cast<uint8_t*>(members) + i * sizeof(HVARCHIVE),
                            sizeof member);
                bool alive;
                {
                    VOs::LockGuard guard(&module.archiveListLock);
                    // A member may have been closed since the copy was made, so it is looked up
                    // again before use. Groups inside groups are passed over, which keeps the
                    // recursion one level deep.
                    alive = ArchiveInList(member) && !member->members;
                }
                if (alive) result = FindFile(member, name, flags, out);
            }
            VMem::Free(members, "VFile", __LINE__);
            // A member's search may have left another error, such as an invalid entry; the group
            // as a whole reports not found.
            if (result == 0) VErr::SetLastError(VOs::kErrorFileNotFound);
            return result;
        }
    }

    out->archive = nullptr;
    out->path[0] = 0;
    uint16_t locale;
    uint8_t platform;
    {
        VOs::LockGuard guard(&module.settingsLock);
        locale = module.locale;
        platform = module.platform;
    }
    VOs::LockGuard guard(&module.archiveListLock);
    // The lock was free since the first check, so the handle has to be checked again.
    if (handle && !ArchiveInList(handle)) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
        return 0;
    }
    bool any = false;
    for (ListLink* at = module.archives.next; at != &module.archives; at = at->next) {
        ARCHIVEREC* archive = reinterpret_cast<ARCHIVEREC*>(at);
        // Set even for archives that are then skipped, so the loose search after the loop runs
        // only when the list is empty.
        any = true;
        if (handle && archive != handle) continue;
        if (archive->searchHidden > 0 || archive->members) continue;
        // A record with a parent is a view into the parent's tables: with prefix "a\b", the name
        // "c.txt" is looked up as "a\b\c.txt". The archive returned and referenced is then the
        // parent, not the view.
        ARCHIVEREC* tables = archive->parent ? archive->parent : archive;
        char viewName[VOs::kPathCapacity];
        const char* lookup = name;
        if (archive->parent) {
            VStr::Copy(viewName, archive->prefix, VOs::kPathCapacity);
            VStr::Append(viewName, "\\", VOs::kPathCapacity);
            VStr::Append(viewName, name, VOs::kPathCapacity);
            lookup = viewName;
        }
        // Tried before this archive's own table, so a loose file wins over its entry. An archive
        // earlier in the list that allows no loose files can still answer first with a stored
        // entry.
        if ((flags & (kLooseAsGiven | kLooseLastComponent)) && !tables->noLooseFiles &&
            FindLooseFile(lookup, flags, out->path)) {
            return kFoundLoose;
        }
        if (!tables->hashTable) continue;
        int deleted = 0;
        int32_t slot = LookupName(tables, lookup, locale, platform, &deleted);
        // A deletion mark ends the search, which hides entries of the same name in archives
        // further down the list.
        if (deleted) {
            VErr::SetLastError(VOs::kErrorFileNotFound);
            return kSearchDeleted;
        }
        if (slot >= 0) {
            const BLOCKREC& block = tables->blocks[tables->hashTable[slot].blockIndex];
            // An entry whose block does not exist also ends the search; archives further down are
            // not asked.
            if (!(block.flags & kBlockExists)) {
                VErr::SetLastError(VOs::kErrorFileInvalid);
                return 0;
            }
            out->block = block;
            out->archive = tables;
            // Taken while the list lock is still held, so the archive cannot go away before the
            // caller has it. The caller owes one ReleaseArchive.
            ++tables->refCount;
            return kFoundStored;
        }
    }
    if (!any && (flags & (kLooseAsGiven | kLooseLastComponent)) && FindLooseFile(name, flags, out->path)) {
        return kFoundLoose;
    }
    VErr::SetLastError(VOs::kErrorFileNotFound);
    return 0;
}

}  // namespace

// No separator is added between the two parts. Returns false when the joined text, with its
// terminator, would not fit or the path cannot be made absolute; in the second case the system's
// last error is put back as it was.
bool JoinBaseDirectory(const char* name, char* out) {
    char joined[2 * VOs::kPathCapacity];
    GetBaseDirectory(joined, VOs::kPathCapacity);
    if (VStr::Len(joined) + VStr::Len(name) >= sizeof joined) return false;
    VStr::Append(joined, name, sizeof joined);
    // Made absolute as the system's full-path call makes it: "." and ".." parts resolved, so
    // that the path found and the name reported say where the file is.
    const uint32_t error = VOs::GetLastError();
    if (!VOs::FullPathName(joined, out, VOs::kPathCapacity)) {
        VOs::SetLastError(error);
        return false;
    }
    return true;
}

// Used when the caller names no scope. With no flags set, loose files are looked for as given
// while no archive is open, and not at all once one is.
uint32_t DefaultLooseScope() {
    Module& module = GetModule();
    uint32_t flags;
    {
        VOs::LockGuard guard(&module.settingsLock);
        flags = module.looseFlags;
    }
    if (flags == 0) {
        VOs::LockGuard guard(&module.archiveListLock);
        if (module.archives.next == &module.archives) return kLooseAsGiven;
    }
    return flags & (kLooseAsGiven | kLooseLastComponent);
}

// Probes slot by slot from the name's hash and compares two further hashes, never the name itself.
// The mask needs a table size that is a power of two: with 16 entries, slot 15 is followed by slot
// 0. The deleted output is written only when an entry is chosen, so callers must set it to 0
// first.
int32_t LookupName(const ARCHIVEREC* archive, const char* name, uint16_t locale, uint8_t platform,
                   int* deleted) {
    uint32_t entries = archive->hashEntries;
    if (!archive->hashTable || entries == 0) return -1;
    uint32_t h0 = HashName(name, kHashSlot);
    uint32_t h1 = HashName(name, kHashCheckA);
    uint32_t h2 = HashName(name, kHashCheckB);
    uint32_t start = h0 & (entries - 1);
    const HashEntry* table = archive->hashTable;
    if (table[start].blockIndex == kHashEntryEmpty) return -1;
    int32_t chosen = -1;
    int32_t fallback = -1;
    uint32_t slot = start;
    do {
        const HashEntry& entry = table[slot];
        // An empty slot ends the chain, while a slot marked as deleted is stepped over, because
        // entries placed after it must stay reachable.
        if (entry.blockIndex == kHashEntryEmpty) break;
        if (entry.checkA == h1 && entry.checkB == h2 && entry.blockIndex != kHashEntryDeleted) {
            if (entry.locale == locale && entry.platform == platform) {
                chosen = static_cast<int32_t>(slot);
                break;
            }
            // Zero in an entry stands for any locale or platform. For locale 0x409, an entry with
            // locale 0 is kept as a fallback, one with 0x407 is ignored, and an exact match ends
            // the probe. Among several fallbacks the last one met wins.
            if ((entry.locale == 0 || entry.locale == locale) &&
                (entry.platform == 0 || entry.platform == platform)) {
                fallback = static_cast<int32_t>(slot);
            }
        }
        slot = (slot + 1) & (entries - 1);
    } while (slot != start);
    if (chosen < 0) chosen = fallback;
    if (chosen >= 0 && deleted) *deleted = table[chosen].reserved & 1;
    return chosen;
}

// Compares the handle with the listed records before touching it, so a handle that is no longer
// listed is refused without being read. A null handle returns null and sets no error. Each success
// needs one ReleaseFile.
FILEREC* AcquireFile(HVFILE handle) {
    if (!handle) return nullptr;
    Module& module = GetModule();
    VOs::LockGuard guard(&module.fileListLock);
    for (ListLink* at = module.files.next; at != &module.files; at = at->next) {
        if (reinterpret_cast<FILEREC*>(at) == handle) {
            VOs::InterlockedIncrement(&handle->refCount);
            return handle;
        }
    }
    VErr::SetLastError(VOs::kErrorInvalidHandle);
    return nullptr;
}

// The count falls under the same lock that AcquireFile takes, so nobody can gain a reference to a
// record whose count has reached zero.
void ReleaseFile(FILEREC* file) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.fileListLock);
    if (VOs::InterlockedDecrement(&file->refCount) != 0) return;
    // The file list lock is held while the record is destroyed, so no look-up finds it
    // half torn down.
    file->link.prev->next = file->link.next;
    file->link.next->prev = file->link.prev;
    DestroyFile(file);
}

void DestroyFile(FILEREC* file) {
    if (file->looseStack) IOReleaseUnit(file->looseStack);
    ReleaseFileBuffers(file);
    if (file->diskPath) VMem::Free(file->diskPath, "VFile", __LINE__);
    // The archive goes last: the file's sector buffer returns to it as a spare, and the pointer
    // has to be read before the record is freed.
    ARCHIVEREC* archive = file->archive;
    VOs::LockDelete(&file->fileLock);
    VMem::Free(file, "FILEREC", VMem::kLineTypeName);
    if (archive) ReleaseArchive(archive);
}

// Returns how the file was found, or 0 with a null handle. The zero-filled record leaves the
// archive pointer null for a loose file, and the queries below tell the two kinds apart by it.
int OpenFile(HVARCHIVE archive, const char* name, uint32_t looseFlags, HVFILE* out) {
    if (!out || !name || !*name) {
        if (out) *out = nullptr;
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *out = nullptr;
    EnsureCipherTable();
    SearchResult found;
    int result = FindFile(archive, name, looseFlags, &found);
    if (result == 0 || result == kSearchDeleted) return 0;
    Module& module = GetModule();
    FILEREC* file = nullptr;
    if (result == kFoundLoose) {
        IOFileParams params{found.path, VOs::kGenericRead, VOs::kShareRead | VOs::kShareWrite,
                            VOs::kOpenExisting, VOs::kFlagSequentialScan};
        IOCursorUnit* stack = IOOpenCursorStack(nullptr, params);
        if (!stack) return 0;
        file = static_cast<FILEREC*>(
            VMem::Alloc(sizeof(FILEREC), "FILEREC", VMem::kLineTypeName, VMem::kZeroFill));
        VOs::LockInit(&file->fileLock);
        file->refCount = 1;
        VStr::Copy(file->name, name, VOs::kPathCapacity);
        file->diskPath = VStr::Dup(found.path, "VFile", __LINE__);
        file->looseStack = stack;
        // Zero would claim that the first sector is already cached.
        file->cachedSector = kNoSector;
    } else {
        ARCHIVEREC* holder = found.archive;
        const BLOCKREC& block = found.block;
        // A block whose data reaches past the container, or that is too small for its own
        // sector offset table, is refused here, before any read.
        BlockEntry relative{block.dataOffset ? block.dataOffset - holder->archiveStart : 0, block.storedSize,
                            block.fileSize, block.flags};
        uint32_t check = CheckBlockEntry(relative, holder->sectorSize,
                                         uint64_t{holder->containerEnd} - holder->archiveStart);
        if (check != 0) {
            // No file record owns the search's reference yet, so it is given back here. The error
            // is set afterwards, so that the release cannot replace it.
            ReleaseArchive(holder);
            VErr::SetLastError(check);
            return 0;
        }
        file = static_cast<FILEREC*>(
            VMem::Alloc(sizeof(FILEREC), "FILEREC", VMem::kLineTypeName, VMem::kZeroFill));
        VOs::LockInit(&file->fileLock);
        file->refCount = 1;
        VStr::Copy(file->name, name, VOs::kPathCapacity);
        file->archive = holder;  // keeps the search's reference as its own
        file->block = block;
        file->fileKey =
            FileKey(name, (block.flags & kBlockPositionKeyed) != 0, relative.dataOffset, block.fileSize);
        file->sectorCount =
            (block.flags & kBlockSingleUnit) ? 1 : SectorCount(block.fileSize, holder->sectorSize);
        file->readAhead = static_cast<uint8_t*>(VMem::Alloc(kReadAheadSize, "VFile", __LINE__));
        file->crcEnabled = block.crc32 != 0 && VSettings::Get(VSettings::kCheckFileCrc) != 0;
        file->crcState = kCrcAbandoned;
        file->cachedSector = kNoSector;
    }
    {
        // The record joins the list only once it is filled in, because from then on AcquireFile
        // can hand it to other threads.
        VOs::LockGuard guard(&module.fileListLock);
        file->link.next = &module.files;
        file->link.prev = module.files.prev;
        module.files.prev->next = &file->link;
        module.files.prev = &file->link;
    }
    *out = file;
    OpenNotification notify;
    void* user;
    {
        VOs::LockGuard guard(&module.settingsLock);
        notify = module.openNotification;
        user = module.openNotificationUser;
    }
    // Called after the settings lock is released, so the callback may itself change the settings.
    // It hears of loose and stored files alike, but not of failed opens.
    if (notify) notify(name, user);
    return result;
}

int OpenFileDefault(const char* name, HVFILE* out) {
    return OpenFile(nullptr, name, DefaultLooseScope(), out);
}

// Drops two references, the one AcquireFile just took and the one the open left: the count goes 1,
// 2, 1, 0. If another thread is still in a query, its own release destroys the record instead.
// Taking the file lock waits for whoever is holding it.
int CloseFile(HVFILE handle) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    {
        VOs::LockGuard guard(&file->fileLock);
        VOs::InterlockedDecrement(&file->refCount);
    }
    ReleaseFile(file);
    return 1;
}

int FileExists(const char* name) {
    return FileExistsEx(nullptr, name, DefaultLooseScope(), nullptr);
}

// The archive handed back carries no reference, so it is good only while that archive stays open.
// For a loose file it stays null, and a name marked as deleted counts as not existing.
int FileExistsEx(HVARCHIVE archive, const char* name, uint32_t looseFlags, HVARCHIVE* foundArchive) {
    if (foundArchive) *foundArchive = nullptr;
    if (!name || !*name) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    EnsureCipherTable();
    SearchResult found;
    int result = FindFile(archive, name, looseFlags, &found);
    if (result == kFoundStored) {
        if (foundArchive) *foundArchive = found.archive;
        ReleaseArchive(found.archive);
    }
    return result == kSearchDeleted ? 0 : result;
}

int IsFileDeleted(HVARCHIVE archive, const char* name) {
    if (!name || !*name) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    EnsureCipherTable();
    SearchResult found;
    // No loose flags are passed, since a loose file of that name would be found first and hide the
    // mark.
    int result = FindFile(archive, name, 0, &found);
    if (result == kFoundStored) ReleaseArchive(found.archive);
    return result == kSearchDeleted ? 1 : 0;
}

int GetFileName(HVFILE handle, char* buffer, uint32_t size) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    if (!buffer) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
    } else {
        // A loose file reports its full path on disk and a stored one the name it was opened with;
        // GetFileOpenName gives the opening name for both.
        VStr::Copy(buffer, file->diskPath ? file->diskPath : file->name, size);
        result = 1;
    }
    ReleaseFile(file);
    return result;
}

int GetFileOpenName(HVFILE handle, char* buffer, uint32_t size) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    if (!buffer) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
    } else {
        VStr::Copy(buffer, file->name, size);
        result = 1;
    }
    ReleaseFile(file);
    return result;
}

// For a loose file this succeeds with a null archive. No reference is added for the caller.
int GetFileArchive(HVFILE handle, HVARCHIVE* archive) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    if (!archive) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
    } else {
        *archive = file->archive;
        result = 1;
    }
    ReleaseFile(file);
    return result;
}

// 0xFFFFFFFF means a bad handle, while a loose file reports 0.
uint32_t GetFileStoredSize(HVFILE handle, uint32_t* high) {
    if (high) *high = 0;
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0xFFFFFFFF;
    uint32_t size = file->archive ? file->block.storedSize : 0;
    ReleaseFile(file);
    return size;
}

uint32_t GetFileCrc(HVFILE handle) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    uint32_t crc = file->archive ? file->block.crc32 : 0;
    ReleaseFile(file);
    return crc;
}

int GetFileMd5(HVFILE handle, uint8_t* md5) {
    if (!md5) return 0;
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    if (file->archive) {
        std::memcpy(md5, file->block.md5, 16);
        // An all-zero digest means that none was recorded, so the result is 0 although the bytes
        // have been copied.
        for (uint8_t byte : file->block.md5)
            result |= byte != 0;
    }
    ReleaseFile(file);
    return result;
}

int GetFileTime(HVFILE handle, uint64_t* fileTime) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    if (!fileTime) {
        // A loose file returns 0 here without setting an error.
        VErr::SetLastError(VOs::kErrorInvalidParameter);
    } else if (file->archive) {
        *fileTime = file->block.fileTime;
        result = 1;
    }
    ReleaseFile(file);
    return result;
}

int GetArchiveExtent(HVARCHIVE handle, uint64_t* start, uint32_t* size) {
    if (!start || !size) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    // Groups and records without a hash table of their own are refused with an invalid handle
    // error.
    int ok = archive->hashTable != nullptr && archive->members == nullptr;
    if (ok) {
        ArchiveHeader header{};
        ParseHeader(archive->header, &header);
        *start = archive->archiveStart;
        *size = header.archiveSize;
    } else {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
    }
    ReleaseArchive(archive);
    return ok;
}

// Asks this one archive with the caller's locale and platform; the module's settings, other
// archives and loose files play no part.
int GetStoredEntry(HVARCHIVE handle, const char* name, uint16_t locale, uint8_t platform,
                   uint64_t* dataOffset, uint32_t* fileSize, uint32_t* flags) {
    if (!name || !dataOffset || !fileSize || !flags) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    int deleted = 0;
    int32_t slot = archive->hashTable ? LookupName(archive, name, locale, platform, &deleted) : -1;
    // The block index comes from the archive's data, so it is checked against the table size
    // before it is used.
    int found = slot >= 0 && !deleted && archive->hashTable[slot].blockIndex < archive->blockEntries;
    if (found) {
        const BLOCKREC& block = archive->blocks[archive->hashTable[slot].blockIndex];
        *dataOffset = block.dataOffset;
        *fileSize = block.fileSize;
        *flags = block.flags;
    } else {
        VErr::SetLastError(VOs::kErrorFileNotFound);
    }
    ReleaseArchive(archive);
    return found;
}

// The offset counts from the start of the container file, not of the archive.
uint32_t GetFileDataOffset(HVFILE handle) {
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0xFFFFFFFF;
    uint32_t offset = file->archive ? file->block.dataOffset : 0;
    ReleaseFile(file);
    return offset;
}

// Takes effect from the next search on; files already open keep the entry they were opened with.
void SetLocale(uint16_t locale) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    module.locale = locale;
}

uint16_t GetLocale() {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    return module.locale;
}

void SetPlatform(uint8_t platform) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    module.platform = platform;
}

// Stored as given; DefaultLooseScope drops unknown bits when it reads them.
void SetLooseFileFlags(uint32_t flags) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    module.looseFlags = flags;
}

void SetReadErrorHandling(uint32_t mode, ReadErrorCallback callback) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    module.readErrorMode = mode;
    module.readErrorCallback = callback;
}

// Both values change under one lock, so OpenFile never pairs a callback with another one's user
// pointer.
void SetOpenNotification(OpenNotification callback, void* user) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    module.openNotification = callback;
    module.openNotificationUser = user;
}

}  // namespace VFile
