// The dispatcher's stages that wrap the libraries and the implode codec, and its work
// buffer. Every stage has the codecs' shape: (output, output size in/out, input, input
// size) -> 1 on success, 0 on failure; output and input must not overlap.
#pragma once
#include <cstdint>

namespace VComp::Internal {

// Decoders. They set no last error: the dispatcher's caller reports a failed block itself.
int ZlibDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);
int Bzip2Decode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);
int ExplodeDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

// Coders; 0 when the output does not fit the capacity.
int ZlibEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, int32_t level);
int Bzip2Encode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

// Frees the decompressor and compressor that the zlib stage keeps between calls; one that a
// call holds is freed when that call is done with it.
void ReleaseZlibCoders();

// The tag of the dispatcher's allocations.
inline constexpr const char* kTag = "VComp";

// The work buffer for intermediate stages: the process's shared buffer when it is free,
// else a private block for this call alone. Release takes back what Acquire handed out.
struct WorkBuffer {
    uint8_t* data;
    bool isPrivate;
};
WorkBuffer AcquireWorkBuffer(uint32_t size);
void ReleaseWorkBuffer(const WorkBuffer& buffer);

}  // namespace VComp::Internal
