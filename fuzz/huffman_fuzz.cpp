// The Huffman decoder on arbitrary streams, and the coder followed by the decoder on
// arbitrary data with every type.
//
// Input: byte 0 chooses the test (bit 0) and the coder's type (the rest); bytes 1 and 2
// the decoder's capacity (little-endian); the rest is the stream or the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/huffman.h"

namespace {

void Decode(const uint8_t* stream, uint32_t size, uint32_t capacity) {
    // Buffers of exactly the sizes given, so that the sanitizer sees any access beyond them.
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (size > 0) memcpy(in, stream, size);
    uint32_t produced = capacity;
    if (VComp::HuffmanDecode(out, &produced, in, size) && produced > capacity) abort();
    free(out);
    free(in);
}

void RoundTrip(const uint8_t* data, uint32_t size, uint8_t type) {
    // Four bytes a symbol is more than any code of these trees takes.
    uint32_t codedSize = 4 * size + 16;
    uint8_t* coded = static_cast<uint8_t*>(malloc(codedSize));
    if (!VComp::HuffmanEncode(coded, &codedSize, data, size, type)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size + 1));
    uint32_t decodedSize = size + 1;
    if (!VComp::HuffmanDecode(decoded, &decodedSize, coded, codedSize)) abort();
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
        if (restSize <= 8192)
            RoundTrip(rest, restSize, static_cast<uint8_t>((choice >> 1) % VComp::kHuffmanTypeCount));
    } else {
        Decode(rest, restSize, capacity);
    }
    return 0;
}
