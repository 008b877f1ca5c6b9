// VFile: the archive list, opening (header scan, tables, "(attributes)"), nested archives,
// views, groups, closing, settings and the module's shut-down.
#include <cstring>
#include <new>

#include "vexil/archive/vfile_audio.h"
#include "vexil/archive/vfile_internal.h"
#include "vexil/archive/vfile_reader.h"
#include "vexil/archive/vhash.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace VFile {

namespace {

// At steps of 512 bytes one window serves eight candidates, at 0 to 3584 from its start; at steps
// of 4096 each candidate needs a read of its own.
constexpr uint32_t kScanWindow = 4096;
constexpr uint32_t kHeaderBytes = 32;
// The lowest priority there is, so InsertByPriority puts each archive ahead of the groups at the
// end of the list.
constexpr int32_t kGroupPriority = INT32_MIN;

// The locks and list sentinels in it are not usable until GetModule has set them up, so code
// reaches it through that function.
Module gModule;
VOs::Once gModuleOnce;

// The list is a ring closed by the sentinel. An empty list points to itself, so inserting and
// unlinking need no case for null neighbours.
void ListInit(ListLink* sentinel) {
    sentinel->prev = sentinel->next = sentinel;
}

// The old predecessor is linked to the new entry before before->prev is overwritten, as that
// pointer is the only way to reach it. Passing the sentinel appends at the end.
void ListInsertBefore(ListLink* before, ListLink* link) {
    link->next = before;
    link->prev = before->prev;
    before->prev->next = link;
    before->prev = link;
}

void ListUnlink(ListLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // The link is cleared and no longer has neighbours, so an entry must not be unlinked twice.
    link->prev = link->next = nullptr;
}

// The zero fill matters: DestroyArchive frees only the pointers that are set, so a record can be
// destroyed at any stage of loading. The first reference belongs to the archive list, and
// CloseArchive gives it up.
ARCHIVEREC* CreateArchiveRecord() {
    auto* archive = static_cast<ARCHIVEREC*>(
        VMem::Alloc(sizeof(ARCHIVEREC), "ARCHIVEREC", VMem::kLineTypeName, VMem::kZeroFill));
    VOs::LockInit(&archive->recordLock);
    VOs::LockInit(&archive->readLock);
    archive->refCount = 1;
    return archive;
}

// Inserts before the first archive of lower or equal priority. Under the archive list lock.
void InsertByPriority(ARCHIVEREC* archive) {
    Module& module = GetModule();
    ListLink* at = module.archives.next;
    // The list runs from high to low priority, and the newest of equals comes first: adding 5 to
    // 10, 5, 0 gives 10, new 5, old 5, 0. The casts from link to record rely on link being the
    // first member of ARCHIVEREC.
    while (at != &module.archives && reinterpret_cast<ARCHIVEREC*>(at)->priority > archive->priority) {
        at = at->next;
    }
    ListInsertBefore(at, &archive->link);
}

// Reads a table of entries x 16 bytes at an offset relative to archive start, refusing one
// that reaches past the container.
bool ReadTable(ARCHIVEREC* archive, uint32_t relativeOffset, uint32_t entries, void* destination) {
    // The sum is made in 64 bits because offset and count come from the header: a start of 0x200
    // plus an offset of 0xFFFFFFF0 would wrap round in 32 bits and pass the test below.
    uint64_t start = uint64_t{archive->archiveStart} + relativeOffset;
    uint64_t bytes = uint64_t{entries} * 16;
    if (start + bytes > archive->containerEnd) {
        VErr::SetLastError(VOs::kErrorHandleEof);
        return false;
    }
    if (bytes == 0) return true;
    uint32_t count = 0;
    // The read lock is held for the whole read of the table.
    VOs::LockGuard guard(&archive->readLock);
    return ReadArchiveBytes(static_cast<uint32_t>(start), archive->stack, destination,
                            static_cast<uint32_t>(bytes), &count, archive->path) != 0;
}

// Finds the header, reads and checks both tables. On failure the last error is set and the
// caller destroys the record.
bool LoadTables(ARCHIVEREC* archive, uint32_t flags) {
    // The window serves the scan only. The loop is left by break in every case, so that the Free
    // after it runs whether or not a header was found.
    uint8_t* window = static_cast<uint8_t*>(VMem::Alloc(kScanWindow, "VFile", __LINE__));
    uint64_t windowStart = 0;
    uint32_t windowLength = 0;
    uint32_t step = (flags & kOpenKeyed) ? 4096 : 512;
    // The scan starts at archiveStart: 0 for a container file, the holding file's data offset for
    // a nested archive. Candidates are therefore multiples of step from that point, not from the
    // start of the container.
    uint64_t candidate = archive->archiveStart;
    bool found = false;
    for (;;) {
        // A header must have at least one byte of the container after it; a candidate with exactly
        // 32 bytes left ends the scan.
        if (candidate + kHeaderBytes >= archive->containerEnd) break;
        // Read again only when the candidate's 32 bytes are not all in the window. After a window
        // read at 0, candidates 512 to 3584 come from memory and 4096 loads the next one. A short
        // read is covered too, since windowLength is what was really read.
        if (windowLength == 0 || candidate < windowStart ||
            candidate + kHeaderBytes > windowStart + windowLength) {
            windowStart = candidate;
            windowLength = 0;
            uint32_t want = kScanWindow;
            // Trimmed to the container end, which for a nested archive is the end of the holding
            // file and not of the outer container.
            if (archive->containerEnd - candidate < want)
                want = static_cast<uint32_t>(archive->containerEnd - candidate);
            if (!archive->stack->Read(window, static_cast<int64_t>(candidate), want, &windowLength) ||
                windowLength < kHeaderBytes) {
                break;
            }
        }
        const uint8_t* header = window + (candidate - windowStart);
        if (IsHeaderCandidate(header)) {
            std::memcpy(archive->header, header, kHeaderBytes);
            // From here on archiveStart is where the header was found. The table and data offsets
            // in the archive count from it.
            archive->archiveStart = static_cast<uint32_t>(candidate);
            found = true;
            break;
        }
        if (flags & kOpenNoScan) break;
        candidate += step;
    }
    VMem::Free(window, "VFile", __LINE__);
    if (!found) {
        VErr::SetLastError(VEXIL_ERROR_NOT_ARCHIVE);
        return false;
    }

    ArchiveHeader parsed{};
    ParseHeader(archive->header, &parsed);
    // Beyond the acceptance test: a hash table whose size is not a power of two (its slots
    // are found by masking), a sector size that overflows or needs an impossible buffer,
    // and tables that reach past the container are refused here.
    uint32_t check = CheckHeader(parsed, uint64_t{archive->containerEnd} - archive->archiveStart);
    if (check != 0) {
        VErr::SetLastError(check);
        return false;
    }
    uint32_t hashOffset = parsed.hashTableOffset;
    uint32_t blockOffset = parsed.blockTableOffset;
    uint32_t hashEntries = parsed.hashEntries;
    uint32_t blockEntries = parsed.blockEntries;
    archive->sectorSize = SectorSize(parsed);
    archive->hashEntries = hashEntries;
    archive->blockEntries = blockEntries;
    // From here a failure may just return: what is allocated already hangs on the record, and
    // LoadArchive destroys it.
    archive->spareSector = static_cast<uint8_t*>(VMem::Alloc(archive->sectorSize, "VFile", __LINE__));

    archive->hashTable =
        static_cast<HashEntry*>(VMem::Alloc(hashEntries * kHashEntrySize, "VFile", __LINE__));
    if (!ReadTable(archive, hashOffset, hashEntries, archive->hashTable)) return false;
    DecipherBlock(archive->hashTable, hashEntries * kHashEntrySize, HashTableKey());
    // Each entry is parsed into a local and written back over its own 16 bytes. The reserved field
    // is cleared because bit 0 of it is used below as the deletion mark; a value left from the
    // file could pass for one.
    for (uint32_t i = 0; i < hashEntries; ++i) {
        HashEntry entry{};
        ParseHashEntry(&archive->hashTable[i], &entry);
        entry.reserved = 0;
        archive->hashTable[i] = entry;
    }

    // The raw entries go into the front of the record area and are widened from the last
    // one down, so that no entry is overwritten before it is read.
    uint32_t blockBytes = blockEntries ? blockEntries * static_cast<uint32_t>(sizeof(BLOCKREC)) : 1;
    // An archive without block entries still gets one byte, so the request is never for zero
    // bytes.
    archive->blocks = static_cast<BLOCKREC*>(VMem::Alloc(blockBytes, "VFile", __LINE__, VMem::kZeroFill));
    uint8_t* raw = reinterpret_cast<uint8_t*>(archive->blocks);
    if (!ReadTable(archive, blockOffset, blockEntries, raw)) return false;
    DecipherBlock(raw, blockEntries * 16, BlockTableKey());
    // The entry is parsed into a local before its record is written, which matters for entry 0,
    // where both start at byte 0. For a later entry i, the record starts at or beyond byte 16 * i,
    // where the raw entries still to be read end.
    for (uint32_t i = blockEntries; i-- > 0;) {
        BlockEntry entry{};
        ParseBlockEntry(raw + i * kBlockEntrySize, &entry);
        BLOCKREC record{};
        record.dataOffset = entry.dataOffset;
        record.storedSize = entry.storedSize;
        record.fileSize = entry.fileSize;
        record.flags = entry.flags;
        // Offsets become positions in the container: 0x20 in an archive that starts at 0x200 is
        // kept as 0x220. An offset of 0 stays 0 instead of turning into the archive's start.
        if (record.dataOffset != 0) record.dataOffset += archive->archiveStart;
        archive->blocks[i] = record;
    }

    // Every block index must name an entry; the last slot naming a block carries its
    // deletion mark.
    uint32_t* lastSlot =
        static_cast<uint32_t*>(VMem::Alloc(blockEntries ? blockEntries * 4 : 4, "VFile", __LINE__));
    // kNoSector marks a block that no hash slot names.
    for (uint32_t i = 0; i < blockEntries; ++i)
        lastSlot[i] = kNoSector;
    bool corrupt = false;
    // Going upwards lets a later slot replace an earlier one: if slots 3 and 9 both name block 5,
    // lastSlot[5] ends as 9. Empty and deleted slots hold marker values instead of an index and
    // must be skipped before the range test, which would take them for corruption.
    for (uint32_t i = 0; i < hashEntries; ++i) {
        uint32_t index = archive->hashTable[i].blockIndex;
        if (index == kHashEntryEmpty || index == kHashEntryDeleted) continue;
        if (index >= blockEntries) {
            corrupt = true;
            break;
        }
        lastSlot[index] = i;
    }
    if (!corrupt) {
        for (uint32_t i = 0; i < blockEntries; ++i) {
            // A marked block that no slot names is passed over, as there is no hash entry to carry
            // the mark.
            if ((archive->blocks[i].flags & kBlockDeletionMarker) && lastSlot[i] != kNoSector) {
                archive->hashTable[lastSlot[i]].reserved |= 1;
            }
        }
    }
    VMem::Free(lastSlot, "VFile", __LINE__);
    if (corrupt) {
        VErr::SetLastError(VEXIL_ERROR_FILE_CORRUPT);
        return false;
    }
    return true;
}

// Copies the extras of "(attributes)" into the block records. Never fails the open.
void ReadAttributes(ARCHIVEREC* archive) {
    HVFILE file = nullptr;
    // The file is opened by name through the archive's own tables, so it needs the record fully
    // loaded and in the archive list. A result other than a stored file is closed and ignored.
    if (OpenFile(archive, kAttributesName, 0, &file) != kFoundStored) {
        if (file) CloseFile(file);
        return;
    }
    uint32_t n = archive->blockEntries;
    uint32_t size = GetFileSize(file, nullptr);
    // The largest accepted file has 8 bytes of header and 28 for each block: 4 of CRC, 8 of time
    // and 16 of MD5. For 100 blocks that is 2808 bytes. The bound keeps a false size from causing
    // a huge allocation.
    if (size == 0xFFFFFFFF || uint64_t{size} > 8 + uint64_t{28} * n) {
        CloseFile(file);
        return;
    }
    uint8_t* data = static_cast<uint8_t*>(VMem::Alloc(size ? size : 1, "VFile", __LINE__));
    uint32_t count = 0;
    uint32_t attrFlags = 0;
    AttributesLayout layout{};
    if (ReadFileData(file, data, size, &count, nullptr) &&
        ParseAttributes(data, size, n, &attrFlags, &layout)) {
        for (uint32_t i = 0; i < n; ++i) {
            BLOCKREC& block = archive->blocks[i];
            // A layout offset of 0 means that the array is absent, and the field keeps the zero
            // that LoadTables gave it. Entry i of each array belongs to block i.
            if (layout.crcOffset) block.crc32 = LoadLE32(data + layout.crcOffset + 4 * i);
            if (layout.timeOffset) {
                const uint8_t* p = data + layout.timeOffset + 8 * i;
                block.fileTime = uint64_t{LoadLE32(p)} | uint64_t{LoadLE32(p + 4)} << 32;
            }
            if (layout.md5Offset) std::memcpy(block.md5, data + layout.md5Offset + 16 * i, 16);
        }
    }
    VMem::Free(data, "VFile", __LINE__);
    CloseFile(file);
}

// Loads a filled-in record and publishes it. On failure destroys it.
int LoadArchive(ARCHIVEREC* archive, uint32_t flags, HVARCHIVE* out) {
    if (!LoadTables(archive, flags)) {
        // The error is saved across the clean-up, so that nothing done while destroying the record
        // can replace the reason for the failure.
        uint32_t error = VOs::GetLastError();
        DestroyArchive(archive);
        VErr::SetLastError(error);
        return 0;
    }
    Module& module = GetModule();
    {
        // Once inserted, the archive can be found by other threads, so the tables must be complete
        // by now.
        VOs::LockGuard guard(&module.archiveListLock);
        InsertByPriority(archive);
    }
    // An archive whose read mode is not 0 is read by the background reader (a reader that
    // cannot start leaves its reads to fail then).
    if (archive->readMode != 0) StartReader();
    *out = archive;
    // This has to follow the insertion, because opening a file needs a handle that is in the list.
    // The block extras are therefore filled in while the archive is already visible.
    ReadAttributes(archive);
    return 1;
}

bool ResolvePath(const char* path, char* out) {
    uint32_t attributes = 0;
    // A path is used as given if it names an existing file, begins with a slash or backslash, or
    // contains ":\" or "\\". Anything else, including the name of an existing directory, is joined
    // to the base directory, so a file in the current directory wins over one of the same name
    // there.
    if ((VOs::FileGetAttributes(path, &attributes) && !(attributes & VOs::kAttrDirectory)) ||
        path[0] == '\\' || path[0] == '/' || std::strstr(path, ":\\") || std::strstr(path, "\\\\")) {
        VStr::Copy(out, path, VOs::kPathCapacity);
        return true;
    }
    return JoinBaseDirectory(path, out);
}

}  // namespace

