// MD5: the seven vectors of RFC 1321, updates split anywhere, and a 1 GiB message whose bit
// count passes 2^32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash_test_util.h"
#include "vexil/archive/signature/md5.h"

namespace {

using hash_test::Hex;

// Hashes in a single call; the tests below take its result as the reference for messages fed in
// pieces.
std::string Md5(const void* data, size_t size) {
    uint8_t digest[VMd5::kDigestSize];
    VMd5::Digest(data, size, digest);
    return Hex(digest, sizeof digest);
}

TEST(Md5, Rfc1321Vectors) {
    const struct {
        const char* message;
        const char* digest;
    } kVectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.message);
        // strlen will do because no vector contains a zero byte. The last two, of 62 and 80 bytes,
        // need a second block.
        EXPECT_EQ(Md5(v.message, std::strlen(v.message)), v.digest);
    }
}

// Lengths around every padding case hashed whole, byte by byte, and in three pieces split at
// every point near the block edges.
TEST(Md5, UpdatesSplitAnywhereGiveTheSameDigest) {
    const std::vector<uint8_t> data = hash_test::Bytes(300, 11);
    // Padding adds one byte and an 8-byte bit count. So 55 bytes just fill a block (55 + 1 + 8 =
    // 64) while 56 spill into another; 119 and 120 are the same edge one block later.
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 191u, 300u}) {
        SCOPED_TRACE(length);
        const std::string whole = Md5(data.data(), length);
        VMd5::MD5CONTEXT context;
        VMd5::Init(&context);
        // For length 0 no Update happens at all, so Final must also work straight after Init.
        for (size_t i = 0; i < length; ++i)
            VMd5::Update(&context, data.data() + i, 1);
        uint8_t digest[16];
        VMd5::Final(&context, digest);
        EXPECT_EQ(Hex(digest, 16), whole);
        for (size_t first = 0; first <= length; ++first) {
            // The middle piece runs from 0 to 70 bytes, enough to complete a partly filled block
            // and leave a rest. The limit also keeps the number of splits from growing with the
            // square of the length.
            for (size_t second = first; second <= length && second <= first + 70; ++second) {
                // The context was already finished once, so Init has to reset it completely.
                VMd5::Init(&context);
                VMd5::Update(&context, data.data(), first);
                VMd5::Update(&context, data.data() + first, second - first);
                VMd5::Update(&context, data.data() + second, length - second);
                VMd5::Final(&context, digest);
                // ASSERT stops at the first bad split instead of reporting thousands.
                ASSERT_EQ(Hex(digest, 16), whole) << "split at " << first << " and " << second;
            }
        }
    }
    std::vector<uint8_t> changed = data;
    // One flipped bit in the first of several blocks must still reach the digest.
    changed[0] ^= 0x80;
    EXPECT_NE(Md5(changed.data(), changed.size()), Md5(data.data(), data.size()));
}

TEST(Md5, LongMessageCarriesTheBitCount) {
    std::string unit;
    for (size_t i = 0; i < 16384; ++i)
        unit += hash_test::kLongUnit;  // 1 MiB
    VMd5::MD5CONTEXT context;
    VMd5::Init(&context);
    for (size_t i = 0; i < hash_test::kLongRepeats / 16384; ++i)
        VMd5::Update(&context, unit.data(), unit.size());
    // 2^30 bytes are 2^33 bits, twice 2^32, hence 2 in the high word and 0 in the low one. Each
    // Update adds 2^23 bits, so the low word wraps on the 512th call and again on the 1024th. The
    // check comes before Final, while the count covers the message alone.
    EXPECT_EQ(context.bitsHigh, 2u);
    EXPECT_EQ(context.bitsLow, 0u);
    uint8_t digest[16];
    VMd5::Final(&context, digest);
    // Computed by an independent implementation.
    EXPECT_EQ(Hex(digest, 16), "d338139169d50f55526194c790ec0448");
}

}  // namespace
