// VComp: the compression dispatcher. A compressed block starts with a mask byte that names
// the codecs applied to it, one bit each; the rest is the output of the last codec. The
// coder applies the codecs in table order (0x40, 0x80, 0x20, 0x01, 0x02, 0x08, 0x10), the
// decoder undoes them in the reverse order. A block as long as its decoded length is not
// compressed and has no mask byte.
#pragma once
#include <cstdint>

#include "vexil/comp/adpcm.h"

namespace VComp {

// Mask bits, in table order.
inline constexpr uint8_t kMaskAdpcmMono = 0x40;    // ADPCM, 1 channel of 16-bit samples (lossy)
inline constexpr uint8_t kMaskAdpcmStereo = 0x80;  // ADPCM, 2 interleaved channels (lossy)
inline constexpr uint8_t kMaskSparse = 0x20;       // runs of zero bytes
inline constexpr uint8_t kMaskHuffman = 0x01;      // adaptive Huffman
inline constexpr uint8_t kMaskZlib = 0x02;         // deflate stream with zlib header
inline constexpr uint8_t kMaskImplode = 0x08;      // implode format (implode.h)
inline constexpr uint8_t kMaskBzip2 = 0x10;        // bzip2 stream
inline constexpr uint8_t kMaskReserved = 0x04;     // no codec: a block with it is refused

// Decodes the block in[0..inSize) into out. *outSize: on entry the capacity of out, which
// is the expected decoded length; on success the decoded length. out and in may be the
// same buffer or overlap. Returns 1 on success; 0 with last error 87 for a null pointer, an
// in size of 0 or a capacity below it; 0 with the last error left to the failing codec for
// a refused mask or damaged data (out may then hold partial data, *outSize is unchanged).
// Safe on several threads at once.
int Decompress(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

// Frees the work buffer that multi-codec blocks share between calls and the zlib stage's
// coders. Returns 1.
int Destroy();

// Choices of Compress beyond the mask; the defaults suit most data.
struct CompressOptions {
    uint32_t adpcmShift = kAdpcmDefaultShift;  // kAdpcmMinShift to kAdpcmMaxShift
    int32_t huffmanType = -1;                  // 0 to 8; -1 picks one for the data
    int32_t implodeMode = -1;                  // kImplodeBinary or kImplodeAscii; -1 tries both
    uint32_t implodeDictionary = 0;            // 1024, 2048 or 4096; 0 the smallest that spans the data
    int32_t zlibLevel = 9;                     // 1 to 9; 9 codes tightest
};

// Codes in with the codecs of mask, in table order, into a block for Decompress. A codec
// whose output is not shorter than its input is left out (its bit cleared), so is the
// 2-channel ADPCM coder after the 1-channel one (lossy codes of lossy codes), and when the
// coded block would not be shorter than the input, out receives the input as it is, which
// Decompress recognises by its length. *outSize: on entry the capacity of out, at least
// inSize; on success the block's length. Returns 1 on success; 0 with last error 87 for a
// null pointer or mask bit 0x04, 122 for a capacity below inSize. out and in may overlap.
// Safe on several threads at once.
int Compress(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint8_t mask,
             const CompressOptions& options = CompressOptions());

}  // namespace VComp
