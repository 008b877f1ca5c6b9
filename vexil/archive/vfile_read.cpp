// VFile: reading stored and loose files. Sectors come through the archive's I/O stack
// under its read lock, are deciphered and decoded outside it, and are cached one per file;
// the rest of a small read waits in the read-ahead buffer. The container read with its
// error modes, seeks, the CRC-32 check and whole-file loads live here too, and the cutting
// of reads into the pieces that the background reader serves (vfile_reader.cpp).
#include <zlib.h>

#include <cstring>

#include "vexil/archive/vfile_internal.h"
#include "vexil/archive/vfile_reader.h"
#include "vexil/archive/vfile_reader_schedule.h"
#include "vexil/archive/vhash.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/thread.h"

namespace VFile {

namespace {

constexpr uint32_t kDirectAlignment = 4096;
// Buffers sized by a file's size are refused above this: an archive may claim any size, and
// an allocation the memory manager cannot serve ends the process.
constexpr uint32_t kMaxFileBuffer = 0x10000000;
constexpr int32_t kLocationFile = -4;

bool HideCorruptData() {
    return VSettings::Get(VSettings::kHideCorruptData) != 0;
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t length) {
    return static_cast<uint32_t>(crc32(crc, data, length));
}

// Explodes one sector through the module's shared work area.
bool ExplodeSector(uint8_t* out, uint32_t expected, const uint8_t* in, uint32_t inSize) {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.explodeLock);
    if (!module.explodeWork) {
        module.explodeWork = static_cast<uint8_t*>(VMem::Alloc(VComp::kExplodeWorkSize, "VFile", __LINE__));
    }
    uint32_t outSize = expected;
    uint32_t result = VComp::ExplodeBuffer(out, &outSize, in, inSize, module.explodeWork);
    return result == VComp::kExplodeOk && outSize == expected;
}

// Reads the container bytes of a range straight from the file on disk, in 4096-byte
// aligned spans without the system's buffering.
bool DirectRead(ARCHIVEREC* archive, uint32_t offset, uint8_t* destination, uint32_t length, uint32_t* got) {
    *got = 0;
    IOFileParams params{archive->path, VOs::kGenericRead, VOs::kShareRead, VOs::kOpenExisting,
                        VOs::kFlagNoBuffering};
    IOUnit* stack = IOOpenFileStack(params);
    if (!stack) return false;
    uint64_t spanStart = offset & ~uint64_t{kDirectAlignment - 1};
    uint64_t spanEnd = (uint64_t{offset} + length + kDirectAlignment - 1) & ~uint64_t{kDirectAlignment - 1};
    bool ok = spanEnd - spanStart <= kMaxFileBuffer;
    if (ok) {
        uint32_t span = static_cast<uint32_t>(spanEnd - spanStart);
        uint8_t* buffer = static_cast<uint8_t*>(VMem::Alloc(span, "VFile", __LINE__));
        uint32_t count = 0;
        ok = stack->Read(buffer, static_cast<int64_t>(spanStart), span, &count);
        uint32_t lead = static_cast<uint32_t>(offset - spanStart);
        if (ok && count > lead) {
            *got = count - lead < length ? count - lead : length;
            std::memcpy(destination, buffer + lead, *got);
        }
        VMem::Free(buffer, "VFile", __LINE__);
    }
    IOReleaseUnit(stack);
    return ok && *got == length;
}

// The sector offset table of a compressed file, read once. False (with nothing delivered)
// when it cannot be read or is corrupt; a corrupt table is read again next time.
bool LoadSectorTable(FILEREC* file) {
    if (file->tableLoaded) return true;
    ARCHIVEREC* archive = file->archive;
    uint32_t values = file->sectorCount + 1;
    if (!file->sectorTable) {
        file->sectorTable = static_cast<uint32_t*>(VMem::Alloc(values * 4, "VFile", __LINE__));
    }
    uint32_t count = 0;
    int ok;
    {
        VOs::LockGuard guard(&archive->readLock);
        ok = ReadArchiveBytes(file->block.dataOffset, archive->stack, file->sectorTable, values * 4, &count,
                              archive->path);
    }
    if (!ok) return false;
    if (file->block.flags & kBlockEncrypted) DecipherBlock(file->sectorTable, values * 4, file->fileKey - 1);
    for (uint32_t i = 0; i < values; ++i)
        file->sectorTable[i] = LoadLE32(&file->sectorTable[i]);
    // Values that decrease or point past the stored data make the table unusable.
    if (CheckSectorTable(file->sectorTable, file->sectorCount, file->block.storedSize) != 0) return false;
    file->tableLoaded = 1;
    return true;
}

// Decodes one stored unit (a sector, or the whole file of a single unit) of expected
// decoded bytes into out: deciphers it in place with the unit's key, then copies it when it
// is stored as it is, or explodes or decompresses it. False for corrupt data.
bool DecodeUnit(FILEREC* file, uint32_t index, uint8_t* data, uint32_t storedLength, uint8_t* out,
                uint32_t expected) {
    if (file->block.flags & kBlockEncrypted) DecipherBlock(data, storedLength, file->fileKey + index);
    if (storedLength >= expected) {
        std::memcpy(out, data, expected);
        return true;
    }
    if (storedLength == 0) return false;
    switch (CompressionKind(file->block.flags)) {
        case kKindImploded:
            return ExplodeSector(out, expected, data, storedLength);
        case kKindMultiCodec: {
            // Lossy audio codecs never give back the bytes the CRC-32 was taken of.
            if (data[0] & 0xC0) file->crcState = kCrcAbandoned;
            uint32_t size = expected;
            return VComp::Decompress(out, &size, data, storedLength) != 0 && size == expected;
        }
        default:
            return false;  // a kind this reader does not know
    }
}

// One attempt at the sectors that start at offset. *delivered: decoded bytes.
bool ReadSectorsOnce(FILEREC* file, uint32_t offset, uint8_t* destination, uint32_t length, bool direct,
                     uint32_t* delivered) {
    *delivered = 0;
    ARCHIVEREC* archive = file->archive;
    const BLOCKREC& block = file->block;
    uint32_t sectorSize = archive->sectorSize;
    if (offset % sectorSize != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    if (length == 0) return true;
    uint32_t kind = CompressionKind(block.flags);
    bool single = (block.flags & kBlockSingleUnit) != 0;
    bool compressed = kind != 0;
    bool table = compressed && !single;
    if (table && !LoadSectorTable(file)) return true;  // nothing delivered: the read ends short

    uint32_t first = offset / sectorSize;
    uint32_t last = first;  // one past the last sector of the range
    uint32_t rangeStart;
    uint32_t rangeLength;
    if (table) {
        uint64_t end = (uint64_t{offset} + length + sectorSize - 1) / sectorSize;
        last = end < file->sectorCount ? static_cast<uint32_t>(end) : file->sectorCount;
        if (first >= last) return true;
        rangeStart = file->sectorTable[first];
        rangeLength = file->sectorTable[last] - rangeStart;
    } else if (single) {
        rangeStart = 0;
        rangeLength = block.storedSize;
    } else {
        rangeStart = offset;
        rangeLength = length;
    }

    // Single units and compressed sectors pass through a buffer of their stored length.
    bool buffered = compressed || single;
    if (buffered && rangeLength > kMaxFileBuffer) {
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return false;
    }
    uint8_t* stored = destination;
    if (buffered) stored = static_cast<uint8_t*>(VMem::Alloc(rangeLength + 4, "VFile", __LINE__));
    uint32_t got = 0;
    bool ok;
    {
        VOs::LockGuard guard(&archive->readLock);
        uint32_t at = block.dataOffset + rangeStart;
        if (direct) {
            ok = DirectRead(archive, at, stored, rangeLength, &got) || got > 0;
        } else {
            ok = rangeLength == 0 ||
                 ReadArchiveBytes(at, archive->stack, stored, rangeLength, &got, archive->path) ||
                 VOs::GetLastError() == VOs::kErrorHandleEof;
        }
    }
    if (!ok) {
        if (buffered) VMem::Free(stored, "VFile", __LINE__);
        return false;
    }

    bool encrypted = (block.flags & kBlockEncrypted) != 0;
    if (!buffered) {
        // Plain sectors: what came is what the caller gets.
        if (encrypted) {
            for (uint32_t done = 0, index = first; done < got; ++index) {
                uint32_t part = SectorLength(block.fileSize, sectorSize, index);
                if (part == 0) break;
                if (part > got - done) part = got - done;
                DecipherBlock(stored + done, part, file->fileKey + index);
                done += part;
            }
        }
        *delivered = got;
        return true;
    }

    bool result = true;
    uint32_t out = 0;
    if (single) {
        // The whole file is one unit: it must arrive whole and fit whole.
        result = got >= rangeLength && block.fileSize <= length &&
                 DecodeUnit(file, 0, stored, rangeLength, destination, block.fileSize);
        if (result) out = block.fileSize;
    } else {
        // Sectors are delivered while their bytes arrived and they fit; a short read ends
        // the range there.
        for (uint32_t index = first; index < last && result; ++index) {
            uint32_t sectorStart = file->sectorTable[index] - rangeStart;
            uint32_t sectorLength = file->sectorTable[index + 1] - file->sectorTable[index];
            if (uint64_t{sectorStart} + sectorLength > got) break;
            uint32_t expected = SectorLength(block.fileSize, sectorSize, index);
            if (out + expected > length) break;
            result = DecodeUnit(file, index, stored + sectorStart, sectorLength, destination + out, expected);
            if (result) out += expected;
        }
    }
    VMem::Free(stored, "VFile", __LINE__);
    if (!result) {
        VErr::SetLastError(VEXIL_ERROR_FILE_CORRUPT);
        return false;
    }
    *delivered = out;
    return true;
}

// The sectors at offset, with a direct re-read from disk when the normal read fails.
uint32_t ReadSectors(FILEREC* file, uint32_t offset, uint8_t* destination, uint32_t length) {
    uint32_t delivered = 0;
    if (ReadSectorsOnce(file, offset, destination, length, false, &delivered)) return delivered;
    if (file->archive->directReread && ReadSectorsOnce(file, offset, destination, length, true, &delivered)) {
        return delivered;
    }
    if (!HideCorruptData()) {
        VErr::DisplayError(VEXIL_ERROR_FILE_CORRUPT, file->archive->path, kLocationFile, nullptr, false, 1);
    }
    return 0;
}

// The decoded sector at offset, through the one-sector cache.
uint32_t CachedSector(FILEREC* file, uint32_t offset) {
    if (file->cachedSector == offset) return file->cachedLength;
    uint32_t sectorSize = file->archive->sectorSize;
    uint32_t length = sectorSize;
    if (CompressionKind(file->block.flags) == 0 && offset + uint64_t{sectorSize} > file->block.fileSize) {
        length = file->block.fileSize - offset;
    }
    file->cachedSector = offset;
    file->cachedLength = ReadSectors(file, offset, file->sectorBuffer, length);
    return file->cachedLength;
}

void CrcBefore(FILEREC* file, uint32_t position) {
    if (file->crcEnabled && file->crcState != kCrcAbandoned && position != file->crcBytes) {
        file->crcState = kCrcAbandoned;
    }
}

void CrcAfter(FILEREC* file, const uint8_t* data, uint32_t length) {
    if (file->crcEnabled && file->crcState == kCrcAccumulating) {
        file->crc = CrcUpdate(file->crc, data, length);
        file->crcBytes += length;
    }
}

}  // namespace

uint32_t ReadAtPosition(FILEREC* file, uint32_t position, uint8_t* destination, uint32_t count) {
    ARCHIVEREC* archive = file->archive;
    const BLOCKREC& block = file->block;
    if (block.flags & kBlockSingleUnit) {
        if (!file->sectorBuffer) {
            if (block.fileSize > kMaxFileBuffer) {
                VErr::SetLastError(VOs::kErrorNotEnoughMemory);
                return 0;
            }
            file->sectorBuffer =
                static_cast<uint8_t*>(VMem::Alloc(block.fileSize ? block.fileSize : 1, "VFile", __LINE__));
            // The whole unit is checked at once; a lossy codec abandons the check while it
            // decodes.
            if (file->crcEnabled) file->crcState = kCrcAccumulating;
            uint32_t got = ReadSectors(file, 0, file->sectorBuffer, block.fileSize);
            if (got != block.fileSize) {
                VMem::Free(file->sectorBuffer, "VFile", __LINE__);
                file->sectorBuffer = nullptr;
                return 0;
            }
            if (file->crcEnabled && file->crcState == kCrcAccumulating) {
                file->crc = CrcUpdate(0, file->sectorBuffer, block.fileSize);
                file->crcBytes = block.fileSize;
            }
        }
        if (position >= block.fileSize) return 0;
        uint32_t n = block.fileSize - position < count ? block.fileSize - position : count;
        std::memcpy(destination, file->sectorBuffer + position, n);
        return n;
    }

    if (!file->sectorBuffer) {
        {
            VOs::LockGuard guard(&archive->recordLock);
            file->sectorBuffer = archive->spareSector;
            archive->spareSector = nullptr;
        }
        if (!file->sectorBuffer) {
            file->sectorBuffer = static_cast<uint8_t*>(VMem::Alloc(archive->sectorSize, "VFile", __LINE__));
        }
    }
    if (position >= block.fileSize) return 0;
    if (count > block.fileSize - position) count = block.fileSize - position;
    if (file->crcEnabled && position == 0) {
        file->crc = 0;
        file->crcBytes = 0;
        file->crcState = kCrcAccumulating;
    }
    uint32_t sectorSize = archive->sectorSize;
    uint32_t done = 0;
    // Head: the rest of a sector that the position falls into.
    if (position % sectorSize != 0 && done < count) {
        CrcBefore(file, position);
        uint32_t sector = position - position % sectorSize;
        uint32_t have = CachedSector(file, sector);
        uint32_t skip = position - sector;
        uint32_t n = have > skip ? have - skip : 0;
        if (n > count) n = count;
        std::memcpy(destination, file->sectorBuffer + skip, n);
        CrcAfter(file, destination, n);
        done += n;
        if (n < count && skip + n < sectorSize) return done;
    }
    // Middle: whole sectors straight into the caller's buffer.
    uint32_t whole = (count - done) / sectorSize * sectorSize;
    if (whole > 0) {
        CrcBefore(file, position + done);
        uint32_t got = ReadSectors(file, position + done, destination + done, whole);
        if (got > whole) got = whole;
        CrcAfter(file, destination + done, got);
        done += got;
        if (got < whole) return done;
    }
    // Tail: the start of the sector that the read ends in.
    if (done < count) {
        CrcBefore(file, position + done);
        uint32_t have = CachedSector(file, position + done);
        uint32_t n = count - done < have ? count - done : have;
        std::memcpy(destination + done, file->sectorBuffer, n);
        CrcAfter(file, destination + done, n);
        done += n;
    }
    return done;
}

void MarkCrcComplete(FILEREC* file) {
    if (file->crcEnabled && file->crcState == kCrcAccumulating && file->crcBytes == file->block.fileSize) {
        file->crcState = kCrcComplete;
    }
}

namespace {

void SignalAsync(OVERLAPPED* async) {
    if (async && async->event) VOs::EventSet(static_cast<VOs::EventHandle>(async->event));
}

// The completion callback of an async read through the reader: the caller's callback with
// its file and record.
struct AsyncCompletion {
    ReaderCallback base;
    HVFILE file;
    OVERLAPPED* async;
    ReadCompletion callback;
    uint32_t length;
};

void AsyncCompleted(void* bufferStart, uint32_t count, ReaderCallback* self) {
    (void)bufferStart;
    AsyncCompletion* completion = reinterpret_cast<AsyncCompletion*>(self);
    completion->callback(completion->file, completion->async, count, count >= completion->length ? 1 : 0);
    VMem::Free(completion, "VFile", __LINE__);
}

void AsyncDropped(ReaderCallback* self) {
    VMem::Free(self, "VFile", __LINE__);
}

// The bytes of a read that exist: a stored file ends at its size.
uint32_t CutAtEnd(const FILEREC* file, uint32_t position, uint32_t length) {
    if (file->looseStack) return length;
    if (position >= file->block.fileSize) return 0;
    uint32_t left = file->block.fileSize - position;
    return length < left ? length : left;
}

uint32_t PieceCount(uint32_t length, uint32_t chunk) {
    return static_cast<uint32_t>((uint64_t{length} + chunk - 1) / chunk);
}

// Hands an async read to the reader and returns at once; the last piece carries the
// record's event and the callback. False (with the event signalled and the callback told)
// when there is nothing to read or the reader cannot run.
bool QueueAsyncRead(FILEREC* file, HVFILE handle, uint32_t position, uint8_t* out, uint32_t length,
                    OVERLAPPED* async, ReadCompletion callback) {
    uint32_t ask = CutAtEnd(file, position, length);
    bool started = ask > 0 && StartReader();
    if (!started) {
        uint32_t error = ask > 0 ? VOs::GetLastError() : VOs::kErrorHandleEof;
        SignalAsync(async);
        if (callback) callback(handle, async, 0, 0);
        VErr::SetLastError(error);
        return false;
    }
    ReaderCallback* completion = nullptr;
    if (callback) {
        auto* record = static_cast<AsyncCompletion*>(
            VMem::Alloc(sizeof(AsyncCompletion), "VFile", __LINE__, VMem::kZeroFill));
        record->base.function = AsyncCompleted;
        record->base.dropped = AsyncDropped;
        record->file = handle;
        record->async = async;
        record->callback = callback;
        record->length = length;
        completion = &record->base;
    }
    uint32_t chunk = ReaderChunkSize();
    uint32_t pieces = PieceCount(ask, chunk);
    for (uint32_t i = 0; i < pieces; ++i) {
        bool last = i + 1 == pieces;
        uint32_t offset = i * chunk;
        uint32_t part = last ? ask - offset : chunk;
        QueueRead(file, position + offset, out + offset, out, nullptr, 0, nullptr, part, kNoDeadline, 0,
                  last ? static_cast<VOs::EventHandle>(async->event) : nullptr, 1, last ? 1 : 0,
                  last ? completion : nullptr);
    }
    return true;
}

// A read through the reader that the caller waits for, with the file's lock released while
// it waits. Its pieces are urgent and stay the caller's: their results are added in order
// up to the first short one. The bytes delivered.
uint32_t WaitForRead(FILEREC* file, uint32_t position, uint8_t* target, uint32_t length) {
    uint32_t ask = CutAtEnd(file, position, length);
    if (ask == 0) return 0;
    if (!StartReader()) return 0;
    uint32_t chunk = ReaderChunkSize();
    uint32_t pieces = PieceCount(ask, chunk);
    VOs::EventHandle done = VOs::EventCreate(true, false);
    if (!done) return 0;
    auto* requests =
        static_cast<REQUEST**>(VMem::Alloc(pieces * uint32_t{sizeof(REQUEST*)}, "VFile", __LINE__));
    for (uint32_t i = 0; i < pieces; ++i) {
        bool last = i + 1 == pieces;
        uint32_t offset = i * chunk;
        uint32_t part = last ? ask - offset : chunk;
        requests[i] = QueueRead(file, position + offset, target + offset, target, nullptr, 0, nullptr, part,
                                kNoDeadline, 1, last ? done : nullptr, 0, last ? 1 : 0, nullptr);
    }
    VOs::LockLeave(&file->fileLock);
    VOs::EventWait(done, VOs::kWaitForever);
    VOs::LockEnter(&file->fileLock);
    uint32_t delivered = 0;
    bool whole = true;
    for (uint32_t i = 0; i < pieces; ++i) {
        if (whole) {
            delivered += requests[i]->result;
            whole = requests[i]->result == requests[i]->length;
        }
        FreeRequest(requests[i]);
    }
    VMem::Free(requests, "VFile", __LINE__);
    VOs::EventClose(done);
    return delivered;
}

// Reads go to the reader for archives of a read mode other than 0; never on the reader's own
// thread (a completion callback that reads), which would wait for itself.
bool ThroughReader(const FILEREC* file) {
    return file->archive && file->archive->readMode != 0 && VOs::CurrentThreadId() != ReaderThreadId();
}

}  // namespace

int ReadArchiveBytes(uint32_t offset, IOUnit* stack, void* destination, uint32_t length, uint32_t* count,
                     const char* path) {
    *count = 0;
    Module& module = GetModule();
    for (uint32_t calls = 0;; ++calls) {
        uint32_t got = 0;
        if (stack->Read(destination, offset, length, &got)) {
            *count = got;
            if (got < length) {
                VErr::SetLastError(VOs::kErrorHandleEof);
                return 0;
            }
            return 1;
        }
        uint32_t error = VOs::GetLastError();
        uint32_t mode;
        ReadErrorCallback callback;
        {
            VOs::LockGuard guard(&module.settingsLock);
            mode = module.readErrorMode;
            callback = module.readErrorCallback;
        }
        bool again = false;
        if (mode == 1) {
            again = callback && callback(path, error, calls) != 0;
        } else if (mode == 2) {
            again = VErr::DisplayError(error, path, kLocationFile, nullptr, false, 1) != 0;
        }
        if (!again) {
            VErr::SetLastError(error ? error : VOs::kErrorHandleEof);
            return 0;
        }
    }
}

void ReleaseFileBuffers(FILEREC* file) {
    if (file->sectorBuffer) {
        ARCHIVEREC* archive = file->archive;
        bool kept = false;
        if (archive && !(file->block.flags & kBlockSingleUnit)) {
            VOs::LockGuard guard(&archive->recordLock);
            if (!archive->spareSector) {
                archive->spareSector = file->sectorBuffer;
                kept = true;
            }
        }
        if (!kept) VMem::Free(file->sectorBuffer, "VFile", __LINE__);
        file->sectorBuffer = nullptr;
    }
    if (file->sectorTable) VMem::Free(file->sectorTable, "VFile", __LINE__);
    if (file->readAhead) VMem::Free(file->readAhead, "VFile", __LINE__);
    file->sectorTable = nullptr;
    file->readAhead = nullptr;
}

void FreeExplodeWork() {
    Module& module = GetModule();
    VOs::LockGuard guard(&module.explodeLock);
    if (module.explodeWork) VMem::Free(module.explodeWork, "VFile", __LINE__);
    module.explodeWork = nullptr;
}

int ReadFileData(HVFILE file, void* buffer, uint32_t length, uint32_t* count, OVERLAPPED* async) {
    return ReadFileDataEx(file, buffer, length, count, async, 0, nullptr);
}

int ReadFileDataEx(HVFILE handle, void* buffer, uint32_t length, uint32_t* countOut, OVERLAPPED* async,
                   uint32_t reserved, ReadCompletion callback) {
    (void)reserved;
    uint32_t localCount = 0;
    uint32_t* count = countOut ? countOut : &localCount;
    *count = 0;
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0;
    int result = 0;
    bool queued = false;  // handed to the reader, which calls the callback
    {
        VOs::LockGuard guard(&file->fileLock);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        if (length == 0) {
            SignalAsync(async);
            result = 1;
        } else if (!buffer) {
            VErr::SetLastError(VOs::kErrorInvalidParameter);
        } else if (file->looseStack) {
            // Loose files read on the caller's thread; an async read takes its own position.
            if (async) {
                queued = true;
                result = QueueAsyncRead(file, handle, async->offset, out, length, async, callback);
            } else {
                uint32_t got = file->looseStack->Read(out, length);
                *count = got;
                result = got == length;
                if (!result) VErr::SetLastError(VOs::kErrorHandleEof);
            }
        } else {
            uint32_t wanted = length;
            bool finished = false;
            bool short_ = false;
            if (!async && file->readAheadPos < file->readAheadLength) {
                uint32_t n = file->readAheadLength - file->readAheadPos;
                if (n > wanted) n = wanted;
                std::memcpy(out, file->readAhead + file->readAheadPos, n);
                file->readAheadPos += n;
                file->position += n;
                *count += n;
                out += n;
                wanted -= n;
                finished = wanted == 0;
            }
            if (!finished && async && ThroughReader(file)) {
                queued = true;
                result = QueueAsyncRead(file, handle, async->offset, out, wanted, async, callback);
            } else if (!finished) {
                uint32_t sectorSize = file->archive->sectorSize;
                uint32_t position = async ? async->offset : file->position;
                uint32_t distance = sectorSize - position % sectorSize;
                if (distance > kReadAheadSize) distance = kReadAheadSize;
                bool viaReadAhead = !async && wanted < distance;
                uint8_t* target = viaReadAhead ? file->readAhead : out;
                uint32_t ask = viaReadAhead ? distance : wanted;
                uint32_t delivered;
                if (ThroughReader(file)) {
                    delivered = WaitForRead(file, position, target, ask);
                } else {
                    delivered = ReadAtPosition(file, position, target, ask);
                    MarkCrcComplete(file);
                    SignalAsync(async);
                }
                uint32_t m = wanted < delivered ? wanted : delivered;
                if (viaReadAhead) {
                    std::memcpy(out, file->readAhead, m);
                    file->readAheadPos = m;
                    file->readAheadLength = delivered;
                }
                if (!async) file->position += m;
                *count += m;
                short_ = m < wanted;
            }
            // A queued read has its result already; its count and verdict come later.
            if (!queued) {
                if (short_) {
                    VErr::SetLastError(VOs::kErrorHandleEof);
                } else {
                    result = 1;
                }
            }
            if (!queued && !short_ && file->crcEnabled && file->crcState == kCrcComplete &&
                file->crc != file->block.crc32) {
                if (!HideCorruptData()) {
                    VErr::DisplayError(VEXIL_ERROR_FILE_CORRUPT, file->name, kLocationFile, nullptr, false,
                                       1);
                }
                VErr::SetLastError(VEXIL_ERROR_FILE_CORRUPT);
                result = 0;
            }
        }
    }
    if (callback && async && !queued) callback(handle, async, *count, result);
    ReleaseFile(file);
    return result;
}

uint32_t GetFileSize(HVFILE handle, uint32_t* high) {
    if (high) *high = 0;
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0xFFFFFFFF;
    uint32_t size;
    if (file->looseStack) {
        uint64_t full = 0;
        size = file->looseStack->GetSize(&full) ? static_cast<uint32_t>(full) : 0xFFFFFFFF;
    } else {
        size = file->block.fileSize;
    }
    ReleaseFile(file);
    return size;
}

uint32_t SetFilePointer(HVFILE handle, int32_t distance, int32_t* high, uint32_t method) {
    if (high && *high != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0xFFFFFFFF;
    }
    FILEREC* file = AcquireFile(handle);
    if (!file) return 0xFFFFFFFF;
    uint32_t position;
    {
        VOs::LockGuard guard(&file->fileLock);
        if (file->looseStack) {
            position = static_cast<uint32_t>(file->looseStack->Seek(distance, method));
        } else {
            int64_t base = method == 1 ? file->position : method == 2 ? file->block.fileSize : 0;
            if (method <= 2) {
                int64_t target = base + distance;
                if (target < 0) target = 0;
                if (target > 0xFFFFFFFE) target = 0xFFFFFFFE;
                file->position = static_cast<uint32_t>(target);
            }
            file->readAheadPos = file->readAheadLength = 0;
            position = file->position;
        }
    }
    ReleaseFile(file);
    return position;
}

int LoadFile(HVARCHIVE archive, const char* name, void** buffer, uint32_t* size, uint32_t extra,
             uint32_t looseFlags, OVERLAPPED* async) {
    if (!name || !buffer) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *buffer = nullptr;
    if (size) *size = 0;
    HVFILE file = nullptr;
    if (!OpenFile(archive, name, looseFlags, &file)) return 0;
    uint32_t n = GetFileSize(file, nullptr);
    if (n == 0xFFFFFFFF || n > kMaxFileBuffer || extra > kMaxFileBuffer) {
        CloseFile(file);
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return 0;
    }
    uint8_t* data = static_cast<uint8_t*>(VMem::Alloc(n + extra ? n + extra : 1, "VFile", __LINE__));
    uint32_t count = 0;
    if (ReadFileData(file, data, n, &count, async)) {
        std::memset(data + n, 0, extra);
        *buffer = data;
        if (size) *size = n;
    } else {
        uint32_t error = VOs::GetLastError();
        VMem::Free(data, "VFile", __LINE__);
        VErr::SetLastError(error);
    }
    CloseFile(file);
    return *buffer != nullptr;
}

int LoadFileDefault(const char* name, void** buffer, uint32_t* size, uint32_t extra, OVERLAPPED* async) {
    return LoadFile(nullptr, name, buffer, size, extra, DefaultLooseScope(), async);
}

int UnloadFile(void* buffer) {
    if (!buffer) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    VMem::Free(buffer, "VFile", __LINE__);
    return 1;
}

}  // namespace VFile
