// The WAV header walk.
#include "vexil/archive/vfile_wav.h"

#include <cstring>

#include "vexil/os/errors.h"

namespace VFile {
namespace {

constexpr uint32_t kErrorInvalidData = 13;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool Invalid() {
    VOs::SetLastError(kErrorInvalidData);
    return false;
}

// Walks from *offset to the chunk tagged tag; leaves *offset at its contents and its size in
// *size. A chunk whose end would pass 4 GiB ends the walk.
bool FindChunk(WavRead read, void* context, const char* tag, uint32_t* offset, uint32_t* size) {
    for (;;) {
        uint8_t header[8];
        if (!read(context, *offset, header, sizeof header)) return false;
        uint32_t chunkSize = Le32(header + 4);
        if (*offset > UINT32_MAX - 8) return false;
        uint32_t contents = *offset + 8;
        if (memcmp(header, tag, 4) == 0) {
            *offset = contents;
            *size = chunkSize;
            return true;
        }
        if (chunkSize > UINT32_MAX - contents) return false;
        *offset = contents + chunkSize;
    }
}

}  // namespace

bool WalkWavHeader(WavRead read, void* context, WavLayout* out) {
    if (read == nullptr || out == nullptr) {
        VOs::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    uint8_t riff[12];
    if (!read(context, 0, riff, sizeof riff)) return Invalid();
    if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return Invalid();
    uint32_t offset = 12;
    uint32_t size = 0;
    if (!FindChunk(read, context, "fmt ", &offset, &size) || size < 16) return Invalid();
    uint8_t format[16];
    if (!read(context, offset, format, sizeof format)) return Invalid();
    // The format's extra bytes are skipped with the rest of the chunk.
    if (size > UINT32_MAX - offset) return Invalid();
    offset += size;
    uint32_t dataSize = 0;
    if (!FindChunk(read, context, "data", &offset, &dataSize) || dataSize == 0) return Invalid();
    // Positions in the file are 32-bit: data that would end past them cannot be read.
    if (dataSize > UINT32_MAX - offset) return Invalid();
    out->format.formatTag = Le16(format);
    out->format.channels = Le16(format + 2);
    out->format.samplesPerSecond = Le32(format + 4);
    out->format.avgBytesPerSecond = Le32(format + 8);
    out->format.blockAlign = Le16(format + 12);
    out->format.bitsPerSample = Le16(format + 14);
    out->dataOffset = offset;
    out->dataSize = dataSize;
    return true;
}

}  // namespace VFile