Module& GetModule() {
    // Runs the set-up once, even when several threads make the first call together.
    VOs::CallOnce(&gModuleOnce, [] {
        ListInit(&gModule.archives);
        ListInit(&gModule.files);
        VOs::LockInit(&gModule.archiveListLock);
        VOs::LockInit(&gModule.fileListLock);
        VOs::LockInit(&gModule.settingsLock);
        VOs::LockInit(&gModule.explodeLock);
        VOs::LockInit(&gModule.weakCheckLock);
    });
    return gModule;
}

// Compares addresses and does not read through the argument, so a handle that is stale or was
// never valid can be passed. The caller holds the archive list lock, or the list could change
// during the walk.
bool ArchiveInList(const ARCHIVEREC* archive) {
    Module& module = GetModule();
    for (ListLink* at = module.archives.next; at != &module.archives; at = at->next) {
        if (reinterpret_cast<const ARCHIVEREC*>(at) == archive) return true;
    }
    return false;
}

ARCHIVEREC* AcquireArchive(HVARCHIVE handle) {
    if (!handle) return nullptr;
    Module& module = GetModule();
    VOs::LockGuard guard(&module.archiveListLock);
    if (!ArchiveInList(handle)) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
        return nullptr;
    }
    // Counted under the same lock as the look-up; otherwise another thread could close and destroy
    // the archive in between. Each successful call needs one ReleaseArchive.
    ++handle->refCount;
    return handle;
}

