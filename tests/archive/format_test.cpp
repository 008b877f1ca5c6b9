// On-disk records: header acceptance and the checks that make a header, the tables and the
// sector offset table safe to use; sector geometry; "(attributes)" sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vexil/archive/format.h"
#include "vexil/core/verr_codes.h"

namespace {

using namespace VFile;

// A header that passes every check against the 0x2000-byte container used below. The 32 hash
// entries of 16 bytes fill 0x800 to 0xA00, where the block table starts; its 13 entries end at
// 0xAD0. Tests change single fields of it, so a refusal can be traced to that field.
ArchiveHeader GoodHeader() {
    ArchiveHeader h{};
    h.headerSize = 44;
    h.archiveSize = 0x1000;
    h.formatVersion = 1;
    h.sectorShift = 3;
    h.hashTableOffset = 0x800;
    h.blockTableOffset = 0xA00;
    h.hashEntries = 32;
    h.blockEntries = 13;
    return h;
}

std::vector<uint8_t> Encode(const ArchiveHeader& h) {
    std::vector<uint8_t> bytes(kHeaderReadSize);
    WriteHeader(bytes.data(), h);
    return bytes;
}

TEST(ArchiveHeader, LayoutRoundTrips) {
    std::vector<uint8_t> bytes = Encode(GoodHeader());
    // Numbers are stored low byte first: archiveSize 0x1000 becomes 0, 0x10, 0, 0. The version and
    // the sector shift take two bytes each, at offsets 12 and 14, and the other fields four.
    const uint8_t expect[32] = {'T', 'V', 'X', 0x1A, 44, 0,   0, 0, 0,  0x10, 0, 0, 1,  0, 3, 0,
                                0,   8,   0,   0,    0,  0xA, 0, 0, 32, 0,    0, 0, 13, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(expect, bytes.data(), 32));
    ArchiveHeader back{};
    ASSERT_TRUE(ParseHeader(bytes.data(), &back));
    const ArchiveHeader good = GoodHeader();
    EXPECT_EQ(good.headerSize, back.headerSize);
    EXPECT_EQ(good.archiveSize, back.archiveSize);
    EXPECT_EQ(good.formatVersion, back.formatVersion);
    EXPECT_EQ(good.sectorShift, back.sectorShift);
    EXPECT_EQ(good.hashTableOffset, back.hashTableOffset);
    EXPECT_EQ(good.blockTableOffset, back.blockTableOffset);
    EXPECT_EQ(good.hashEntries, back.hashEntries);
    EXPECT_EQ(good.blockEntries, back.blockEntries);
    // Shift 3 gives 512 << 3 = 4096 bytes.
    EXPECT_EQ(4096u, SectorSize(back));
    // Spoils the last of the four magic bytes; both the parser and the candidate check must then
    // refuse the header.
    bytes[3] = 0x1B;
    EXPECT_FALSE(ParseHeader(bytes.data(), &back));
    EXPECT_FALSE(IsHeaderCandidate(bytes.data()));
}

TEST(ArchiveHeader, CandidateAcceptance) {
    // The cases pin the limits: a header size of at least 32 with no upper bound, at most 65536
    // entries in either table, and any version number. This check is looser than CheckHeader, so
    // passing it does not make the fields usable.
    struct Case {
        uint32_t headerSize, hashEntries, blockEntries;
        uint16_t version;
        bool accepted;
    } cases[] = {
        {44, 32, 13, 1, true},       {44, 32, 13, 0, true},     {44, 32, 13, 0xBEEF, true},
        {32, 32, 13, 1, true},       {31, 32, 13, 1, false},    {0xFFFFFFFF, 32, 13, 1, true},
        {44, 65536, 65536, 1, true}, {44, 65537, 13, 1, false}, {44, 32, 65537, 1, false},
        {44, 3, 13, 1, true},  // not a power of two, yet a candidate: CheckHeader refuses it
    };
    for (const Case& c : cases) {
        ArchiveHeader h = GoodHeader();
        h.headerSize = c.headerSize;
        h.hashEntries = c.hashEntries;
        h.blockEntries = c.blockEntries;
        h.formatVersion = c.version;
        EXPECT_EQ(c.accepted, IsHeaderCandidate(Encode(h).data()))
            << c.headerSize << " " << c.hashEntries << " " << c.blockEntries << " " << c.version;
    }
}

TEST(ArchiveHeader, ChecksBeforeUse) {
    // Each case changes a fresh GoodHeader through a captureless lambda, which converts to the
    // plain function pointer. An error of 0 means that CheckHeader accepts the result.
    struct Case {
        const char* what;
        void (*change)(ArchiveHeader*);
        uint32_t error;
    } cases[] = {
        {"good", [](ArchiveHeader*) {}, 0},
        {"no hash entries", [](ArchiveHeader* h) { h->hashEntries = 0; }, VEXIL_ERROR_NOT_ARCHIVE},
        {"3 hash entries", [](ArchiveHeader* h) { h->hashEntries = 3; }, VEXIL_ERROR_NOT_ARCHIVE},
        {"48 hash entries", [](ArchiveHeader* h) { h->hashEntries = 48; }, VEXIL_ERROR_NOT_ARCHIVE},
        {"1 hash entry", [](ArchiveHeader* h) { h->hashEntries = 1; }, 0},
        {"shift 15", [](ArchiveHeader* h) { h->sectorShift = 15; }, 0},
        {"shift 16", [](ArchiveHeader* h) { h->sectorShift = 16; }, VEXIL_ERROR_NOT_ARCHIVE},
        {"shift 23 overflows", [](ArchiveHeader* h) { h->sectorShift = 23; }, VEXIL_ERROR_NOT_ARCHIVE},
        {"shift 31", [](ArchiveHeader* h) { h->sectorShift = 31; }, VEXIL_ERROR_NOT_ARCHIVE},
        // Only the low five bits count: 0x0103 is shift 3.
        {"shift high bits", [](ArchiveHeader* h) { h->sectorShift = 0x0103; }, 0},
        {"shift 0x20 is 0", [](ArchiveHeader* h) { h->sectorShift = 0x20; }, 0},
        {"hash table ends at container end", [](ArchiveHeader* h) { h->hashTableOffset = 0x2000 - 32 * 16; },
         0},
        {"hash table past end", [](ArchiveHeader* h) { h->hashTableOffset = 0x2000 - 32 * 16 + 1; }, 38},
        {"block table past end", [](ArchiveHeader* h) { h->blockTableOffset = 0x1FFF; }, 38},
        {"offset wraps 32 bits", [](ArchiveHeader* h) { h->hashTableOffset = 0xFFFFFFF0; }, 38},
        {"block table of 65536 entries", [](ArchiveHeader* h) { h->blockEntries = 65536; }, 38},
    };
    for (const Case& c : cases) {
        ArchiveHeader h = GoodHeader();
        c.change(&h);
        // The container is 0x2000 bytes. A 512-byte hash table at 0x1E00 ends exactly at its end
        // and passes; one byte later fails. An offset of 0xFFFFFFF0 plus 0x200 would wrap to 0x1F0
        // in 32 bits and seem to fit, so the sum must not be taken in that width. Shift 23 would
        // likewise make 512 << 23 = 2^32, which is 0 in 32 bits.
        EXPECT_EQ(c.error, CheckHeader(h, 0x2000)) << c.what;
    }
    // Shift 15 is the largest that CheckHeader accepts, giving sectors of 16,777,216 bytes.
    EXPECT_EQ(512u << 15, SectorSize([] {
                  ArchiveHeader h = GoodHeader();
                  h.sectorShift = 15;
                  return h;
              }()));
}

TEST(HashTable, EntriesAndBlockIndexCheck) {
    // The values differ from byte to byte so that a swapped field or byte order shows in the 16
    // bytes below.
    HashEntry e{0x11223344, 0x55667788, 0x0409, 2, 9, 12};
    uint8_t bytes[16];
    WriteHashEntry(bytes, e);
    const uint8_t expect[16] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                0x09, 0x04, 2,    9,    12,   0,    0,    0};
    EXPECT_EQ(0, std::memcmp(expect, bytes, 16));
    HashEntry back{};
    ParseHashEntry(bytes, &back);
    EXPECT_EQ(0x0409, back.locale);
    EXPECT_EQ(2, back.platform);
    EXPECT_EQ(12u, back.blockIndex);

