// The TVX archive format on disk: the header, hash and block table entries, block flags,
// sector geometry and the "(attributes)" file, with parsing and the checks a reader needs
// before it trusts an archive. All integers are little-endian; all offsets are relative to
// the archive start (the file offset at which the header stands).
//
// Layout as tvx writes it: header, file data, hash table, block table. Readers follow the
// offsets and never rely on the order.
#pragma once
#include <cstdint>

namespace VFile {

// ---- Header ----------------------------------------------------------------------------

inline constexpr uint8_t kArchiveMagic[4] = {'T', 'V', 'X', 0x1A};
inline constexpr uint32_t kHeaderReadSize = 32;  // the bytes a reader takes
inline constexpr uint32_t kHeaderMinSize = 32;
inline constexpr uint32_t kHeaderExtendedSize = 44;  // with 12 bytes of zero extension
inline constexpr uint32_t kMaxTableEntries = 65536;
inline constexpr uint32_t kBaseSectorSize = 512;
// Shifts the reader accepts: 512 << 15 = 16 MiB sectors. Larger ones would need sector
// buffers nobody can have (and from 23 on overflow 32 bits).
inline constexpr uint32_t kMaxSectorShift = 15;
inline constexpr uint16_t kFormatVersion = 1;

struct ArchiveHeader {
    uint32_t headerSize;
    uint32_t archiveSize;  // from archive start to the end of the block table
    uint16_t formatVersion;
    uint16_t sectorShift;  // the reader uses its low five bits (SectorShift)
    uint32_t hashTableOffset;
    uint32_t blockTableOffset;
    uint32_t hashEntries;  // 16-byte entries, a power of two
    uint32_t blockEntries;
};

// Decodes kHeaderReadSize bytes. Returns false, leaving *header alone, when the magic does
// not match.
bool ParseHeader(const void* bytes, ArchiveHeader* header);
// Encodes the header into kHeaderReadSize bytes (a writer adds any extension itself).
void WriteHeader(void* bytes, const ArchiveHeader& header);

// The acceptance test of the header scan: magic, header size at least 32, both entry
// counts at most 65536. A candidate that fails it is not a header and the scan goes on.
bool IsHeaderCandidate(const void* bytes);

// The checks of an accepted header that make it safe to use: hash entries a non-zero
// power of two, a sector shift up to kMaxSectorShift (VEXIL_ERROR_NOT_ARCHIVE), both
// tables inside the container (38, end of file, as a short read would give).
// containerSize: bytes from archive start to the end of the container. Returns 0 when the
// header passes, else the error code for VErr::SetLastError.
uint32_t CheckHeader(const ArchiveHeader& header, uint64_t containerSize);

inline uint32_t SectorShift(const ArchiveHeader& header) {
    return header.sectorShift & 0x1Fu;
}
// Only meaningful for a header that passed CheckHeader.
inline uint32_t SectorSize(const ArchiveHeader& header) {
    return kBaseSectorSize << SectorShift(header);
}

// ---- Hash table --------------------------------------------------------------------------

inline constexpr uint32_t kHashEntrySize = 16;
inline constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFF;    // ends every probe sequence
inline constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFE;  // continues it, never matches

struct HashEntry {
    uint32_t checkA;      // HashName(name, kHashCheckA)
    uint32_t checkB;      // HashName(name, kHashCheckB)
    uint16_t locale;      // 0 = neutral
    uint8_t platform;     // 0 = neutral
    uint8_t reserved;     // written as 0, ignored
    uint32_t blockIndex;  // or one of the two markers
};

void ParseHashEntry(const void* bytes, HashEntry* entry);
void WriteHashEntry(void* bytes, const HashEntry& entry);

// Every block index of the (deciphered) table is a marker or below blockEntries. Returns 0,
// else VEXIL_ERROR_FILE_CORRUPT.
uint32_t CheckHashTable(const HashEntry* entries, uint32_t count, uint32_t blockEntries);

// ---- Block table -------------------------------------------------------------------------

inline constexpr uint32_t kBlockEntrySize = 16;

inline constexpr uint32_t kBlockCompressionMask = 0x0000FF00;  // a byte-wide kind
inline constexpr uint32_t kBlockImploded = 0x00000100;         // kind 0x01
inline constexpr uint32_t kBlockMultiCodec = 0x00000200;       // kind 0x02: mask byte + VComp
inline constexpr uint32_t kBlockEncrypted = 0x00010000;
inline constexpr uint32_t kBlockPositionKeyed = 0x00020000;
inline constexpr uint32_t kBlockSingleUnit = 0x01000000;
inline constexpr uint32_t kBlockDeletionMarker = 0x02000000;
inline constexpr uint32_t kBlockExists = 0x80000000;
// Any of these makes a file not plain: nested archives and the signature must have none.
inline constexpr uint32_t kBlockNotPlainMask = 0x0001FF00;

inline constexpr uint32_t kKindImploded = 0x01;
inline constexpr uint32_t kKindMultiCodec = 0x02;

inline uint32_t CompressionKind(uint32_t flags) {
    return (flags & kBlockCompressionMask) >> 8;
}

struct BlockEntry {
    uint32_t dataOffset;  // relative to archive start; 0 = no data
    uint32_t storedSize;  // sector offset table and sectors included
    uint32_t fileSize;    // decoded
    uint32_t flags;
};

void ParseBlockEntry(const void* bytes, BlockEntry* entry);
void WriteBlockEntry(void* bytes, const BlockEntry& entry);

// Structural checks of one block entry of an existing file: its stored data lies inside
// the container (containerSize counted from archive start), a plain sectored file stores
// at least its file size, a compressed sectored file has room for its sector offset table.
// Returns 0, else VEXIL_ERROR_FILE_CORRUPT.
uint32_t CheckBlockEntry(const BlockEntry& entry, uint32_t sectorSize, uint64_t containerSize);

// ---- Sectors -----------------------------------------------------------------------------

// ceil(fileSize / sectorSize); 0 for an empty file.
inline uint32_t SectorCount(uint32_t fileSize, uint32_t sectorSize) {
    return fileSize / sectorSize + (fileSize % sectorSize != 0 ? 1u : 0u);
}
// Decoded length of sector index: a full sector, or the remainder for the last.
inline uint32_t SectorLength(uint32_t fileSize, uint32_t sectorSize, uint32_t index) {
    uint64_t start = uint64_t{index} * sectorSize;
    if (start >= fileSize) return 0;
    uint64_t rest = fileSize - start;
    return rest < sectorSize ? static_cast<uint32_t>(rest) : sectorSize;
}
// Bytes of the sector offset table of a compressed sectored file: 4 * (sectors + 1).
inline uint64_t SectorTableSize(uint32_t fileSize, uint32_t sectorSize) {
    return 4 * (uint64_t{SectorCount(fileSize, sectorSize)} + 1);
}

// A deciphered sector offset table of count + 1 values never decreases and never points
// past storedSize. Returns 0, else VEXIL_ERROR_FILE_CORRUPT.
uint32_t CheckSectorTable(const uint32_t* offsets, uint32_t sectors, uint32_t storedSize);

// ---- Special files -----------------------------------------------------------------------

inline constexpr const char kAttributesName[] = "(attributes)";
inline constexpr const char kSignatureName[] = "(signature)";
inline constexpr const char kListfileName[] = "(listfile)";

// "(attributes)": 32-bit version (ignored), 32-bit flags, then the present arrays in this
// order, each with one element per block-table entry.
inline constexpr uint32_t kAttributesVersion = 100;
inline constexpr uint32_t kAttributesHeaderSize = 8;
inline constexpr uint32_t kAttributeCrc32 = 0x1;  // 4 bytes per entry
inline constexpr uint32_t kAttributeTime = 0x2;   // 8-byte FILETIME, low word first
inline constexpr uint32_t kAttributeMd5 = 0x4;    // 16 bytes
inline constexpr uint32_t kAttributesMaxEntrySize = 28;

// The exact size the flags announce for blockEntries entries (bits other than the three
// are ignored).
uint64_t AttributesSize(uint32_t flags, uint32_t blockEntries);

// Where each present array begins in a file of the announced size; 0 for an absent array.
struct AttributesLayout {
    uint32_t crcOffset;
    uint32_t timeOffset;
    uint32_t md5Offset;
};
// Checks the size of an "(attributes)" file against its flags and gives the layout.
// Returns false when the file is to be ignored (shorter than 8, or not the announced size).
bool ParseAttributes(const void* bytes, uint32_t size, uint32_t blockEntries, uint32_t* flags,
                     AttributesLayout* layout);

// ---- Little-endian access ----------------------------------------------------------------

inline uint32_t LoadLE32(const void* bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t LoadLE16(const void* bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void StoreLE32(void* bytes, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
inline void StoreLE16(void* bytes, uint16_t value) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace VFile
