// VComp implode codec: the data compression kit's implode format, an LZ77 code with
// fixed Huffman codes for match lengths and distances, and literals either as raw bytes
// (binary mode) or through a fixed code tuned for text (ASCII mode).
//
// Stream: byte 0 the literal mode (0 binary, 1 ASCII), byte 1 the dictionary size as the
// number of low distance bits (4, 5, 6 for 1, 2, 4 KiB), then a bit stream read from the
// lowest bit of each byte up, ending with the end code (a match of length 519).
//
// Explode is the kit's operation: it pulls input through a read function and pushes
// decoded bytes through a write function, with all its state in a caller's work buffer, so
// it allocates nothing. It never reads or writes outside that buffer, whatever the stream
// holds.
#pragma once
#include <cstdint>

namespace VComp {

// Size of the work buffer that Explode needs.
inline constexpr uint32_t kExplodeWorkSize = 12596;

// Results of Explode.
inline constexpr uint32_t kExplodeOk = 0;
inline constexpr uint32_t kExplodeBadDictionary = 1;   // header byte 1 is not 4, 5 or 6
inline constexpr uint32_t kExplodeBadLiteralMode = 2;  // header byte 0 is not 0 or 1
inline constexpr uint32_t kExplodeBadData = 3;         // damaged or truncated stream
inline constexpr uint32_t kExplodeBadArgument = 4;     // a null function or work buffer

// Literal modes of Implode.
inline constexpr uint32_t kImplodeBinary = 0;
inline constexpr uint32_t kImplodeAscii = 1;

// Copies up to size bytes of input into buffer and returns the count; 0 ends the input.
using ExplodeRead = uint32_t (*)(uint8_t* buffer, uint32_t size, void* param);
// Takes size decoded bytes.
using ExplodeWrite = void (*)(const uint8_t* buffer, uint32_t size, void* param);

// Decodes one stream. Returns kExplodeOk once the end code was read and every byte before
// it was handed to write; otherwise one of the codes above (write may have had part of the
// output by then). work: kExplodeWorkSize bytes, any alignment.
uint32_t Explode(ExplodeRead read, ExplodeWrite write, void* work, void* param);

// Explode from one buffer into another: output beyond the capacity (*outSize on entry) is
// dropped, and *outSize is set to the bytes written, also on failure. Returns Explode's
// result.
uint32_t ExplodeBuffer(void* out, uint32_t* outSize, const void* in, uint32_t inSize, void* work);

// Codes in with the given literal mode (kImplodeBinary, kImplodeAscii) and dictionary size
// (1024, 2048 or 4096 bytes), choosing between literals and matches by their coded length.
// 1 on success with *outSize the stream's length; 0 with last error 122 when the stream
// does not fit the capacity, 87 for a bad mode, dictionary size or null pointer. Keeps its
// state on the stack; output and input must not overlap.
int Implode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t literalMode,
            uint32_t dictionarySize);

}  // namespace VComp
