// VComp Huffman codec: an adaptive Huffman code over the 256 byte values plus an end
// symbol and an escape. The stream's first byte, the type, picks one of nine tables of
// initial weights: type 0 adapts to every symbol, types 1 to 8 keep their tree and change
// it only when an escape brings in a byte value that the table left out.
//
// Decoder and coder share one shape with the other codecs: (output, output size in/out,
// input, input size) -> 1 on success, 0 on failure with the last error set. On entry the
// output size is the capacity of the output; on success it is the number of bytes produced.
// Output and input must not overlap. Neither function allocates; both keep their state
// on the stack, so calls on several threads share nothing.
#pragma once
#include <cstdint>

namespace VComp {

// Type bytes 0 to 8 select a table; the coder suggests one for given data.
inline constexpr uint32_t kHuffmanTypeCount = 9;
inline constexpr uint8_t kHuffmanAdaptive = 0;  // every decoded symbol raises its weight
inline constexpr uint8_t kHuffmanBinary = 1;
inline constexpr uint8_t kHuffmanText = 2;
inline constexpr uint8_t kHuffmanMostlyZero = 3;
inline constexpr uint8_t kHuffmanSmall16 = 4;  // byte values 0 to 15 dominate
inline constexpr uint8_t kHuffmanSmall64 = 5;  // byte values 0 to 63 dominate
// The byte codes of the ADPCM coder with 3, 4 and 5 magnitude bits (shift 3, 4, 5).
inline constexpr uint8_t kHuffmanAdpcm3 = 6;
inline constexpr uint8_t kHuffmanAdpcm4 = 7;
inline constexpr uint8_t kHuffmanAdpcm5 = 8;

// Decodes until the end symbol, until capacity bytes are written, or until the input runs
// out, whichever comes first; it never reads outside the input. Capacity 0 produces nothing.
// Damaged data gives wrong or short output, not failure; an escape that names a value
// already in the tree gives that value and leaves the tree as it is. Fails
// (VEXIL_ERROR_FILE_CORRUPT) for a type byte above 8, and should the tree ever turn out
// malformed (the guards of its bounded loops); 87 for a null pointer.
int HuffmanDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

// Codes in with the tables of type (0 to 8) and ends the stream with the end symbol, so
// that HuffmanDecode with a capacity of at least inSize gives in back. Fails with 122
// (nothing usable in out) when the coded stream does not fit the capacity, 87 for a type
// above 8 or a null pointer.
int HuffmanEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint8_t type);

// The type whose code is likely the shortest for in: an estimate from the byte counts over
// each type's initial tree (exact for types 1 to 8 without escapes), no trial coding.
uint8_t HuffmanPickType(const void* in, uint32_t inSize);

}  // namespace VComp
