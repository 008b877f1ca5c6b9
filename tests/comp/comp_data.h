// Test data for the codecs: hex blocks, and samples of the kinds of data an archive holds,
// from fixed seeds.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace CompTest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

inline Bytes FromText(const char* text) {
    return Bytes(text, text + strlen(text));
}

// Words in sentences, with the repeats of real text.
inline Bytes Text(uint32_t size, uint32_t seed = 1) {
    static const char* const kWords[] = {"the",  "stone", "gate",   "of",    "castle", "keeps",  "a",
                                         "map",  "and",   "silver", "river", "north",  "under",  "hall",
                                         "road", "to",    "ward",   "old",   "ember",  "lantern"};
    std::mt19937 random(seed);
    Bytes text;
    while (text.size() < size) {
        const char* word = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        text.insert(text.end(), word, word + strlen(word));
        text.push_back(random() % 9 == 0 ? '\n' : ' ');
    }
    text.resize(size);
    return text;
}

// Records of little-endian fields: small counters, flags and a few wide values.
inline Bytes Records(uint32_t size, uint32_t seed = 2) {
    std::mt19937 random(seed);
    Bytes data;
    for (uint32_t i = 0; data.size() < size; ++i) {
        const uint32_t fields[4] = {i, static_cast<uint32_t>(random() % 16), 0x00010000u * (i % 3),
                                    static_cast<uint32_t>(random() % 1000)};
        for (uint32_t field : fields)
            for (int b = 0; b < 4; ++b)
                data.push_back(static_cast<uint8_t>(field >> (8 * b)));
    }
    data.resize(size);
    return data;
}

// Mostly zero, with short islands of values.
inline Bytes Sparse(uint32_t size, uint32_t seed = 3) {
    std::mt19937 random(seed);
    Bytes data(size, 0);
    for (uint32_t pos = 0; pos + 24 < size; pos += 200 + static_cast<uint32_t>(random() % 100))
        for (uint32_t i = 0; i < 24; ++i)
            data[pos + i] = static_cast<uint8_t>(random());
    return data;
}

inline Bytes Noise(uint32_t size, uint32_t seed = 4) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    return data;
}

// 16-bit little-endian samples of a few mixed tones, one channel or two interleaved.
inline Bytes Audio(uint32_t size, uint32_t channels, uint32_t seed = 5) {
    std::mt19937 random(seed);
    Bytes data;
    for (uint32_t n = 0; data.size() < size; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = n / 22050.0;
            const double value = 9000.0 * std::sin(6.2831853 * (440.0 + 110.0 * c) * t) +
                                 3000.0 * std::sin(6.2831853 * 1250.0 * t) + double(random() % 200) - 100.0;
            const int16_t sample = static_cast<int16_t>(value);
            data.push_back(static_cast<uint8_t>(sample & 0xFF));
            data.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
        }
    }
    data.resize(size);
    return data;
}

}  // namespace CompTest
