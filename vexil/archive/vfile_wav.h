// The header walk of a WAV file: where its samples lie and in which format. A pure function
// over a read callback, so that it reads a stored file, a loose file or a test's bytes alike.
#pragma once
#include <cstdint>

#include "vexil/os/sound.h"

namespace VFile {

struct WavLayout {
    VOs::WaveFormat format;
    uint32_t dataOffset;  // of the "data" chunk's contents, in the file
    uint32_t dataSize;
};

// Reads size bytes at offset of the file into buffer; false when fewer came.
using WavRead = bool (*)(void* context, uint32_t offset, void* buffer, uint32_t size);

// Reads "RIFF", a size and "WAVE" at offset 0, then walks the chunks (a 4-byte tag and a
// 32-bit size, then the contents) to a "fmt " chunk of at least 16 bytes, whose first 16 are
// the format, and on from there to a "data" chunk. False with 13 (invalid data) when any of
// them is missing or cut short, when the "data" chunk is empty (there is nothing to play), or
// when a chunk would end past 4 GiB.
bool WalkWavHeader(WavRead read, void* context, WavLayout* out);

}  // namespace VFile
