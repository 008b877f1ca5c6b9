// VComp ADPCM codec: a lossy adaptive differential code for signed 16-bit little-endian
// PCM samples, one code byte per sample, for one channel or two interleaved channels
// (channel 0 first).
//
// Block: byte 0 reserved (0), byte 1 the shift, then the first sample of each channel
// (16-bit little-endian), then one code byte per step. The shift is both the precision of
// the block (the smallest difference is the step size shifted right by it) and the number
// of magnitude bits that the coder uses, so shifts 3, 4 and 5 give the byte codes that
// Huffman types 6, 7 and 8 expect.
//
// Decoders and coder share one shape with the other codecs: (output, output size in/out,
// input, input size) -> 1 on success, 0 on failure with the last error set. On entry the
// output size is the capacity in bytes; on success it is the number of bytes produced.
// Output and input must not overlap. Nothing allocates.
#pragma once
#include <cstdint>

namespace VComp {

inline constexpr uint32_t kAdpcmMinShift = 1;
inline constexpr uint32_t kAdpcmMaxShift = 6;
inline constexpr uint32_t kAdpcmDefaultShift = 4;

// Decode a block of one (two) channel(s). Output is cut at the last whole sample that
// fits the capacity; input that ends early, even inside the header, ends the samples.
// Always 1 except for a null pointer (87).
int AdpcmDecodeMono(void* out, uint32_t* outSize, const void* in, uint32_t inSize);
int AdpcmDecodeStereo(void* out, uint32_t* outSize, const void* in, uint32_t inSize);
// Either of the two by channel count (1 or 2; 87 otherwise).
int AdpcmDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t channels);

// Codes inSize bytes of samples (an even count; with two channels interleaved, and the last
// sample may belong to channel 0 alone) with the given shift (kAdpcmMinShift to
// kAdpcmMaxShift). The decoder with a capacity of inSize gives inSize bytes of samples close
// to the input. The block holds the header and one code byte for each further sample, and
// a step-change code before a sample that jumps further than the current step can follow.
// Fails with 122 when that does not fit the capacity, 87 for an odd size, a bad channel
// count or shift, or a null pointer.
int AdpcmEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t channels,
                uint32_t shift);

}  // namespace VComp
