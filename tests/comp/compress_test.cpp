// VComp::Compress and Decompress together: every combination of codec bits, the stages
// that are left out when they do not pay, stored blocks, and argument checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "comp/comp_data.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"
#include "vexil/os/errors.h"

namespace {

using CompTest::Bytes;

constexpr uint32_t kSector = 4096;
constexpr uint8_t kAdpcmBits = VComp::kMaskAdpcmMono | VComp::kMaskAdpcmStereo;

// A sector of several kinds of data, so that every codec finds something to do.
Bytes MixedSector() {
    Bytes sector = CompTest::Text(1536);
    const Bytes zeros(1024, 0);
    const Bytes records = CompTest::Records(1536);
    sector.insert(sector.end(), zeros.begin(), zeros.end());
    sector.insert(sector.end(), records.begin(), records.end());
    return sector;
}

Bytes Compressed(const Bytes& data, uint8_t mask, const VComp::CompressOptions& options = {}) {
    Bytes out(data.size());
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(
        VComp::Compress(out.data(), &size, data.data(), static_cast<uint32_t>(data.size()), mask, options),
        1);
    out.resize(size);
    return out;
}

Bytes Decompressed(const Bytes& block, uint32_t capacity) {
    Bytes out(capacity);
    uint32_t size = capacity;
    EXPECT_EQ(VComp::Decompress(out.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 1);
    out.resize(size);
    return out;
}

// Root mean square difference of two runs of 16-bit samples.
double SampleError(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        const int16_t x = static_cast<int16_t>(a[i] | a[i + 1] << 8);
        const int16_t y = static_cast<int16_t>(b[i] | b[i + 1] << 8);
        sum += (double(x) - y) * (double(x) - y);
    }
    return std::sqrt(sum / double(a.size() / 2));
}

TEST(Compress, RoundTripsEveryMask) {
    const Bytes mixed = MixedSector();
    const Bytes mono = CompTest::Audio(kSector, 1);
    const Bytes stereo = CompTest::Audio(kSector, 2);
    for (uint32_t mask = 0; mask < 256; ++mask) {
        if ((mask & VComp::kMaskReserved) != 0) continue;
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << mask);
        const bool lossy = (mask & kAdpcmBits) != 0;
        const Bytes& data = !lossy ? mixed : (mask & VComp::kMaskAdpcmStereo) != 0 ? stereo : mono;
        const Bytes block = Compressed(data, static_cast<uint8_t>(mask));
        if (mask == 0) {
            EXPECT_EQ(block, data);  // nothing to gain: stored
            continue;
        }
        ASSERT_LT(block.size(), data.size());
        EXPECT_EQ(block[0] & ~mask, 0);  // only codecs that were asked for
        EXPECT_NE(block[0] & kAdpcmBits, kAdpcmBits);
        const Bytes decoded = Decompressed(block, kSector);
        ASSERT_EQ(decoded.size(), data.size());
        if (!lossy)
            EXPECT_EQ(decoded, data);
        else
            EXPECT_LT(SampleError(decoded, data), 600.0);  // the tones swing by about 12000
    }
}

TEST(Compress, KeepsEveryStageThatPays) {
    struct Case {
        const char* name;
        Bytes data;
        uint8_t mask;
    };
    const Bytes text = CompTest::Text(kSector);
    const Bytes sparse = CompTest::Sparse(kSector);
    const Bytes mono = CompTest::Audio(kSector, 1);
    const Bytes stereo = CompTest::Audio(kSector, 2);
    const Case cases[] = {
        {"Huffman", text, VComp::kMaskHuffman},
        {"zlib", text, VComp::kMaskZlib},
        {"implode", text, VComp::kMaskImplode},
        {"bzip2", text, VComp::kMaskBzip2},
        {"sparse", sparse, VComp::kMaskSparse},
        {"sparse, zlib", sparse, VComp::kMaskSparse | VComp::kMaskZlib},
        {"sparse, Huffman", sparse, VComp::kMaskSparse | VComp::kMaskHuffman},
        {"ADPCM 1 channel", mono, VComp::kMaskAdpcmMono},
        {"ADPCM 1 channel, Huffman", mono, VComp::kMaskAdpcmMono | VComp::kMaskHuffman},
        {"ADPCM 2 channels, Huffman", stereo, VComp::kMaskAdpcmStereo | VComp::kMaskHuffman},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes block = Compressed(c.data, c.mask);
        ASSERT_LT(block.size(), c.data.size());
        EXPECT_EQ(block[0], c.mask);
    }
}

