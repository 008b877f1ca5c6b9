// The sparse decoder on arbitrary blocks, and the coder followed by the decoder on
// arbitrary data.
//
// Input: byte 0 chooses the test (bit 0); bytes 1 and 2 the decoder's capacity
// (little-endian); the rest is the block or the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/sparse.h"

namespace {

void Decode(const uint8_t* block, uint32_t size, uint32_t capacity) {
    // Buffers of exactly the sizes given, so that the sanitizer sees any access beyond them.
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (size > 0) memcpy(in, block, size);
    uint32_t produced = capacity;
    if (VComp::SparseDecode(out, &produced, in, size) && produced > capacity) abort();
    free(out);
    free(in);
}

void RoundTrip(const uint8_t* data, uint32_t size) {
    // Literal runs cost a control byte for every 32 bytes at worst.
    uint32_t codedSize = 4 + size + size / 32 + 2;
    uint8_t* coded = static_cast<uint8_t*>(malloc(codedSize));
    if (!VComp::SparseEncode(coded, &codedSize, data, size)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size + 1));
    uint32_t decodedSize = size;
    if (!VComp::SparseDecode(decoded, &decodedSize, coded, codedSize)) abort();
    if (decodedSize != size || memcmp(decoded, data, size) != 0) abort();
    free(decoded);
    free(coded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    const uint8_t choice = data[0];
    const uint32_t capacity = data[1] | uint32_t{data[2]} << 8;
    const uint8_t* rest = data + 3;
    const uint32_t restSize = static_cast<uint32_t>(size - 3);
    if (choice & 1) {
        RoundTrip(rest, restSize);
    } else {
        Decode(rest, restSize, capacity);
    }
    return 0;
}
