// ADPCM codec: hand-made blocks for the code bytes, control codes and clamps, capacity
// and input limits, and round trips for both channel counts and every shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vexil/comp/adpcm.h"
#include "vexil/os/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

Bytes Header(uint32_t shift, std::initializer_list<int16_t> first) {
    Bytes block = {0, static_cast<uint8_t>(shift)};
    for (int16_t s : first) {
        block.push_back(static_cast<uint8_t>(s));
        block.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return block;
}

Bytes Block(uint32_t shift, std::initializer_list<int16_t> first, const Bytes& codes) {
    Bytes block = Header(shift, first);
    block.insert(block.end(), codes.begin(), codes.end());
    return block;
}

Bytes ToBytes(const Samples& samples) {
    Bytes bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// Decodes from an exact-size copy into a buffer of exactly the capacity; returns the
// bytes produced.
Bytes Decode(const Bytes& block, uint32_t capacity, uint32_t channels) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[block.size() + 1]);
    if (!block.empty()) memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
    uint32_t size = capacity;
    EXPECT_EQ(VComp::AdpcmDecode(out.get(), &size, in.get(), static_cast<uint32_t>(block.size()), channels),
              1);
    EXPECT_LE(size, capacity);
    return Bytes(out.get(), out.get() + size);
}

TEST(Adpcm, DecodesHandMadeBlocks) {
    struct Case {
        const char* name;
        uint32_t channels;
        Bytes block;
        Samples expected;
    };
    const Case cases[] = {
        {"two channels, header only", 2, Header(3, {-5, 1234}), {-5, 1234}},
        // Step 494 at index 44; shift 3 adds 494 >> 3 = 61.
        {"0x01 adds 555", 1, Block(3, {1000}, {0x01}), {1000, 1555}},
        {"0x41 subtracts 555", 1, Block(3, {1000}, {0x41}), {1000, 445}},
        // Five raises take the index to 84, code 0x09 (adjustment +1) to 85 with a sample of
        // 2798 + 22385 + 2798; 0x81 then stops at 88, where 0x60 subtracts 4095 + 1023.
        {"0x81 at index 85 gives 88",
         1,
         Block(3, {0}, {0x81, 0x81, 0x81, 0x81, 0x81, 0x09, 0x81, 0x60}),
         {0, 27981, 22863}},
        // Five lowerings take the index to 4, code 0x00 (adjustment -1) to 3 with a sample of
        // 11 >> 3; 0x82 then stops at 0, where 0x01 adds the step 7.
        {"0x82 at index 3 gives 0",
         1,
         Block(3, {0}, {0x82, 0x82, 0x82, 0x82, 0x82, 0x00, 0x82, 0x01}),
         {0, 1, 8}},
        // The step change belongs to channel 0 and keeps its turn: 0x05 at index 52 (1060)
        // adds 132 + 1060 + 265 there, the next 0x05 at index 44 adds 61 + 494 + 123 to
        // channel 1.
        {"a step change keeps the channel's turn",
         2,
         Block(3, {0, 0}, {0x81, 0x05, 0x05}),
         {0, 0, 1457, 678}},
        {"additions stop at 32767", 1, Block(3, {32500}, {0x01, 0x00}), {32500, 32767, 32767}},
        {"subtractions stop at -32768", 1, Block(3, {-32500}, {0x41, 0x40}), {-32500, -32768, -32768}},
        // The repeat lowers the index to 43 (step 449).
        {"0x80 repeats and lowers the step", 1, Block(3, {1000}, {0x80, 0x01}), {1000, 1000, 1505}},
        {"other control codes do nothing", 1, Block(3, {1000}, {0x83, 0xFF, 0x01}), {1000, 1555}},
        {"with two channels they use up a turn",
         2,
         Block(3, {0, 100}, {0x83, 0x01, 0x01}),
         {0, 100, 655, 555}},
        {"a shift beyond the step leaves no base", 1, Block(200, {0}, {0x01}), {0, 494}},
        {"all six magnitude bits", 1, Block(1, {0}, {0x3F}), {0, 247 + 494 + 247 + 123 + 61 + 30 + 15}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.block, 64, c.channels), ToBytes(c.expected)) << c.name;
    }
}

TEST(Adpcm, CutsOutputAtTheLastWholeSample) {
    const Bytes mono = Block(3, {1000}, {0x01, 0x01, 0x01});
    const Bytes stereo = Block(3, {7, 9}, {0x01, 0x01});
    struct Case {
        const char* name;
        const Bytes& block;
        uint32_t channels;
        uint32_t capacity;
        size_t produced;
    };
    const Case cases[] = {
        {"no room", mono, 1, 0, 0},
        {"one byte", mono, 1, 1, 0},
        {"odd capacity", mono, 1, 5, 4},
        {"exact", mono, 1, 8, 8},
        {"room to spare", mono, 1, 100, 8},
        {"second first sample does not fit", stereo, 2, 3, 2},
        {"first samples only", stereo, 2, 4, 4},
        {"one code", stereo, 2, 7, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.block, c.capacity, c.channels).size(), c.produced) << c.name;
    }
    // What is produced is the start of the whole result.
    Bytes whole = Decode(mono, 100, 1);
    EXPECT_EQ(Decode(mono, 6, 1), Bytes(whole.begin(), whole.begin() + 6));
}

TEST(Adpcm, ShortInputEndsTheSamples) {
    struct Case {
        Bytes block;
        uint32_t channels;
        size_t produced;
    };
    const Case cases[] = {
        {{}, 1, 0},
        {{0}, 1, 0},
        {{0, 3}, 1, 0},
        {{0, 3, 0x10}, 1, 0},
        {{0, 3, 1, 2}, 1, 2},
        {{0, 3, 1, 2, 3}, 2, 2},
        {{0, 3, 1, 2, 3, 4}, 2, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.block, 64, c.channels).size(), c.produced) << c.block.size() << " bytes";
    }
}

