// The bit input of the Huffman decoder: a little-endian bit stream, least significant bit
// first, that never reads outside its input. Bits beyond the last byte read as zero and
// are not counted, so a caller that needs more than `count` bits knows the stream ran out.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace VComp::HuffmanBits {

struct Reader {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t bits;   // the next `count` bits of the stream from bit 0 on
    uint32_t count;  // 0 to 63

    Reader(const uint8_t* data, uint32_t size) : next(data), end(data + size), bits(0), count(0) {}

    // Brings the buffer to at least 56 bits, or to what is left of the input.
    void Refill() {
        if (end - next >= 8) {
            uint64_t word;
            memcpy(&word, next, sizeof word);
            if constexpr (std::endian::native == std::endian::big) word = ByteSwap(word);
            // The bits above `count` stay those of the bytes that follow, so loading them
            // again next time changes nothing.
            bits |= word << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && next < end) {
            bits |= uint64_t{*next++} << count;
            count += 8;
        }
    }

    void Consume(uint32_t n) {
        bits >>= n;
        count -= n;
    }

    static uint64_t ByteSwap(uint64_t value) {
        uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = swapped << 8 | (value & 0xFF);
            value >>= 8;
        }
        return swapped;
    }
};

}  // namespace VComp::HuffmanBits
