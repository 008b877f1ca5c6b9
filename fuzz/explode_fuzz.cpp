// Explode on arbitrary streams, fed through the kit's callbacks in chunks of every size,
// and Implode followed by Explode on arbitrary data.
//
// Input: byte 0 chooses the test (bit 7), the read chunk size or the literal mode and
// dictionary; byte 1 the output capacity in units of 64 bytes; the rest is the stream or
// the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexil/comp/implode.h"

namespace {

struct Io {
    const uint8_t* in;
    uint32_t inSize;
    uint32_t inPos;
    uint32_t chunk;
    uint8_t* out;
    uint32_t capacity;
    uint32_t outPos;
};

uint32_t Read(uint8_t* buffer, uint32_t size, void* param) {
    Io* io = static_cast<Io*>(param);
    uint32_t count = io->inSize - io->inPos;
    if (count > size) count = size;
    if (count > io->chunk) count = io->chunk;
    memcpy(buffer, io->in + io->inPos, count);
    io->inPos += count;
    return count;
}

void Write(const uint8_t* buffer, uint32_t size, void* param) {
    Io* io = static_cast<Io*>(param);
    if (size > io->capacity - io->outPos) size = io->capacity - io->outPos;
    memcpy(io->out + io->outPos, buffer, size);
    io->outPos += size;
}

void Decode(const uint8_t* stream, uint32_t size, uint32_t chunk, uint32_t capacity) {
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    void* work = malloc(VComp::kExplodeWorkSize);
    memcpy(in, stream, size);
    Io io{in, size, 0, chunk, out, capacity, 0};
    const uint32_t result = VComp::Explode(Read, Write, work, &io);
    if (result > VComp::kExplodeBadData) abort();
    free(work);
    free(out);
    free(in);
}

void RoundTrip(const uint8_t* data, uint32_t size, uint8_t choice) {
    const uint32_t mode = choice & 1;
    const uint32_t dictionary = 1024u << ((choice >> 1) % 3);
    const uint32_t capacity = size * 2 + 16;
    uint8_t* coded = static_cast<uint8_t*>(malloc(capacity));
    uint32_t codedSize = capacity;
    if (!VComp::Implode(coded, &codedSize, data, size, mode, dictionary)) abort();
    uint8_t* decoded = static_cast<uint8_t*>(malloc(size + 1));
    uint32_t decodedSize = size + 1;
    void* work = malloc(VComp::kExplodeWorkSize);
    if (VComp::ExplodeBuffer(decoded, &decodedSize, coded, codedSize, work) != VComp::kExplodeOk) abort();
    if (decodedSize != size || memcmp(decoded, data, size) != 0) abort();
    free(work);
    free(decoded);
    free(coded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const uint8_t choice = data[0];
    const uint32_t capacity = (data[1] + 1u) * 64;
    const uint8_t* rest = data + 2;
    const uint32_t restSize = static_cast<uint32_t>(size - 2);
    if ((choice & 0x80) == 0)
        Decode(rest, restSize, (choice & 0x7F) == 0 ? 0xFFFFFFFFu : choice & 0x7Fu, capacity);
    else
        RoundTrip(rest, restSize, choice);
    return 0;
}
