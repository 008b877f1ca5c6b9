// SHA-1: the FIPS 180 vectors through the context, through the portable block function and
// through the accelerated one; updates split anywhere; the 1 GiB long-message vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash_test_util.h"
#include "vexil/archive/signature/sha1.h"

namespace {

using hash_test::Hex;

// Hashes one buffer in a single call and returns the hex text in which the vectors below are
// written.
std::string Sha1(const void* data, size_t size) {
    uint8_t digest[VSha1::kDigestSize];
    VSha1::Digest(data, size, digest);
    return Hex(digest, sizeof digest);
}

std::string Sha1(const std::vector<uint8_t>& data) {
    return Sha1(data.data(), data.size());
}

// The digest through the portable block function alone, with the padding done here.
std::string PortableSha1(const std::string& message) {
    std::vector<uint8_t> padded(message.begin(), message.end());
    padded.push_back(0x80);
    // The zeros stop at 56 mod 64 so that the 8 length bytes complete a block. "abc" grows from 3
    // to 4, 56 and then 64 bytes; a 56-byte message has no room left after its 0x80 and runs on to
    // 120, then 128, which makes two blocks.
    while (padded.size() % 64 != 56)
        padded.push_back(0);
    // The size is widened before the multiplication, so the bit count does not wrap where size_t
    // has 32 bits.
    const uint64_t bits = uint64_t{message.size()} * 8;
    // SHA-1 stores the length with its most significant byte first, hence the shifts from 56 down
    // to 0.
    for (int shift = 56; shift >= 0; shift -= 8)
        padded.push_back(static_cast<uint8_t>(bits >> shift));
    // The standard starting state of SHA-1, needed here because the block function takes its state
    // from the caller.
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    VSha1::TransformPortable(state, padded.data(), padded.size() / 64);
    uint8_t digest[20];
    // State words are written out high byte first: byte 5 comes from state[1] shifted right by 16.
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    return Hex(digest, sizeof digest);
}

struct Vector {
    std::string message;
    const char* digest;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and the million-byte message is made once.
const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> kVectors = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    return kVectors;
}

TEST(Sha1, StandardVectorsOnEveryPath) {
    for (const Vector& v : Vectors()) {
        // The label is cut to 20 characters so that a failure does not print a million of them.
        SCOPED_TRACE(v.message.substr(0, 20) + " (" + std::to_string(v.message.size()) + " bytes)");
        EXPECT_EQ(Sha1(v.message.data(), v.message.size()), v.digest);
        EXPECT_EQ(PortableSha1(v.message), v.digest);
        // One million 'a' in pieces of 1000, the way a stream arrives.
        VSha1::SHA1CONTEXT context;
        VSha1::Init(&context);
        // A piece of 1000 bytes is 15 blocks and 40 bytes over, so the context has to carry a
        // partial block between calls. For the empty message the loop does not run, and Final
        // follows Init directly.
        for (size_t at = 0; at < v.message.size(); at += 1000)
            VSha1::Update(&context, v.message.data() + at, std::min<size_t>(1000, v.message.size() - at));
        uint8_t digest[20];
        VSha1::Final(&context, digest);
        EXPECT_EQ(Hex(digest, 20), v.digest);
    }
}

// Compares the two block functions directly, without padding or a context. The start state is
// arbitrary, since a block function must work from whatever chaining value it is given.
TEST(Sha1, AcceleratedBlocksMatchPortableOnes) {
    const std::vector<uint8_t> data = hash_test::Bytes(64 * 37);
    const uint32_t start[5] = {1, 2, 3, 4, 5};
    uint32_t portable[5] = {1, 2, 3, 4, 5}, accelerated[5] = {1, 2, 3, 4, 5};
    VSha1::TransformPortable(portable, data.data(), 37);
    if (!VSha1::TransformAccelerated(accelerated, data.data(), 37)) {
        // A refusal must leave the state untouched; otherwise a caller falling back to the
        // portable function would start from a damaged state.
        EXPECT_EQ(0, std::memcmp(accelerated, start, sizeof accelerated));
        GTEST_SKIP() << "the processor has no SHA instructions";
    }
    EXPECT_EQ(0, std::memcmp(portable, accelerated, sizeof portable));
    // Block by block from the same start gives the same chaining values.
    uint32_t stepwise[5] = {1, 2, 3, 4, 5};
    // The state left by one call is the input of the next, so 37 single-block calls must end where
    // one call with 37 blocks does.
    for (size_t i = 0; i < 37; ++i)
        ASSERT_TRUE(VSha1::TransformAccelerated(stepwise, data.data() + 64 * i, 1));
    EXPECT_EQ(0, std::memcmp(portable, stepwise, sizeof portable));
}

// Lengths around every padding case (55, 56, 63, 64 bytes ...) hashed whole, byte by byte,
// and in two and three pieces split at every point near the block edges.
TEST(Sha1, UpdatesSplitAnywhereGiveTheSameDigest) {
    const std::vector<uint8_t> data = hash_test::Bytes(300);
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 191u, 300u}) {
        SCOPED_TRACE(length);
        // The one-shot digest is the reference; the portable, byte-by-byte and split digests of
        // this length are held against it.
        const std::string whole = Sha1(data.data(), length);
        EXPECT_EQ(PortableSha1(std::string(data.begin(), data.begin() + static_cast<ptrdiff_t>(length))),
                  whole);
        VSha1::SHA1CONTEXT context;
        VSha1::Init(&context);
        for (size_t i = 0; i < length; ++i)
            VSha1::Update(&context, data.data() + i, 1);
        uint8_t digest[20];
        VSha1::Final(&context, digest);
        EXPECT_EQ(Hex(digest, 20), whole);
        for (size_t first = 0; first <= length; ++first) {
            // The middle piece runs from 0 to 70 bytes, enough to fill a partial block and pass a
            // whole block edge. Empty first, middle and last pieces occur too, and they must
            // change nothing.
            for (size_t second = first; second <= length && second <= first + 70; ++second) {
                // The same context is used again after Final, so Init has to clear whatever the
                // previous message left.
                VSha1::Init(&context);
                VSha1::Update(&context, data.data(), first);
                VSha1::Update(&context, data.data() + first, second - first);
                VSha1::Update(&context, data.data() + second, length - second);
                VSha1::Final(&context, digest);
                ASSERT_EQ(Hex(digest, 20), whole) << "split at " << first << " and " << second;
            }
        }
    }
    // Different messages of one length give different digests.
    std::vector<uint8_t> changed = data;
    // One flipped bit in the last of the 300 bytes is enough to require another digest.
    changed[299] ^= 1;
    EXPECT_NE(Sha1(changed), Sha1(data));
}

TEST(Sha1, LongMessageCarriesTheBitCount) {
    std::string unit;
    for (size_t i = 0; i < 16384; ++i)
        unit += hash_test::kLongUnit;  // 1 MiB
    VSha1::SHA1CONTEXT context;
    VSha1::Init(&context);
    for (size_t i = 0; i < hash_test::kLongRepeats / 16384; ++i)
        VSha1::Update(&context, unit.data(), unit.size());
    // 1 GiB is 2^30 bytes or 2^33 bits, which is 2 * 2^32: the low word has wrapped to 0 and the
    // carries stand in the high word.
    EXPECT_EQ(context.bitsHigh, 2u);
    EXPECT_EQ(context.bitsLow, 0u);
    uint8_t digest[20];
    VSha1::Final(&context, digest);
    EXPECT_EQ(Hex(digest, 20), "7789f0c9ef7bfc40d93311143dfbe69e2017f592");
}

}  // namespace