void ReleaseArchive(ARCHIVEREC* archive) {
    Module& module = GetModule();
    bool destroy;
    {
        VOs::LockGuard guard(&module.archiveListLock);
        // The decision is made under the lock and the record destroyed after it, so the list is
        // not blocked while the I/O stack and tables are released. The record is not unlinked
        // here: whoever gives up the list's reference must take it off the list first.
        destroy = --archive->refCount == 0;
    }
    if (destroy) DestroyArchive(archive);
}

// Frees what the record itself owns. It neither closes containingFile nor releases parent; that is
// left to CloseArchive, the failure path of OpenArchiveInArchiveEx and Shutdown.
void DestroyArchive(ARCHIVEREC* archive) {
    if (archive->stack) IOReleaseUnit(archive->stack);
    if (archive->members) VMem::Free(archive->members, "VFile", __LINE__);
    if (archive->spareSector) VMem::Free(archive->spareSector, "VFile", __LINE__);
    if (archive->blocks) VMem::Free(archive->blocks, "VFile", __LINE__);
    if (archive->hashTable) VMem::Free(archive->hashTable, "VFile", __LINE__);
    VOs::LockDelete(&archive->recordLock);
    VOs::LockDelete(&archive->readLock);
    VMem::Free(archive, "ARCHIVEREC", VMem::kLineTypeName);
}

