// Sparse codec: hand-made blocks, damaged blocks, capacity limits and round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vexil/comp/sparse.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the sparse coder and decoder against blocks spelled out byte by byte, and then against
// each other. A block is a four-byte length, high byte first, then control bytes: below 0x80 a run
// of zeros, from 0x80 up a run of literal bytes that follow, both 32 to 159 long. Block and
// Counting build such input, Decode runs it into a guarded buffer and hands back what the decoder
// left there, and ExpectRoundTrip feeds SparseEncode's result to Decode with the input size as the
// capacity.
constexpr uint8_t kGuard = 0xA5;

// The length is the caller's claim and is not derived from the parts, so a test can declare more
// or less than the runs yield. Block(65, {{0x7F}}) gives 00 00 00 41 7F.
Bytes Block(uint32_t length, std::initializer_list<Bytes> parts) {
    Bytes block = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    for (const Bytes& part : parts)
        block.insert(block.end(), part.begin(), part.end());
    return block;
}

// Values wrap at 256: with the default start, index 255 holds 0, so long inputs carry a lone zero
// every 256 bytes inside literal data.
Bytes Counting(uint32_t n, uint8_t from = 1) {
    Bytes bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(from + i);
    return bytes;
}

struct Result {
    int ok;
    uint32_t size;
    Bytes out;  // the whole output buffer, capacity bytes, filled with kGuard before
};

// Decodes from an exact-size copy of the block into a buffer of exactly the capacity.
Result Decode(const Bytes& block, uint32_t capacity) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[block.size() + 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!block.empty()) memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
    // The fill is not zero, so a byte the decoder never wrote can be told from one written by a
    // zero run.
    memset(out.get(), kGuard, capacity);
    Result result;
    // The size goes in as the capacity and comes back as the decoded length; after a refusal the
    // tests expect the capacity still in it.
    result.size = capacity;
    result.ok = VComp::SparseDecode(out.get(), &result.size, in.get(), static_cast<uint32_t>(block.size()));
    result.out.assign(out.get(), out.get() + capacity);
    return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Sparse, DecodesHandMadeBlocks) {
    struct Case {
        const char* name;
        Bytes block;
        Bytes expected;
    };
    const Bytes literal32 = Counting(32);
    const Bytes literal159 = Counting(159, 7);
    const Case cases[] = {
        {"0x00 writes 32 zeros", Block(32, {{0x00}}), Bytes(32, 0)},
        {"0x7F writes 159 zeros", Block(159, {{0x7F}}), Bytes(159, 0)},
        {"0x80 copies 32 bytes", Block(32, {{0x80}, literal32}), literal32},
        {"0xFF copies 159 bytes", Block(159, {{0xFF}, literal159}), literal159},
        {"a run is cut at the declared length", Block(40, {{0x80}, literal32, {0x05}}),
         Concat({literal32, Bytes(8, 0)})},
        {"runs alternate", Block(96, {{0x00}, {0x80}, literal32, {0x00}}),
         Concat({Bytes(32, 0), literal32, Bytes(32, 0)})},
        {"length 0 with a control byte", Block(0, {{0x93}}), {}},
        // Once the length is reached, a literal control byte no longer takes bytes with it:
        // what follows is read as further control bytes.
        {"control bytes after the end consume only themselves", Block(32, {{0x00}, {0xFF}, {0x80}, {0x12}}),
         Bytes(32, 0)},
        {"a literal cut by the length steps over what it copied",
         Block(5, {{0x9F}, {1, 2, 3, 4, 5}, {0x00}}),
         {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Three spare bytes show two things: the decoder reports the declared length instead of
        // the capacity, and it writes nothing past that length.
        const uint32_t capacity = static_cast<uint32_t>(c.expected.size()) + 3;
        Result r = Decode(c.block, capacity);
        ASSERT_EQ(r.ok, 1) << c.name;
        EXPECT_EQ(r.size, c.expected.size()) << c.name;
        EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + r.size), c.expected) << c.name;
        EXPECT_EQ(Bytes(r.out.begin() + r.size, r.out.end()), Bytes(3, kGuard)) << c.name;
    }
}

TEST(Sparse, RefusesBlocksThatDoNotDescribeTheirLength) {
    struct Case {
        const char* name;
        Bytes block;
        uint32_t capacity;
    };
    // A bare length is refused even when it is 0, while length 0 with one control byte decodes, so
    // a block needs at least five bytes. In the literal case 0x80 asks for 32 bytes and only 31
    // follow; in the next one 0x00 yields 32 of the 64 declared.
    const Case cases[] = {
        {"empty", {}, 64},
        {"only the length", Block(0, {}), 64},
        {"length above the capacity", Block(65, {{0x7F}}), 64},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 64},
        {"literal runs past the input", Block(32, {{0x80}, Counting(31)}), 64},
        {"runs end before the length", Block(64, {{0x00}}), 64},
        {"no runs for a non-zero length", Block(40, {}), 64},
    };
    for (const Case& c : cases) {
        // Clears any code left by an earlier case, so the one checked below comes from this call.
        VOs::SetLastError(0);
        Result r = Decode(c.block, c.capacity);
        EXPECT_EQ(r.ok, 0) << c.name;
        EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT) << c.name;
        EXPECT_EQ(r.size, c.capacity) << c.name;
    }
    // Above the capacity nothing is written at all.
    Result r = Decode(Block(65, {{0x7F}}), 64);
    EXPECT_EQ(r.out, Bytes(64, kGuard));
}

