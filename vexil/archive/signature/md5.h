// MD5 (RFC 1321): the digest of the weak archive signature and of GetBufferMD5. A context is
// a plain structure that the caller owns; Init starts it, Update adds bytes in pieces of any
// size and Final writes the 16-byte digest in the standard output order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VMd5 {

inline constexpr uint32_t kDigestSize = 16;
inline constexpr uint32_t kBlockSize = 64;

struct MD5CONTEXT {
    uint32_t bitsLow;   // the message length in bits, low half
    uint32_t bitsHigh;  // and high half
    uint32_t state[4];  // the chaining values
    uint8_t block[kBlockSize];
};

void Init(MD5CONTEXT* context);
void Update(MD5CONTEXT* context, const void* data, size_t length);
// Pads the message and writes the digest. The context must be started again before reuse.
void Final(MD5CONTEXT* context, uint8_t digest[kDigestSize]);
// Init, one Update and Final.
void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]);

}  // namespace VMd5
