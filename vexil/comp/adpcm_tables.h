// Tables of VComp's ADPCM codec that the decoders and the coder share.
#pragma once
#include <cstdint>

namespace VComp::AdpcmTables {

inline constexpr int32_t kStepIndexMax = 88;
inline constexpr int32_t kStepIndexStart = 44;
inline constexpr uint32_t kStepChange = 8;  // of the control codes that raise and lower it

// Control codes: bit 7 set, the low seven bits say which.
inline constexpr uint8_t kControl = 0x80;
inline constexpr uint8_t kRepeat = 0x80;  // the previous sample again; step index down by one
inline constexpr uint8_t kStepUp = 0x81;
inline constexpr uint8_t kStepDown = 0x82;
inline constexpr uint8_t kSign = 0x40;  // of a sample code: subtract the difference

// The step sizes of IMA ADPCM.
inline constexpr int32_t kStep[kStepIndexMax + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step-index change after a sample code, by its low five bits.
inline constexpr int8_t kIndexAdjust[32] = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                                            -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

// The difference of the six magnitude bits of a sample code at a step index, without the
// block's base term (the step shifted right by the shift): bit k adds the step shifted
// right by k, bit 0 being the largest.
struct MagnitudeTable {
    uint16_t value[kStepIndexMax + 1][64];
    constexpr MagnitudeTable() : value() {
        for (int32_t index = 0; index <= kStepIndexMax; ++index) {
            for (int32_t bits = 0; bits < 64; ++bits) {
                int32_t sum = 0;
                for (int32_t k = 0; k < 6; ++k) {
                    if (bits & (1 << k)) sum += kStep[index] >> k;
                }
                value[index][bits] = static_cast<uint16_t>(sum);
            }
        }
    }
};
inline constexpr MagnitudeTable kMagnitude{};

inline int32_t ClampIndex(int32_t index) {
    return index < 0 ? 0 : (index > kStepIndexMax ? kStepIndexMax : index);
}

inline int32_t ClampSample(int32_t sample) {
    return sample < -32768 ? -32768 : (sample > 32767 ? 32767 : sample);
}

// The base term of a block's shift; shifts beyond the width of a step leave nothing.
inline int32_t Base(int32_t step, uint32_t shift) {
    return shift >= 16 ? 0 : step >> shift;
}

}  // namespace VComp::AdpcmTables
