// GetFileCrc over files of sizes around its 32,768-byte pieces, against zlib's crc32 of the
// same bytes; GetBufferMD5 against the MD5 of the bytes; the errors of both.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "hash_test_util.h"
#include "iounit_fixture.h"
#include "vexil/archive/signature/checksum.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/os/errors.h"

namespace {

using ChecksumFile = iounit_test::IOUnitFolder;

// Takes the CRC in one call over all the bytes. An empty vector may have a null data pointer, so
// it skips that call and keeps zlib's starting value, 0.
uint32_t ZlibCrc(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0, Z_NULL, 0);
    if (!bytes.empty()) crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    return static_cast<uint32_t>(crc);
}

TEST_F(ChecksumFile, CrcOfWholeFilesAcrossPieceBoundaries) {
    // 32767 is one short piece, 32768 exactly one full piece, 32769 a full piece and a single
    // byte, and 200001 six full pieces and 3393 bytes. Seeding with the size gives each file its
    // own content.
    for (size_t size : {1u, 100u, 32767u, 32768u, 32769u, 65536u, 200001u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = hash_test::Bytes(size, static_cast<uint32_t>(size));
        const std::string name = "crc" + std::to_string(size) + ".bin";
        Create(name, bytes);
        EXPECT_EQ(VChecksum::GetFileCrc(Path(name).c_str()), ZlibCrc(bytes));
    }
    // Changing the last byte of a file that ends in a short piece changes the CRC.
    std::vector<uint8_t> bytes = hash_test::Bytes(32769, 5);
    Create("a.bin", bytes);
    // The changed byte is alone in the second piece, so a reader that stopped after the first
    // would give both files the same CRC.
    bytes.back() ^= 1;
    Create("b.bin", bytes);
    EXPECT_NE(VChecksum::GetFileCrc(Path("a.bin").c_str()), VChecksum::GetFileCrc(Path("b.bin").c_str()));
}

TEST_F(ChecksumFile, CrcFailuresGiveZeroAndTheReason) {
    Create("empty.bin", {});
    // 0 is also the CRC of no bytes, so the return value alone does not tell an empty file from a
    // failure; the last error does.
    EXPECT_EQ(VChecksum::GetFileCrc(Path("empty.bin").c_str()), 0u);

    // Cleared first so that a code left by an earlier call cannot pass for this one's.
    VOs::SetLastError(0);
    EXPECT_EQ(VChecksum::GetFileCrc(Path("missing.bin").c_str()), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);

    VOs::SetLastError(0);
    EXPECT_EQ(VChecksum::GetFileCrc(nullptr), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    // A folder is no file to read.
    VOs::SetLastError(0);
    EXPECT_EQ(VChecksum::GetFileCrc(dir_.string().c_str()), 0u);
    EXPECT_NE(VOs::GetLastError(), 0u);
}

TEST(ChecksumBuffer, Md5OfBuffersAndMissingArguments) {
    const std::vector<uint8_t> bytes = hash_test::Bytes(100000);
    uint8_t digest[16], expected[16];
    // No bytes, less than one 64-byte MD5 block, exactly one block (the padding then needs
    // another), and 1562 blocks with 32 bytes over.
    for (uint32_t length : {0u, 3u, 64u, 100000u}) {
        std::memset(digest, 0, sizeof digest);
        EXPECT_TRUE(VChecksum::GetBufferMD5(bytes.data(), length, digest));
        VMd5::Digest(bytes.data(), length, expected);
        EXPECT_EQ(0, std::memcmp(digest, expected, 16)) << length;
    }
    EXPECT_EQ(hash_test::Hex(digest, 16), hash_test::Hex(expected, 16));
    VMd5::Digest("abc", 3, expected);
    EXPECT_TRUE(VChecksum::GetBufferMD5("abc", 3, digest));
    // The known MD5 of "abc" as fixed text, so this check does not depend on VMd5 as the loop
    // does.
    EXPECT_EQ(hash_test::Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");

    VOs::SetLastError(0);
    EXPECT_FALSE(VChecksum::GetBufferMD5(nullptr, 3, digest));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_FALSE(VChecksum::GetBufferMD5("abc", 3, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
