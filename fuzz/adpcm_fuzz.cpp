// The ADPCM decoders on arbitrary blocks, and the coder followed by the decoder on
// arbitrary samples with both channel counts and every shift.
//
// Input: byte 0 chooses the test (bit 0), the channel count (bit 1) and the coder's shift
// (the rest); bytes 1 and 2 the decoder's capacity (little-endian); the rest is the block
// or the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/adpcm.h"

namespace {

void Decode(const uint8_t* block, uint32_t size, uint32_t capacity, uint32_t channels) {
    // Buffers of exactly the sizes given, so that the sanitizer sees any access beyond them.
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (size > 0) memcpy(in, block, size);
    uint32_t produced = capacity;
    if (!VComp::AdpcmDecode(out, &produced, in, size, channels) && out != nullptr) abort();
    if (produced > capacity || produced % 2 != 0) abort();
    free(out);
    free(in);
}

void RoundTrip(const uint8_t* data, uint32_t size, uint32_t channels, uint32_t shift) {
    size &= ~1u;
    // A byte per sample, the header, and at most eleven step raises per sample.
    uint32_t codedSize = 12 * (size / 2) + 8;
    uint8_t* coded = static_cast<uint8_t*>(malloc(codedSize));
    if (!VComp::AdpcmEncode(coded, &codedSize, data, size, channels, shift)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size + 1));
    uint32_t decodedSize = size;
    if (!VComp::AdpcmDecode(decoded, &decodedSize, coded, codedSize, channels)) abort();
    // Lossy, but every sample comes back, and the first of each channel exactly.
    if (decodedSize != size) abort();
    if (memcmp(decoded, data, size < 2 * channels ? size : 2 * channels) != 0) abort();
    free(decoded);
    free(coded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    const uint8_t choice = data[0];
    const uint32_t capacity = data[1] | uint32_t{data[2]} << 8;
    const uint32_t channels = 1 + ((choice >> 1) & 1);
    const uint8_t* rest = data + 3;
    const uint32_t restSize = static_cast<uint32_t>(size - 3);
    if (choice & 1) {
        const uint32_t shift = VComp::kAdpcmMinShift + (choice >> 2) % VComp::kAdpcmMaxShift;
        if (restSize <= 16384) RoundTrip(rest, restSize, channels, shift);
    } else {
        Decode(rest, restSize, capacity, channels);
    }
    return 0;
}