TEST(Adpcm, ReportsBadArguments) {
    uint8_t out[8];
    uint8_t in[8] = {};
    uint32_t size = sizeof out;
    EXPECT_EQ(VComp::AdpcmDecode(out, &size, in, sizeof in, 3), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VComp::AdpcmDecodeMono(nullptr, &size, in, sizeof in), 0);
    EXPECT_EQ(VComp::AdpcmDecodeStereo(out, nullptr, in, sizeof in), 0);

    struct Case {
        uint32_t inSize;
        uint32_t channels;
        uint32_t shift;
    };
    const Case bad[] = {{7, 1, 4}, {8, 0, 4}, {8, 3, 4}, {8, 1, 0}, {8, 1, 7}};
    for (const Case& c : bad) {
        size = sizeof out;
        EXPECT_EQ(VComp::AdpcmEncode(out, &size, in, c.inSize, c.channels, c.shift), 0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    }
}

// Sound to code: tones with an envelope, a little noise, a sudden jump and silence.
Samples Sound(uint32_t count, uint32_t channels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 150);
    Samples samples(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t frame = i / channels;
        const uint32_t channel = i % channels;
        double envelope = 0.5 + 0.5 * std::sin(frame * 0.002);
        double v =
            envelope * (12000 * std::sin(frame * (0.03 + 0.02 * channel)) + 4000 * std::sin(frame * 0.4));
        v += noise(rng);
        if (frame >= count / channels / 2 && frame < count / channels / 2 + 40) v = channel ? -30000 : 30000;
        if (frame >= count / channels * 3 / 4 && frame < count / channels * 3 / 4 + 300) v = 0;
        samples[i] = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
    }
    return samples;
}

Samples FromBytes(const Bytes& bytes) {
    Samples samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
}

// Signal to noise ratio in decibels of one channel.
double Snr(const Samples& original, const Samples& decoded, uint32_t channels, uint32_t channel) {
    double signal = 0, error = 0;
    for (size_t i = channel; i < original.size(); i += channels) {
        const double o = original[i];
        signal += o * o;
        const double d = o - decoded[i];
        error += d * d;
    }
    return 10 * std::log10(signal / std::fmax(error, 1));
}

TEST(Adpcm, RoundTripsEveryShiftAndChannelCount) {
    // Better with more magnitude bits, finer differences; a coder that lost track of the
    // decoder or of the channels would be near 0 dB.
    const double minimumSnr[7] = {0, 24, 25, 27, 28, 28, 29};
    for (uint32_t channels = 1; channels <= 2; ++channels) {
        for (uint32_t shift = VComp::kAdpcmMinShift; shift <= VComp::kAdpcmMaxShift; ++shift) {
            SCOPED_TRACE(testing::Message() << channels << " channels, shift " << shift);
            // An odd sample count leaves the last sample of two channels to channel 0 alone.
            const Samples original = Sound(channels == 2 ? 8001 : 8000, channels, shift);
            const Bytes pcm = ToBytes(original);
            const uint32_t size = static_cast<uint32_t>(pcm.size());
            Bytes coded(size);
            uint32_t codedSize = size;
            ASSERT_EQ(VComp::AdpcmEncode(coded.data(), &codedSize, pcm.data(), size, channels, shift), 1);
            // One byte per sample, and a few step changes; more of them where a difference
            // has only one magnitude bit.
            EXPECT_LE(codedSize, size / 2 + (shift == 1 ? size / 25 : size / 100) + 2 + channels * 2);
            coded.resize(codedSize);
            const Samples decoded = FromBytes(Decode(coded, size, channels));
            ASSERT_EQ(decoded.size(), original.size());
            for (uint32_t channel = 0; channel < channels; ++channel) {
                EXPECT_GE(Snr(original, decoded, channels, channel), minimumSnr[shift])
                    << "channel " << channel;
            }
            for (uint32_t channel = 0; channel < channels; ++channel) {
                EXPECT_EQ(decoded[channel], original[channel]);  // the first samples are exact
            }
        }
    }
}

TEST(Adpcm, CodesTinyInputs) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
        for (const Samples& original : {Samples{}, Samples{-7}, Samples{-7, 300}, Samples{-7, 300, 900}}) {
            const Bytes pcm = ToBytes(original);
            uint8_t coded[16];
            uint32_t size = sizeof coded;
            ASSERT_EQ(
                VComp::AdpcmEncode(coded, &size, pcm.data(), static_cast<uint32_t>(pcm.size()), channels, 4),
                1);
            Bytes block(coded, coded + size);
            Bytes decoded = Decode(block, static_cast<uint32_t>(pcm.size()), channels);
            ASSERT_EQ(decoded.size(), pcm.size());
            for (uint32_t i = 0; i < original.size() && i < channels; ++i) {
                EXPECT_EQ(FromBytes(decoded)[i], original[i]);
            }
        }
    }
}

TEST(Adpcm, CoderReportsShortOutput) {
    const Bytes pcm = ToBytes(Sound(1000, 1, 1));
    Bytes coded(pcm.size());
    uint32_t exact = static_cast<uint32_t>(coded.size());
    ASSERT_EQ(VComp::AdpcmEncode(coded.data(), &exact, pcm.data(), static_cast<uint32_t>(pcm.size()), 1, 4),
              1);
    for (uint32_t capacity : {0u, 3u, exact - 1}) {
        uint32_t size = capacity;
        EXPECT_EQ(
            VComp::AdpcmEncode(coded.data(), &size, pcm.data(), static_cast<uint32_t>(pcm.size()), 1, 4), 0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    }
}

}  // namespace