int OpenArchive(const char* path, int32_t priority, uint32_t flags, HVARCHIVE* out) {
    return OpenArchiveEx(path, priority, flags, out, nullptr, 0);
}

int OpenArchiveEx(const char* path, int32_t priority, uint32_t flags, HVARCHIVE* out, const void* key,
                  uint32_t keyLength) {
    if (!out) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *out = nullptr;
    if (!path || !*path) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // LoadTables deciphers the hash and block tables, so this comes before any archive is loaded.
    EnsureCipherTable();
    char resolved[VOs::kPathCapacity];
    if (!ResolvePath(path, resolved)) {
        VErr::SetLastError(VOs::kErrorBadPathName);
        return 0;
    }
    bool cd = VOs::VolumeIsCdMedia(resolved);

    IOFileParams fileParams{resolved, VOs::kGenericRead, VOs::kShareRead, VOs::kOpenExisting,
                            VOs::kAttrNormal};
    IOUnit* stack = nullptr;
    // A key is used only together with kOpenKeyed and a non-zero length. With the flag but no key,
    // the container is opened plain, while the scan in LoadTables still steps by 4096.
    if (key && keyLength && (flags & kOpenKeyed)) {
        IOAlignParams align{0, 4096, 4, 0, 1, 1};
        IOARC4Params arc4{static_cast<const uint8_t*>(key), keyLength, 4096};
        stack = IOOpenKeyedFileStack(align, arc4, fileParams);
    } else {
        stack = IOOpenFileStack(fileParams);
    }
    // Whatever stopped the stack from opening, the caller gets "file not found".
    if (!stack) {
        VErr::SetLastError(VOs::kErrorFileNotFound);
        return 0;
    }
    ARCHIVEREC* archive = CreateArchiveRecord();
    VStr::Copy(archive->path, resolved, VOs::kPathCapacity);
    archive->stack = stack;
    archive->priority = priority;
    // CD media takes precedence over the flag: such a volume gives mode 3 with or without
    // kOpenBackgroundReads. Both non-zero modes make LoadArchive start the reader.
    archive->readMode = cd ? 3 : (flags & kOpenBackgroundReads) ? 1 : 0;
    archive->noLooseFiles = (flags & kOpenNoLooseFiles) ? 1 : 0;
    uint64_t size = 0;
    // An unknown size counts as 0, so the scan finds no room for a header and the open fails as
    // "not an archive".
    if (!stack->GetSize(&size)) size = 0;
    archive->containerEnd = static_cast<uint32_t>(size);
    archive->archiveStart = 0;
    archive->directReread = !(key && keyLength && (flags & kOpenKeyed));
    return LoadArchive(archive, flags, out);
}

