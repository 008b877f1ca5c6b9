// The WAV header walk over bytes in memory: what it finds, and each way a header can be
// missing a part, which fails with 13.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vexil/archive/vfile_wav.h"
#include "vexil/os/errors.h"

#include "audio_fixture.h"

namespace vfile_test {
namespace {

// The context is the byte vector itself. The bounds check subtracts instead of adding, because
// offset + size could wrap in 32 bits: offset 0xFFFFFFF0 with size 0x20 would sum to 0x10. It sets
// no last error, so the 13 expected below has to come from the walk.
bool ReadBytes(void* context, uint32_t offset, void* buffer, uint32_t size) {
    auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
    if (offset > bytes->size() || size > bytes->size() - offset) return false;
    memcpy(buffer, bytes->data() + offset, size);
    return true;
}

// The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them, hence the + 4. The
// chunks therefore start at offset 12.
std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    PutLe32(out, static_cast<uint32_t>(chunks.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

TEST(WavHeader, FindsTheFormatAndTheDataPastOtherChunks) {
    std::vector<uint8_t> chunks;
    PutChunk(chunks, "LIST", {1, 2, 3, 4, 5, 6}, 6);
    // A format with extra bytes, which are skipped.
    std::vector<uint8_t> fmt = FormatChunk(2, 44100, 16);
    fmt.insert(fmt.end(), {0, 0});
    PutChunk(chunks, "fmt ", fmt, 18);
    PutChunk(chunks, "fact", {9, 9, 9, 9}, 4);
    PutChunk(chunks, "data", {1, 2, 3, 4, 5, 6, 7, 8}, 8);
    std::vector<uint8_t> bytes = Riff(chunks);
    VFile::WavLayout layout{};
    ASSERT_TRUE(VFile::WalkWavHeader(ReadBytes, &bytes, &layout));
    EXPECT_EQ(layout.format.formatTag, VOs::kWaveFormatPcm);
    EXPECT_EQ(layout.format.channels, 2);
    EXPECT_EQ(layout.format.samplesPerSecond, 44100u);
    // Two channels of 16 bits make a block of 4 bytes, played 44100 times a second.
    EXPECT_EQ(layout.format.avgBytesPerSecond, 44100u * 4);
    EXPECT_EQ(layout.format.blockAlign, 4);
    EXPECT_EQ(layout.format.bitsPerSample, 16);
    // The data chunk comes last, so its 8 bytes are the last 8 of the vector.
    EXPECT_EQ(layout.dataOffset, bytes.size() - 8);
    EXPECT_EQ(layout.dataSize, 8u);
}

TEST(WavHeader, AHeaderMissingAPartIsInvalidData) {
    std::vector<uint8_t> fmt = FormatChunk(1, 22050, 8);
    std::vector<uint8_t> good;
    PutChunk(good, "fmt ", fmt, 16);
    PutChunk(good, "data", {1, 2}, 2);
    std::vector<uint8_t> noRiff = Riff(good);
    noRiff[0] = 'X';
    std::vector<uint8_t> noWave = Riff(good);
    // Offset 8 is the first letter of "WAVE", after the 4-byte id and the 4-byte size.
    noWave[8] = 'X';
    std::vector<uint8_t> noFmt;
    PutChunk(noFmt, "data", {1, 2}, 2);
    std::vector<uint8_t> shortFmt;
    // The declared size matches the 14 bytes present, so the chunk is whole but lacks the last two
    // bytes, bitsPerSample.
    PutChunk(shortFmt, "fmt ", std::vector<uint8_t>(fmt.begin(), fmt.begin() + 14), 14);
    PutChunk(shortFmt, "data", {1, 2}, 2);
    std::vector<uint8_t> noData;
    PutChunk(noData, "fmt ", fmt, 16);
    std::vector<uint8_t> emptyData;
    PutChunk(emptyData, "fmt ", fmt, 16);
    // The chunk is there but holds nothing, which counts as missing data.
    PutChunk(emptyData, "data", {}, 0);
    // Found only after the format's place: the walk goes forward only.
    std::vector<uint8_t> dataFirst;
    PutChunk(dataFirst, "data", {1, 2}, 2);
    PutChunk(dataFirst, "fmt ", fmt, 16);
    // A chunk whose size runs past 4 GiB.
    std::vector<uint8_t> huge;
    PutChunk(huge, "fmt ", fmt, 16);
    // The junk body starts at 44, after the 12-byte RIFF header, a 24-byte format chunk and its
    // own 8-byte header. 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, back inside the format chunk.
    PutChunk(huge, "junk", {}, 0xFFFFFFF0u);
    std::vector<uint8_t> hugeData;
    PutChunk(hugeData, "fmt ", fmt, 16);
    PutChunk(hugeData, "data", {1, 2}, 0xFFFFFFF0u);
    std::vector<uint8_t> cutFmt;
    // Declares 16 bytes but only 8 follow, so reading the format runs into the end of the vector.
    PutChunk(cutFmt, "fmt ", std::vector<uint8_t>(fmt.begin(), fmt.begin() + 8), 16);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no RIFF", noRiff},
        {"no WAVE", noWave},
        {"no fmt", Riff(noFmt)},
        {"short fmt", Riff(shortFmt)},
        {"no data", Riff(noData)},
        {"empty data", Riff(emptyData)},
        {"data before fmt", Riff(dataFirst)},
        {"huge chunk", Riff(huge)},
        {"data past 4 GiB", Riff(hugeData)},
        {"fmt cut short", Riff(cutFmt)},
        {"shorter than the RIFF header", {'R', 'I', 'F', 'F', 0}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a 13 left by the case before cannot pass for this one.
        VOs::SetLastError(0);
        VFile::WavLayout layout{};
        EXPECT_FALSE(VFile::WalkWavHeader(ReadBytes, const_cast<std::vector<uint8_t>*>(&c.bytes), &layout))
            << c.what;
        EXPECT_EQ(VOs::GetLastError(), 13u) << c.what;
    }
    // The unchanged base of the first two cases must pass, which shows that one altered letter
    // made them fail.
    std::vector<uint8_t> bytes = Riff(good);
    VFile::WavLayout layout{};
    EXPECT_TRUE(VFile::WalkWavHeader(ReadBytes, &bytes, &layout));
}

}  // namespace
}  // namespace vfile_test
