// SHA-1 (FIPS 180): the digest of the strong archive signature. A context is a plain
// structure that the caller owns; Init starts it, Update adds bytes in pieces of any size
// and Final writes the 20-byte digest in the standard output order. On processors with the
// SHA instructions the block function uses them; elsewhere it runs in portable code. Both
// give the same digest.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VSha1 {

inline constexpr uint32_t kDigestSize = 20;
inline constexpr uint32_t kBlockSize = 64;

struct SHA1CONTEXT {
    uint32_t bitsLow;   // the message length in bits, low half
    uint32_t bitsHigh;  // and high half
    uint32_t state[5];  // the chaining values
    uint8_t block[kBlockSize];
};

void Init(SHA1CONTEXT* context);
void Update(SHA1CONTEXT* context, const void* data, size_t length);
// Pads the message and writes the digest. The context must be started again before reuse.
void Final(SHA1CONTEXT* context, uint8_t digest[kDigestSize]);
// Init, one Update and Final.
void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]);

// The block functions, for tests that compare the two paths: each adds count whole 64-byte
// blocks to the chaining values. TransformAccelerated returns false, and changes nothing,
// when the processor lacks the instructions.
void TransformPortable(uint32_t state[5], const uint8_t* blocks, size_t count);
bool TransformAccelerated(uint32_t state[5], const uint8_t* blocks, size_t count);

}  // namespace VSha1