int OpenArchiveInArchive(HVARCHIVE outer, const char* name, int32_t priority, uint32_t flags,
                         HVARCHIVE* out) {
    return OpenArchiveInArchiveEx(outer, name, priority, flags, out, nullptr, 0);
}

int OpenArchiveInArchiveEx(HVARCHIVE outer, const char* name, int32_t priority, uint32_t flags,
                           HVARCHIVE* out, const void* key, uint32_t keyLength) {
    if (!out) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *out = nullptr;
    HVFILE file = nullptr;
    int result = OpenFile(outer, name, DefaultLooseScope(), &file);
    if (result == kFoundNone) return 0;
    // The name led to a loose file on disk, so there is nothing to nest: it is closed and opened
    // again as a container of its own.
    if (result == kFoundLoose) {
        CloseFile(file);
        return OpenArchiveEx(name, priority, flags, out, key, keyLength);
    }
    FILEREC* record = file;
    // The inner archive is read straight from the outer container at the file's data offset,
    // without the file reader's decoding. That works only if its bytes are stored there unchanged.
    if (record->block.flags & kBlockNotPlainMask) {
        CloseFile(file);
        VErr::SetLastError(VOs::kErrorFileInvalid);
        return 0;
    }
    IOUnit* stack = nullptr;
    {
        VOs::LockGuard guard(&record->fileLock);
        IOUnit* shared = record->archive->stack;
        if (key && keyLength && (flags & kOpenKeyed)) {
            // The first value is where the keyed data begins: the holding file's offset here, 0
            // for a container file in OpenArchiveEx.
            IOAlignParams align{record->block.dataOffset, 4096, 4, 0, 1, 1};
            IOARC4Params arc4{static_cast<const uint8_t*>(key), keyLength, 4096};
            stack = IOShareKeyedStack(align, arc4, shared);
        } else {
            stack = IOShareStack(shared);
        }
    }
    if (!stack) {
        CloseFile(file);
        VErr::SetLastError(VOs::kErrorFileInvalid);
        return 0;
    }
    ARCHIVEREC* archive = CreateArchiveRecord();
    VStr::Copy(archive->path, name, VOs::kPathCapacity);
    archive->stack = stack;
    // Taken over from the outer archive, since both read the same container; kOpenBackgroundReads
    // in flags has no effect here.
    archive->readMode = record->archive->readMode;
    archive->noLooseFiles = (flags & kOpenNoLooseFiles) ? 1 : 0;
    archive->priority = priority;
    // The file handle stays open as long as the nested archive does, and CloseArchive closes it.
    archive->containingFile = file;
    archive->archiveStart = record->block.dataOffset;
    // Added in 64 bits, as both values come from the block table. A file of 0x5000 bytes at 0x1000
    // ends at 0x6000, and the header scan and the table reads stop there.
    uint64_t end = uint64_t{record->block.dataOffset} + record->block.fileSize;
    // The holding file's data cannot reach past its own container.
    if (end > record->archive->containerEnd) end = record->archive->containerEnd;
    archive->containerEnd = static_cast<uint32_t>(end);
    int loaded = LoadArchive(archive, flags, out);
    if (!loaded) {
        // LoadArchive has destroyed its record but not closed the holding file, so that is done
        // here, with the error kept across it.
        uint32_t error = VOs::GetLastError();
        CloseFile(file);
        VErr::SetLastError(error);
    }
    return loaded;
}

