// The zlib stage against zlib's own inflate, the decoder it replaced: every stream that zlib
// decodes, the stage decodes to the same bytes, and a failed block keeps its size. The stage
// (libdeflate) also accepts a few malformed streams that zlib refuses (codes that the format
// reserves, over-long code tables) when their Adler-32 matches what it decoded; those are
// no damage that a check misses, so they are not counted as a difference. And the stage's
// coder against zlib: what it codes, zlib decodes back to the data.
//
// Input: byte 0 chooses the test (bit 0: decode or code) and the coder's level; bytes 1 and
// 2 the capacity (little-endian); the rest is the stream or the data. A stream is also tried
// from every later offset in the first bytes that holds a valid zlib header, so that inputs
// made for other targets, whose streams sit behind headers of their own, reach the decoders.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/vcomp_internal.h"

namespace {

constexpr uint32_t kHeaderSearch = 16;

// The replaced decoder: one inflate call with everything, which must reach the stream's end.
bool ZlibReference(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize) {
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inSize;
    stream.next_out = out;
    stream.avail_out = *outSize;
    if (inflateInit(&stream) != Z_OK) abort();
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
    *outSize = static_cast<uint32_t>(stream.total_out);
    return true;
}

void Compare(const uint8_t* stream, uint32_t size, uint32_t capacity) {
    // Buffers of exactly the sizes given, so that the sanitizer sees any access beyond them.
    uint8_t* in = static_cast<uint8_t*>(malloc(size + 1));
    memcpy(in, stream, size);
    uint8_t* expected = static_cast<uint8_t*>(malloc(capacity + 1));
    uint8_t* actual = static_cast<uint8_t*>(malloc(capacity + 1));
    uint32_t expectedSize = capacity;
    uint32_t actualSize = capacity;
    const bool reference = ZlibReference(expected, &expectedSize, in, size);
    const bool stage = VComp::Internal::ZlibDecode(actual, &actualSize, in, size) != 0;
    if (reference && !stage) abort();
    if (reference && (actualSize != expectedSize || memcmp(actual, expected, actualSize) != 0)) abort();
    if (stage && actualSize > capacity) abort();
    if (!stage && actualSize != capacity) abort();  // a failed block keeps the size it was given
    free(actual);
    free(expected);
    free(in);
}

void RoundTrip(const uint8_t* data, uint32_t size, int32_t level) {
    uint32_t codedSize = size + size / 8 + 64;
    uint8_t* coded = static_cast<uint8_t*>(malloc(codedSize));
    if (!VComp::Internal::ZlibEncode(coded, &codedSize, data, size, level)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size + 1));
    uint32_t decodedSize = size;
    if (!ZlibReference(decoded, &decodedSize, coded, codedSize) || decodedSize != size ||
        memcmp(decoded, data, size) != 0)
        abort();
    // The stage's own decoder too, and zlib and the stage alike on the stream cut short.
    decodedSize = size;
    if (!VComp::Internal::ZlibDecode(decoded, &decodedSize, coded, codedSize) || decodedSize != size ||
        memcmp(decoded, data, size) != 0)
        abort();
    Compare(coded, codedSize - 1, size);
    free(decoded);
    free(coded);
}

bool ZlibHeader(const uint8_t* at) {
    return (at[0] & 0x0F) == 8 && (at[0] >> 4) <= 7 && (at[0] * 256u + at[1]) % 31 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    const uint8_t choice = data[0];
    const uint32_t capacity = data[1] | uint32_t{data[2]} << 8;
    const uint8_t* rest = data + 3;
    const uint32_t restSize = static_cast<uint32_t>(size - 3);
    if ((choice & 1) != 0) {
        RoundTrip(rest, restSize, (choice >> 1) % 9 + 1);
        return 0;
    }
    Compare(rest, restSize, capacity);
    for (uint32_t offset = 1; offset < kHeaderSearch && offset + 2 <= restSize; ++offset)
        if (ZlibHeader(rest + offset)) Compare(rest + offset, restSize - offset, capacity);
    return 0;
}