    // Index 12 is the last valid one for 13 blocks. The empty and deleted markers are not block
    // numbers and must pass without a range check.
    HashEntry table[3] = {e, e, e};
    table[1].blockIndex = kHashEntryEmpty;
    table[2].blockIndex = kHashEntryDeleted;
    EXPECT_EQ(0u, CheckHashTable(table, 3, 13));
    // One past the last block. With no blocks at all, as in the last check, a live entry cannot be
    // valid either.
    table[0].blockIndex = 13;
    EXPECT_EQ(VEXIL_ERROR_FILE_CORRUPT, CheckHashTable(table, 3, 13));
    EXPECT_EQ(VEXIL_ERROR_FILE_CORRUPT, CheckHashTable(table, 3, 0));
}

TEST(BlockTable, EntryChecks) {
    const uint32_t multi = kBlockExists | kBlockMultiCodec;
    // Entries read as offset, stored size, file size and flags. Stored data must lie inside the
    // container, and uncompressed data may not be shorter than the file.
    struct Case {
        const char* what;
        BlockEntry entry;
        uint32_t error;
    } cases[] = {
        {"plain", {44, 1000, 1000, kBlockExists}, 0},
        {"plain ends at container end", {0x1000 - 100, 100, 100, kBlockExists}, 0},
        {"data past container", {0x1000 - 100, 101, 101, kBlockExists}, VEXIL_ERROR_FILE_CORRUPT},
        {"offset wraps", {0xFFFFFF00, 0x200, 0x200, kBlockExists}, VEXIL_ERROR_FILE_CORRUPT},
        {"plain shorter than file", {44, 999, 1000, kBlockExists}, VEXIL_ERROR_FILE_CORRUPT},
        {"file without data", {0, 0, 10, kBlockExists}, VEXIL_ERROR_FILE_CORRUPT},
        {"empty file", {0, 0, 0, kBlockExists}, 0},
        // 9000 bytes in 4096-byte sectors: 3 sectors, a table of 16 bytes.
        {"compressed with room for its table", {44, 16, 9000, multi}, 0},
        {"compressed without", {44, 15, 9000, multi}, VEXIL_ERROR_FILE_CORRUPT},
        {"huge compressed file", {44, 100, 0xFFFFFFFF, multi}, VEXIL_ERROR_FILE_CORRUPT},
        {"single unit needs no table", {44, 3, 9000, multi | kBlockSingleUnit}, 0},
    };
    // Sectors are 4096 bytes and the container 0x1000. Offset 0xFFFFFF00 plus 0x200 would wrap to
    // 0x100 and look valid. The file of 0xFFFFFFFF bytes has 1,048,576 sectors and needs a table
    // of 4,194,308 bytes, far more than its 100 stored bytes. A single unit has no table, so 3
    // stored bytes are enough.
    for (const Case& c : cases)
        EXPECT_EQ(c.error, CheckBlockEntry(c.entry, 4096, 0x1000)) << c.what;

    BlockEntry back{};
    uint8_t bytes[16];
    WriteBlockEntry(bytes, BlockEntry{1, 2, 3, 0x80010200});
    ParseBlockEntry(bytes, &back);
    EXPECT_EQ(3u, back.fileSize);
    EXPECT_EQ(0x80010200u, back.flags);
    EXPECT_EQ(kKindMultiCodec, CompressionKind(back.flags));
    // The encryption flag must not affect which compression kind is found.
    EXPECT_EQ(kKindImploded, CompressionKind(kBlockImploded | kBlockEncrypted));
}

