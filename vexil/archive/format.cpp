// Parsing and checks of the archive's on-disk records.
#include "vexil/archive/format.h"

#include <cstring>

#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace VFile {

// The magic is compared before the first store, so a mismatch cannot leave a half-filled header.
// Fields are assembled byte by byte, so bytes needs no alignment and the host's byte order does
// not matter.
bool ParseHeader(const void* bytes, ArchiveHeader* header) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (std::memcmp(p, kArchiveMagic, 4) != 0) return false;
    header->headerSize = LoadLE32(p + 4);
    header->archiveSize = LoadLE32(p + 8);
    header->formatVersion = LoadLE16(p + 12);
    // Kept with all 16 bits, so WriteHeader gives back the same value; SectorShift does the
    // masking.
    header->sectorShift = LoadLE16(p + 14);
    header->hashTableOffset = LoadLE32(p + 16);
    header->blockTableOffset = LoadLE32(p + 20);
    header->hashEntries = LoadLE32(p + 24);
    header->blockEntries = LoadLE32(p + 28);
    return true;
}

// Uses the same offsets as ParseHeader, so the two must change together. Nothing is validated
// here.
void WriteHeader(void* bytes, const ArchiveHeader& header) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    std::memcpy(p, kArchiveMagic, 4);
    StoreLE32(p + 4, header.headerSize);
    StoreLE32(p + 8, header.archiveSize);
    StoreLE16(p + 12, header.formatVersion);
    StoreLE16(p + 14, header.sectorShift);
    StoreLE32(p + 16, header.hashTableOffset);
    StoreLE32(p + 20, header.blockTableOffset);
    StoreLE32(p + 24, header.hashEntries);
    StoreLE32(p + 28, header.blockEntries);
}

// Looser than CheckHeader: a hash entry count of 0 or 3 passes here and is refused there.
bool IsHeaderCandidate(const void* bytes) {
    ArchiveHeader header;
    if (!ParseHeader(bytes, &header)) return false;
    return header.headerSize >= kHeaderMinSize && header.hashEntries <= kMaxTableEntries &&
           header.blockEntries <= kMaxTableEntries;
}

uint32_t CheckHeader(const ArchiveHeader& header, uint64_t containerSize) {
    uint32_t count = header.hashEntries;
    // count & (count - 1) clears the lowest set bit, leaving 0 for a power of two: 4096 & 4095 is
    // 0, 4097 & 4096 is 4096. Zero would pass that test too, hence its own.
    if (count == 0 || (count & (count - 1)) != 0 || count > kMaxTableEntries ||
        header.blockEntries > kMaxTableEntries || header.headerSize < kHeaderMinSize)
        return VEXIL_ERROR_NOT_ARCHIVE;
    // Tests the masked shift: a stored 0x29 counts as 9 and passes, 0x10 counts as 16 and fails.
    if (SectorShift(header) > kMaxSectorShift) return VEXIL_ERROR_NOT_ARCHIVE;
    // Summed in 64 bits, because offset 0xFFFFFFF0 plus 16 entries of 16 bytes would wrap to 0xF0
    // in 32 bits and seem to fit.
    uint64_t hashEnd = uint64_t{header.hashTableOffset} + uint64_t{count} * kHashEntrySize;
    uint64_t blockEnd = uint64_t{header.blockTableOffset} + uint64_t{header.blockEntries} * kBlockEntrySize;
    if (hashEnd > containerSize || blockEnd > containerSize) return VOs::kErrorHandleEof;
    return 0;
}

void ParseHashEntry(const void* bytes, HashEntry* entry) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    entry->checkA = LoadLE32(p);
    entry->checkB = LoadLE32(p + 4);
    entry->locale = LoadLE16(p + 8);
    entry->platform = p[10];
    entry->reserved = p[11];
    entry->blockIndex = LoadLE32(p + 12);
}

// The reserved byte is taken from the entry, so the caller has to set it to 0.
void WriteHashEntry(void* bytes, const HashEntry& entry) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    StoreLE32(p, entry.checkA);
    StoreLE32(p + 4, entry.checkB);
    StoreLE16(p + 8, entry.locale);
    p[10] = entry.platform;
    p[11] = entry.reserved;
    StoreLE32(p + 12, entry.blockIndex);
}