int OpenArchiveView(HVARCHIVE parent, const char* prefix, int32_t priority, uint32_t reserved,
                    HVARCHIVE* out) {
    (void)reserved;
    if (!out || !prefix || !*prefix) {
        if (out) *out = nullptr;
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *out = nullptr;
    EnsureCipherTable();
    ARCHIVEREC* parentRecord = AcquireArchive(parent);
    if (!parentRecord) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    IOUnit* shared = parentRecord->stack;
    // A group has no stack of its own, so a view of one has none either.
    IOUnit* stack = shared ? IOShareStack(shared) : nullptr;
    ARCHIVEREC* archive = CreateArchiveRecord();
    VStr::Copy(archive->path, parentRecord->path, VOs::kPathCapacity);
    archive->stack = stack;
    archive->parent = parentRecord;  // keeps the reference taken by the look-up
    archive->priority = priority;
    VStr::Copy(archive->prefix, prefix, VOs::kPathCapacity);
    // A view reads no header or tables and does not go through LoadArchive; its table pointers
    // stay null. It has only its parent's sector size, path and a share of its stack.
    archive->sectorSize = parentRecord->sectorSize;
    Module& module = GetModule();
    {
        VOs::LockGuard guard(&module.archiveListLock);
        InsertByPriority(archive);
    }
    *out = archive;
    return 1;
}

int AddArchiveToGroup(HVARCHIVE* group, HVARCHIVE archive) {
    if (!group) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Module& module = GetModule();
    VOs::LockGuard guard(&module.archiveListLock);
    if (!*group) {
        ARCHIVEREC* record = CreateArchiveRecord();
        record->priority = kGroupPriority;
        record->searchHidden = 1;
        // The member array counts in 32-bit words: word 0 is the capacity, word 1 the words in use
        // including these two, and the handles follow. On a 64-bit build the first 8 words hold
        // three handles.
        record->members = static_cast<uint32_t*>(VMem::Alloc(8 * sizeof(uint32_t), "VFile", __LINE__));
        record->members[0] = 8;
        record->members[1] = 2;
        // Placed before the sentinel, at the end, which fits its priority, so the list stays
        // sorted. A group starts hidden from searches.
        ListInsertBefore(&module.archives, &record->link);
        *group = record;
    }
    ARCHIVEREC* record = *group;
    // The list test comes first because reading members through a handle that is not in the list
    // could touch freed memory. An ordinary archive has no members and is refused.
    if (!ArchiveInList(record) || !record->members) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
        return 0;
    }
    // Members are kept as handles (pointer-sized words), which need two words each on a
    // 64-bit build; the word counts stay in 32-bit units.
    constexpr uint32_t kWordsPerHandle = sizeof(HVARCHIVE) / sizeof(uint32_t);
    uint32_t* members = record->members;
    // With two words per handle, the fourth handle needs 8 + 2 words and doubles the capacity to
    // 16. One doubling is enough, since at most two words are added. The block may move, so
    // record->members is set again.
    if (members[1] + kWordsPerHandle > members[0]) {
        uint32_t capacity = members[0] * 2;
        members = static_cast<uint32_t*>(
            VMem::ReAlloc(members, capacity * static_cast<uint32_t>(sizeof(uint32_t)), "VFile", __LINE__));
        members[0] = capacity;
        record->members = members;
    }
    auto* handles = reinterpret_cast<HVARCHIVE*>(members + 2);
    uint32_t count = (members[1] - 2) / kWordsPerHandle;
    int32_t priority = archive ? archive->priority : 0;
    uint32_t at = 0;
    while (at < count) {
        HVARCHIVE member = nullptr;
        std::memcpy(&member, &handles[at], sizeof member);
        // A group takes no reference on its members, so one may have been closed since it was
        // added. Its priority is read only if it is still in the list; otherwise the search stops
        // there.
        if (!ArchiveInList(member) || member->priority <= priority) break;
        ++at;
    }
    // The members from this place on move up one handle, in the room that the capacity test made
    // sure of.
    std::memmove(&handles[at + 1], &handles[at], (count - at) * sizeof(HVARCHIVE));
    std::memcpy(&handles[at], &archive, sizeof archive);
    members[1] += kWordsPerHandle;
    return 1;
}

