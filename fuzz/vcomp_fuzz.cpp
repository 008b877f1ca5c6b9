// The dispatcher on arbitrary blocks, with output and input apart or in one buffer, and
// Compress followed by Decompress on arbitrary data.
//
// Input: byte 0 chooses the test and, for Compress, the mask; bytes 1 and 2 the capacity
// (little-endian, at least the block's length); the rest is the block or the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/vcomp.h"

namespace {

constexpr uint8_t kLossy = VComp::kMaskAdpcmMono | VComp::kMaskAdpcmStereo;

void DecodeApart(const uint8_t* block, uint32_t size, uint32_t capacity) {
    // Buffers of exactly the sizes given, so that the sanitizer sees any access beyond them.
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    memcpy(in, block, size);
    uint32_t produced = capacity;
    if (VComp::Decompress(out, &produced, in, size) && produced > capacity) abort();
    free(out);
    free(in);
}

void DecodeInPlace(const uint8_t* block, uint32_t size, uint32_t capacity, uint32_t offset) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(capacity));
    offset %= capacity - size + 1;
    memcpy(buffer + offset, block, size);
    uint32_t produced = capacity;
    if (VComp::Decompress(buffer, &produced, buffer + offset, size) && produced > capacity) abort();
    free(buffer);
}

void RoundTrip(const uint8_t* data, uint32_t size, uint8_t mask) {
    mask = static_cast<uint8_t>(mask & ~VComp::kMaskReserved);
    uint8_t* block = static_cast<uint8_t*>(malloc(size));
    uint32_t blockSize = size;
    if (!VComp::Compress(block, &blockSize, data, size, mask)) abort();
    if (blockSize > size || (blockSize < size && (block[0] & ~mask) != 0)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size));
    uint32_t decodedSize = size;
    if (!VComp::Decompress(decoded, &decodedSize, block, blockSize) || decodedSize != size) abort();
    // ADPCM is lossy: only the length must come back.
    const bool lossy = blockSize < size && (block[0] & kLossy) != 0;
    if (!lossy && memcmp(decoded, data, size) != 0) abort();
    free(decoded);
    free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    const uint8_t choice = data[0];
    uint32_t capacity = data[1] | uint32_t{data[2]} << 8;
    const uint8_t* rest = data + 3;
    const uint32_t restSize = static_cast<uint32_t>(size - 3);
    if (capacity < restSize) capacity = restSize;
    switch (choice & 3) {
        case 0:
            DecodeApart(rest, restSize, capacity);
            break;
        case 1:
            DecodeInPlace(rest, restSize, capacity, choice);
            break;
        default:
            if (restSize <= 8192) RoundTrip(rest, restSize, choice);
            break;
    }
    return 0;
}
