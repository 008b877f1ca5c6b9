// The fixed codes of the implode format, shared by the decoder and the coder.
//
// Each code is given by the lengths of its symbols' codes; the codes themselves are the
// canonical ones (shorter codes first, then by symbol), and the stream holds every code
// bit inverted, the first bit of a code lowest. The lengths are packed as in a run-length
// list: each byte stands for ((byte >> 4) + 1) symbols of code length (byte & 15).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace VComp::ImplodeFormat {

inline constexpr uint32_t kLiteralSymbols = 256;
inline constexpr uint32_t kLengthSymbols = 16;
inline constexpr uint32_t kDistanceSymbols = 64;

inline constexpr uint32_t kMinMatch = 2;
inline constexpr uint32_t kMaxMatch = 518;
inline constexpr uint32_t kEndLength = 519;  // the length that ends the stream
inline constexpr uint32_t kMinDictionaryBits = 4;
inline constexpr uint32_t kMaxDictionaryBits = 6;
inline constexpr uint32_t kShortMatchBits = 2;  // low distance bits of a match of length 2
inline constexpr uint32_t kMaxHistory = kDistanceSymbols << kMaxDictionaryBits;  // 4096

// Match lengths: symbol s stands for kLengthBase[s] plus kLengthExtra[s] following bits.
inline constexpr uint16_t kLengthBase[kLengthSymbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                                         10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

inline constexpr uint8_t kLiteralPacked[] = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
inline constexpr uint8_t kLengthPacked[] = {2, 35, 36, 53, 38, 23};
inline constexpr uint8_t kDistancePacked[] = {2, 20, 53, 230, 247, 151, 248};

template <size_t Symbols>
struct Code {
    std::array<uint8_t, Symbols> length{};  // bits of each symbol's code
    std::array<uint16_t, Symbols> bits{};   // the code as it stands in the stream, first bit lowest
    uint8_t maxLength = 0;
};

template <size_t Symbols, size_t Packed>
constexpr Code<Symbols> MakeCode(const uint8_t (&packed)[Packed]) {
    Code<Symbols> code;
    size_t symbol = 0;
    for (uint8_t entry : packed) {
        for (int i = 0; i <= entry >> 4; ++i)
            code.length[symbol++] = static_cast<uint8_t>(entry & 15);
    }
    uint32_t count[16] = {};
    for (uint8_t length : code.length) {
        ++count[length];
        if (length > code.maxLength) code.maxLength = length;
    }
    uint32_t next[16] = {};
    uint32_t value = 0;
    for (uint32_t length = 1; length < 16; ++length) {
        value = (value + count[length - 1]) << 1;
        next[length] = value;
    }
    for (size_t s = 0; s < Symbols; ++s) {
        const uint32_t length = code.length[s];
        const uint32_t canonical = next[length]++;
        uint32_t stream = 0;
        for (uint32_t i = 0; i < length; ++i)  // first code bit lowest, each bit inverted
            stream |= (((canonical >> (length - 1 - i)) & 1) ^ 1) << i;
        code.bits[s] = static_cast<uint16_t>(stream);
    }
    return code;
}

inline constexpr Code<kLiteralSymbols> kLiteralCode = MakeCode<kLiteralSymbols>(kLiteralPacked);
inline constexpr Code<kLengthSymbols> kLengthCode = MakeCode<kLengthSymbols>(kLengthPacked);
inline constexpr Code<kDistanceSymbols> kDistanceCode = MakeCode<kDistanceSymbols>(kDistancePacked);

// The packed lists name every symbol exactly once.
template <size_t Packed>
constexpr uint32_t PackedCount(const uint8_t (&packed)[Packed]) {
    uint32_t total = 0;
    for (uint8_t entry : packed)
        total += (entry >> 4) + 1u;
    return total;
}
static_assert(PackedCount(kLiteralPacked) == kLiteralSymbols);
static_assert(PackedCount(kLengthPacked) == kLengthSymbols);
static_assert(PackedCount(kDistancePacked) == kDistanceSymbols);
static_assert(kLengthBase[15] + (1u << kLengthExtra[15]) - 1 == kEndLength);

}  // namespace VComp::ImplodeFormat