int CloseArchive(HVARCHIVE handle) {
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    // The holding file and the parent are given back at once, even if open files keep this
    // archive's record alive for longer.
    if (archive->containingFile) {
        CloseFile(archive->containingFile);
        archive->containingFile = nullptr;
    }
    if (archive->parent) {
        ReleaseArchive(archive->parent);
        archive->parent = nullptr;
    }
    Module& module = GetModule();
    {
        VOs::LockGuard guard(&module.archiveListLock);
        ListUnlink(&archive->link);
        // Drops the list's reference. It cannot reach zero, because the look-up above still holds
        // one; ReleaseArchive below drops that and destroys the record if nothing else holds it.
        // With one more reference held by an open file, the count goes from 3 to 2 to 1 and the
        // record stays until that is released.
        --archive->refCount;
    }
    ReleaseArchive(archive);
    return 1;
}

int CloseArchiveGroup(HVARCHIVE group) {
    ARCHIVEREC* record = AcquireArchive(group);
    if (!record) return 0;
    if (record->members) {
        constexpr uint32_t kWordsPerHandle = sizeof(HVARCHIVE) / sizeof(uint32_t);
        uint32_t count = (record->members[1] - 2) / kWordsPerHandle;
        // The reference taken above keeps the group's array in place during the loop. Members
        // closed earlier by their own handle are no longer in the list and are skipped.
        for (uint32_t i = 0; i < count; ++i) {
            HVARCHIVE member = nullptr;
            std::memcpy(&member, record->members + 2 + i * kWordsPerHandle, sizeof member);
            Module& module = GetModule();
            bool alive;
            {
                VOs::LockGuard guard(&module.archiveListLock);
                alive = ArchiveInList(member);
            }
            // Called after the guard's scope has ended, since CloseArchive takes the list lock
            // itself.
            if (alive) CloseArchive(member);
        }
    }
    ReleaseArchive(record);
    // A handle of an ordinary archive has no members and is simply closed here.
    return CloseArchive(group);
}

int SetArchiveSearchable(HVARCHIVE handle, int searchable) {
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    {
        VOs::LockGuard guard(&archive->recordLock);
        // A counter, so two hides need two calls with a non-zero value to undo them.
        archive->searchHidden += searchable ? -1 : 1;
    }
    ReleaseArchive(archive);
    return 1;
}

int GetArchiveInfo(HVARCHIVE handle, int32_t* priority, uint32_t* cd) {
    // Cleared before the look-up, so a bad handle leaves zeros and not the caller's old values.
    if (priority) *priority = 0;
    if (cd) *cd = 0;
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    if (priority) *priority = archive->priority;
    if (cd) *cd = archive->readMode == 3 ? 1 : 0;
    ReleaseArchive(archive);
    return 1;
}

int GetArchiveName(HVARCHIVE handle, char* buffer, uint32_t size) {
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    int result = 1;
    if (!buffer) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        result = 0;
    } else {
        // For a view this is the parent's path, and for a nested archive the name it was opened
        // by.
        VStr::Copy(buffer, archive->path, size);
    }
    ReleaseArchive(archive);
    return result;
}

