// VComp sparse codec: a run-length code for data with long stretches of zero bytes.
// Block: the decoded length (unsigned 32-bit, big-endian), then runs of 32 to 159 bytes,
// each a control byte c of length (c & 0x7F) + 32: bit 7 set, a literal run whose bytes
// follow; clear, a run of zero bytes.
//
// Decoder and coder share one shape with the other codecs: (output, output size in/out,
// input, input size) -> 1 on success, 0 on failure with the last error set. On entry the
// output size is the capacity in bytes; on success it is the number of bytes produced.
// Output and input must not overlap. Nothing allocates.
#pragma once
#include <cstdint>

namespace VComp {

// Decodes a block. A run longer than what is left of the declared length is cut to it, and
// control bytes after the declared length is reached consume only themselves. Fails
// (VEXIL_ERROR_FILE_CORRUPT, out size unchanged) for input shorter than 5 bytes, a declared
// length above the capacity, a literal run that reaches past the input, or runs that end
// before the declared length; 87 for a null pointer.
int SparseDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

// Codes in as zero runs wherever at least 32 zero bytes follow each other and literal runs
// elsewhere. Input shorter than 32 bytes, or a tail that no 32-byte run can cover, is padded
// out with a run that the decoder cuts at the declared length. Fails with 122 when the
// block does not fit the capacity, 87 for a null pointer.
int SparseEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

}  // namespace VComp