TEST(Sectors, GeometryAndOffsetTable) {
    EXPECT_EQ(0u, SectorCount(0, 4096));
    // The table holds one offset more than there are sectors, the extra one marking the end of the
    // data, so even an empty file has a 4-byte table.
    EXPECT_EQ(4u, SectorTableSize(0, 4096));
    EXPECT_EQ(2u, SectorCount(8192, 4096));
    EXPECT_EQ(4096u, SectorLength(8192, 4096, 1));  // an exact multiple ends in a full sector
    // An index past the last sector has length 0.
    EXPECT_EQ(0u, SectorLength(8192, 4096, 2));
    EXPECT_EQ(3u, SectorCount(8193, 4096));
    EXPECT_EQ(1u, SectorLength(8193, 4096, 2));
    // Rounding up by adding 4095 in 32 bits would wrap to 4094 and give 0 sectors. The last sector
    // then holds 0xFFFFFFFF - 1048575 * 4096 = 4095 bytes.
    EXPECT_EQ(1048576u, SectorCount(0xFFFFFFFF, 4096));
    EXPECT_EQ(4095u, SectorLength(0xFFFFFFFF, 4096, 1048575));

    // Three sectors need four offsets, and the first, 16, is the size of the table itself. The
    // repeated 100 is a sector of no bytes, which is allowed; the final 300 may equal the stored
    // size but not pass it.
    const uint32_t good[4] = {16, 100, 100, 300};
    EXPECT_EQ(0u, CheckSectorTable(good, 3, 300));
    EXPECT_EQ(VEXIL_ERROR_FILE_CORRUPT, CheckSectorTable(good, 3, 299));
    // The second sector would run from 100 back to 99, a negative length that unsigned subtraction
    // would turn into a huge one.
    const uint32_t decreasing[4] = {16, 100, 99, 300};
    EXPECT_EQ(VEXIL_ERROR_FILE_CORRUPT, CheckSectorTable(decreasing, 3, 300));
}