int SetBaseDirectory(const char* path) {
    if (!path) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Module& module = GetModule();
    uint32_t length = VStr::Len(path);
    // An empty path drops the setting, and the next GetBaseDirectory works out the executable's
    // directory again.
    if (length == 0) {
        VOs::LockGuard guard(&module.settingsLock);
        module.baseDirectory[0] = 0;
        return 1;
    }
    bool trailing = VOs::IsPathSeparator(path[length - 1]);
    // Counts the separator to be added, if any, and the terminating zero: "data" needs 4 + 1 + 1 =
    // 6 bytes. A path that does not fit is refused and the old directory stays.
    if (length + (trailing ? 0 : 1) + 1 > VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorBadPathName);
        return 0;
    }
    VOs::LockGuard guard(&module.settingsLock);
    VStr::Copy(module.baseDirectory, path, VOs::kPathCapacity);
    if (!trailing) {
        module.baseDirectory[length] = VOs::kPathSeparator;
        module.baseDirectory[length + 1] = 0;
    }
    return 1;
}

int GetBaseDirectory(char* buffer, uint32_t size) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    // The default is worked out on first use and kept, so later calls only copy it. The settings
    // lock is held throughout, so a directory being set by another thread cannot be overwritten by
    // the default.
    if (!module.baseDirectory[0]) {
        char exe[VOs::kPathCapacity];
        uint32_t length = VOs::GetExecutablePath(exe, VOs::kPathCapacity);
        // A path that does not fit counts as none. The directory then stays empty and the next
        // call tries again.
        if (length >= VOs::kPathCapacity) length = 0;
        exe[length] = 0;
        uint32_t cut = length;
        // Cuts after the last separator and keeps it: "/opt/app/tool" has 13 characters and is cut
        // at 9, leaving "/opt/app/". Without a separator nothing is left.
        while (cut > 0 && !VOs::IsPathSeparator(exe[cut - 1]))
            --cut;
        exe[cut] = 0;
        VStr::Copy(module.baseDirectory, exe, VOs::kPathCapacity);
    }
    if (buffer && size) VStr::Copy(buffer, module.baseDirectory, size);
    return 1;
}

int Shutdown() {
    Module& module = GetModule();
    // The reader holds references on files: it stops, and its pending requests go, first. A
    // reader that did not stop in time still finishes the read it serves before the files go.
    StopReader();
    WaitForReaderWork();
    // Streams still playing are reported and freed, with the references that they hold on
    // their files, before the files go.
    ShutdownAudio(true);
    // Files first: they hold references on their archives.
    for (;;) {
        FILEREC* file = nullptr;
        {
            VOs::LockGuard guard(&module.fileListLock);
            if (module.files.next == &module.files) break;
            file = reinterpret_cast<FILEREC*>(module.files.next);
            // One file is taken off under the lock and destroyed after it, and the loop starts
            // again from the head, so no pointer into the list is kept while the lock is free.
            ListUnlink(&file->link);
        }
        VErr::ReportHandleLeak("HVFILE", file->name);
        DestroyFile(file);
    }
    // Views give back their parents' references first: a parent already closed dies here,
    // one still in the list lives until its own turn below.
    for (;;) {
        ARCHIVEREC* parent = nullptr;
        {
            VOs::LockGuard guard(&module.archiveListLock);
            // Each pass takes the parent from one view and ends the walk, because ReleaseArchive
            // needs the list lock that is held here. Clearing view->parent keeps the next pass
            // from releasing it twice; a pass that finds none ends the loop.
            for (ListLink* at = module.archives.next; at != &module.archives && !parent; at = at->next) {
                ARCHIVEREC* view = reinterpret_cast<ARCHIVEREC*>(at);
                parent = view->parent;
                view->parent = nullptr;
            }
        }
        if (!parent) break;
        ReleaseArchive(parent);
    }
    for (;;) {
        ARCHIVEREC* archive = nullptr;
        {
            VOs::LockGuard guard(&module.archiveListLock);
            if (module.archives.next == &module.archives) break;
            archive = reinterpret_cast<ARCHIVEREC*>(module.archives.next);
            ListUnlink(&archive->link);
        }
        VErr::ReportHandleLeak("HVARCHIVE", archive->path);
        // Destroyed whatever its reference count, since the files and views that held references
        // are done with. A nested archive may still point to a holding file freed above, but
        // DestroyArchive does not touch that pointer.
        DestroyArchive(archive);
    }
    // Freed last, when no archive or file is left that could need them.
    FreeCipherTable();
    FreeExplodeWork();
    return 1;
}

}  // namespace VFile
