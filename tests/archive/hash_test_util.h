// Helpers of the SHA-1 and MD5 tests: hex text of digests and deterministic test bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hash_test {

inline std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Bytes that differ from block to block, so that a block hashed twice or skipped shows.
inline std::vector<uint8_t> Bytes(size_t size, uint32_t seed = 7) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The 64-byte message of the long-message vectors, repeated 16,777,216 times (1 GiB): the bit
// count passes 2^32, so the high half of the count and its place in the padding matter.
inline constexpr char kLongUnit[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno";
inline constexpr size_t kLongRepeats = 16777216;

}  // namespace hash_test