uint32_t CheckHashTable(const HashEntry* entries, uint32_t count, uint32_t blockEntries) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = entries[i].blockIndex;
        // Both markers are numerically above any accepted block count, so they must be exempted
        // before the range test. With no block entries, only markers pass.
        if (index != kHashEntryEmpty && index != kHashEntryDeleted && index >= blockEntries)
            return VEXIL_ERROR_FILE_CORRUPT;
    }
    return 0;
}

void ParseBlockEntry(const void* bytes, BlockEntry* entry) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    entry->dataOffset = LoadLE32(p);
    entry->storedSize = LoadLE32(p + 4);
    entry->fileSize = LoadLE32(p + 8);
    entry->flags = LoadLE32(p + 12);
}

void WriteBlockEntry(void* bytes, const BlockEntry& entry) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    StoreLE32(p, entry.dataOffset);
    StoreLE32(p + 4, entry.storedSize);
    StoreLE32(p + 8, entry.fileSize);
    StoreLE32(p + 12, entry.flags);
}

uint32_t CheckBlockEntry(const BlockEntry& entry, uint32_t sectorSize, uint64_t containerSize) {
    // Widening the first operand keeps the sum from wrapping. Data ending exactly at containerSize
    // passes.
    if (uint64_t{entry.dataOffset} + entry.storedSize > containerSize) return VEXIL_ERROR_FILE_CORRUPT;
    // The header stands at offset 0, so only an empty file may have that offset.
    if (entry.fileSize != 0 && entry.dataOffset == 0) return VEXIL_ERROR_FILE_CORRUPT;
    // A single unit is not split into sectors, so the size rules below do not apply to it.
    if ((entry.flags & kBlockSingleUnit) != 0) return 0;
    if (CompressionKind(entry.flags) == 0) {
        if (entry.storedSize < entry.fileSize) return VEXIL_ERROR_FILE_CORRUPT;
    } else if (entry.fileSize != 0 && SectorTableSize(entry.fileSize, sectorSize) > entry.storedSize) {
        // With 4096-byte sectors, a 10000-byte file has 3 sectors and needs a table of 4 * (3 + 1)
        // = 16 bytes. sectorSize must not be 0, as the sector count divides by it.
        return VEXIL_ERROR_FILE_CORRUPT;
    }
    return 0;
}

// Reads sectors + 1 values. Once they pass, subtracting neighbouring offsets cannot wrap; equal
// neighbours are allowed and mean a stored length of 0.
uint32_t CheckSectorTable(const uint32_t* offsets, uint32_t sectors, uint32_t storedSize) {
    for (uint32_t i = 0; i <= sectors; ++i) {
        if (offsets[i] > storedSize) return VEXIL_ERROR_FILE_CORRUPT;
        if (i != 0 && offsets[i] < offsets[i - 1]) return VEXIL_ERROR_FILE_CORRUPT;
    }
    return 0;
}

// Flags 0x5 with 10 entries give 8 + (4 + 16) * 10 = 208.
uint64_t AttributesSize(uint32_t flags, uint32_t blockEntries) {
    uint64_t perEntry = 0;
    if ((flags & kAttributeCrc32) != 0) perEntry += 4;
    if ((flags & kAttributeTime) != 0) perEntry += 8;
    if ((flags & kAttributeMd5) != 0) perEntry += 16;
    return kAttributesHeaderSize + perEntry * blockEntries;
}

bool ParseAttributes(const void* bytes, uint32_t size, uint32_t blockEntries, uint32_t* flags,
                     AttributesLayout* layout) {
    if (size < kAttributesHeaderSize) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t f = LoadLE32(p + 4);
    // Equality with a 32-bit size also proves that the 32-bit offsets computed below cannot wrap.
    if (AttributesSize(f, blockEntries) != size) return false;
    uint32_t offset = kAttributesHeaderSize;
    AttributesLayout result = {0, 0, 0};
    if ((f & kAttributeCrc32) != 0) {
        result.crcOffset = offset;
        offset += 4 * blockEntries;
    }
    if ((f & kAttributeTime) != 0) {
        result.timeOffset = offset;
        offset += 8 * blockEntries;
    }
    // With all three flags and 10 entries, the arrays begin at 8, 48 and 88, and the file is 288
    // bytes long.
    if ((f & kAttributeMd5) != 0) result.md5Offset = offset;
    *flags = f;
    *layout = result;
    return true;
}

}  // namespace VFile