TEST(Sparse, DecodesAtExactlyTheCapacity) {
    // 0x80 copies 32 bytes and 0x00 adds 32 zeros, which fills all 64 bytes with no room to spare.
    Result r = Decode(Block(64, {{0x80}, Counting(32), {0x00}}), 64);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.out, Concat({Counting(32), Bytes(32, 0)}));
}

// The same seed gives the same bytes on each run, so a seed shown by a failing trace is enough to
// rebuild the input.
Bytes Pattern(uint32_t seed) {
    // Stretches of zeros and of other bytes with lengths around the run limits.
    std::mt19937 engine(seed);
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    // The values sit on and beside 32 and 159, the shortest and longest run, and 191, which is one
    // longest run plus one shortest.
    const uint32_t lengths[] = {1, 2, 5, 31, 32, 33, 63, 64, 65, 100, 158, 159, 160, 161, 190, 191, 192, 400};
    Bytes data;
    const uint32_t parts = 1 + rng() % 12;
    for (uint32_t i = 0; i < parts; ++i) {
        uint32_t length = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        bool zeros = rng() % 2 == 0;
        for (uint32_t j = 0; j < length; ++j) {
            // Adding 1 to a remainder of 0 to 254 keeps literal bytes non-zero, so zeros come only
            // from zero stretches and the lone ones below.
            data.push_back(zeros ? 0 : static_cast<uint8_t>(1 + rng() % 255));
        }
        if (rng() % 4 == 0) data.push_back(0);  // lone zeros inside literal stretches
    }
    return data;
}

// The ASSERT macros return from this helper only, so a failing input does not stop the caller's
// loop.
void ExpectRoundTrip(const Bytes& input) {
    const uint32_t n = static_cast<uint32_t>(input.size());
    // Four bytes of length, the data, one control byte for each 32 bytes, and two more for short
    // ends. For n = 33 that is 4 + 33 + 1 + 2 = 40.
    const uint32_t bound = 4 + n + n / 32 + 2;
    Bytes coded(bound);
    uint32_t size = bound;
    ASSERT_EQ(VComp::SparseEncode(coded.data(), &size, input.data(), n), 1);
    ASSERT_LE(size, bound);
    coded.resize(size);
    // With capacity n the returned buffer has exactly n bytes and can be compared whole. For n = 0
    // this passes only if the coder wrote a control byte, as the decoder refuses a bare length.
    Result r = Decode(coded, n);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.size, n);
    EXPECT_EQ(r.out, input);
}

TEST(Sparse, RoundTripsRunsOfEveryLength) {
    // 160 leaves a remainder of 1 after a longest run, less than a run can express unless the
    // declared length cuts it; 191 leaves exactly 32.
    for (uint32_t n : {0u, 1u, 31u, 32u, 33u, 159u, 160u, 191u, 192u, 4096u}) {
        ExpectRoundTrip(Bytes(n, 0));
        ExpectRoundTrip(Counting(n));
    }
    for (uint32_t seed = 0; seed < 400; ++seed) {
        SCOPED_TRACE(seed);
        ExpectRoundTrip(Pattern(seed));
    }
}

TEST(Sparse, ZeroStretchesShrink) {
    Bytes input = Concat({Counting(100), Bytes(4000, 0), Counting(40)});
    uint32_t size = 4 + 4140;
    Bytes coded(size);
    ASSERT_EQ(VComp::SparseEncode(coded.data(), &size, input.data(), static_cast<uint32_t>(input.size())), 1);
    // 100 literal bytes in one run, 4000 zeros in 26 runs, 40 literal bytes in one run.
    EXPECT_EQ(size, 4u + 1 + 100 + 26 + 1 + 40);
}

TEST(Sparse, CoderReportsShortOutput) {
    Bytes input = Pattern(3);
    const uint32_t n = static_cast<uint32_t>(input.size());
    Bytes coded(n + n / 32 + 8);
    uint32_t exact = static_cast<uint32_t>(coded.size());
    ASSERT_EQ(VComp::SparseEncode(coded.data(), &exact, input.data(), n), 1);
    // No room for the length, room for the length alone, and one byte less than the coder needs.
    for (uint32_t capacity : {0u, 4u, exact - 1}) {
        // The extra byte keeps the pointer non-null at capacity 0; a null output is a different
        // error, as the last check shows.
        Bytes small(capacity + 1);
        uint32_t size = capacity;
        EXPECT_EQ(VComp::SparseEncode(small.data(), &size, input.data(), n), 0) << capacity;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    }
    uint32_t size = 8;
    EXPECT_EQ(VComp::SparseEncode(nullptr, &size, input.data(), n), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