TEST(Compress, LeavesOutStagesThatDoNotPay) {
    // Text has no zero runs: the sparse coder would only add to it.
    const Bytes text = CompTest::Text(kSector);
    Bytes block = Compressed(text, VComp::kMaskSparse | VComp::kMaskZlib);
    EXPECT_EQ(block[0], VComp::kMaskZlib);
    EXPECT_EQ(Decompressed(block, kSector), text);
    // bzip2 after zlib finds nothing left to take.
    block = Compressed(text, VComp::kMaskZlib | VComp::kMaskBzip2);
    EXPECT_EQ(block[0], VComp::kMaskZlib);
    // Noise does not shrink at all: the block is stored as it is.
    const Bytes noise = CompTest::Noise(kSector);
    EXPECT_EQ(Compressed(noise, VComp::kMaskZlib | VComp::kMaskHuffman | VComp::kMaskImplode), noise);
    // An odd number of bytes is no run of 16-bit samples.
    const Bytes odd = CompTest::Audio(kSector - 1, 1);
    block = Compressed(odd, VComp::kMaskAdpcmMono | VComp::kMaskZlib);
    EXPECT_EQ(block[0], VComp::kMaskZlib);
    EXPECT_EQ(Decompressed(block, kSector - 1), odd);
}

// The zlib stage codes streams that zlib itself reads back, at its strongest level tighter
// than zlib's own strongest, and at every level.
TEST(Compress, ZlibStageCodesStreamsThatZlibReads) {
    const Bytes text = CompTest::Text(kSector);
    uLongf zlibSize = compressBound(kSector);
    Bytes zlibCoded(zlibSize);
    ASSERT_EQ(compress2(zlibCoded.data(), &zlibSize, text.data(), kSector, 9), Z_OK);
    for (int32_t level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        VComp::CompressOptions options;
        options.zlibLevel = level;
        const Bytes block = Compressed(text, VComp::kMaskZlib, options);
        ASSERT_EQ(block[0], VComp::kMaskZlib);
        Bytes decoded(kSector);
        uLongf size = kSector;
        ASSERT_EQ(uncompress(decoded.data(), &size, block.data() + 1, static_cast<uLong>(block.size() - 1)),
                  Z_OK);
        EXPECT_EQ(size, kSector);
        EXPECT_EQ(decoded, text);
        if (level == 9) {
            EXPECT_LT(block.size() - 1, zlibSize);
        }
    }
}

TEST(Compress, FollowsTheImplodeOptions) {
    const Bytes text = CompTest::Text(kSector);
    VComp::CompressOptions options;
    options.implodeMode = VComp::kImplodeBinary;
    options.implodeDictionary = 1024;
    Bytes block = Compressed(text, VComp::kMaskImplode, options);
    ASSERT_GT(block.size(), 3u);
    EXPECT_EQ(block[1], VComp::kImplodeBinary);
    EXPECT_EQ(block[2], 4);  // low distance bits of 1 KiB
    EXPECT_EQ(Decompressed(block, kSector), text);
    // Left to itself it picks the ASCII code for text and a dictionary that spans the sector.
    block = Compressed(text, VComp::kMaskImplode);
    EXPECT_EQ(block[1], VComp::kImplodeAscii);
    EXPECT_EQ(block[2], 6);
}

TEST(Compress, RefusesBadArguments) {
    const Bytes text = CompTest::Text(100);
    Bytes out(100);
    uint32_t size = 100;
    EXPECT_EQ(VComp::Compress(out.data(), &size, text.data(), 100, VComp::kMaskReserved), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VComp::Compress(nullptr, &size, text.data(), 100, VComp::kMaskZlib), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VComp::CompressOptions badShift;
    badShift.adpcmShift = 9;
    EXPECT_EQ(VComp::Compress(out.data(), &size, text.data(), 100, VComp::kMaskZlib, badShift), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    size = 99;
    EXPECT_EQ(VComp::Compress(out.data(), &size, text.data(), 100, VComp::kMaskZlib), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    size = 100;
    EXPECT_EQ(VComp::Compress(out.data(), &size, text.data(), 0, VComp::kMaskZlib), 1);
    EXPECT_EQ(size, 0u);
}

}  // namespace