TEST(Attributes, SizeMustMatchItsFlags) {
    // An 8-byte head, then for each block 4 bytes of CRC, 8 of time and 16 of MD5, as the flags
    // select: 8 + 4 * 13 = 60.
    EXPECT_EQ(60u, AttributesSize(kAttributeCrc32, 13));
    EXPECT_EQ(8u + 28u * 13u, AttributesSize(7, 13));
    EXPECT_EQ(8u + 28u * 65536u, AttributesSize(0xFFFFFFFF, 65536));  // other bits do not count

    // Room for the largest case, all three arrays for 13 blocks; the smaller cases pass a shorter
    // size over the same buffer.
    std::vector<uint8_t> file(8 + 28 * 13, 0);
    uint32_t flags = 0;
    AttributesLayout layout{};
    StoreLE32(file.data() + 4, kAttributeCrc32);
    EXPECT_TRUE(ParseAttributes(file.data(), 60, 13, &flags, &layout));
    EXPECT_EQ(8u, layout.crcOffset);
    // Offset 0 marks an absent array; it cannot be a real position, since the head lies there.
    EXPECT_EQ(0u, layout.timeOffset);
    EXPECT_FALSE(ParseAttributes(file.data(), 61, 13, &flags, &layout));
    EXPECT_FALSE(ParseAttributes(file.data(), 59, 13, &flags, &layout));
    // Shorter than the 8-byte head, so refused even with no blocks to describe.
    EXPECT_FALSE(ParseAttributes(file.data(), 7, 0, &flags, &layout));

    StoreLE32(file.data() + 4, kAttributeCrc32 | kAttributeTime | kAttributeMd5);
    ASSERT_TRUE(ParseAttributes(file.data(), 8 + 28 * 13, 13, &flags, &layout));
    EXPECT_EQ(7u, flags);
    // Arrays follow each other in the order CRC, time, MD5: times start after 52 bytes of CRCs, at
    // 60, and MD5s after 104 bytes of times, at 164.
    EXPECT_EQ(8u + 4 * 13, layout.timeOffset);
    EXPECT_EQ(8u + 12 * 13, layout.md5Offset);
    // With MD5 alone its array moves up to directly behind the head, as absent arrays leave no
    // gap.
    StoreLE32(file.data() + 4, kAttributeMd5);
    ASSERT_TRUE(ParseAttributes(file.data(), 8 + 16 * 13, 13, &flags, &layout));
    EXPECT_EQ(8u, layout.md5Offset);
}

}  // namespace
