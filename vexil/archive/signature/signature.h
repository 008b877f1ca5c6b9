// VSignature: the strong archive signature. The signed stream is the archive's bytes and
// the archive tag; a block of k + 4 bytes ends the stream: "NGIS" and an RSA signature s of
// k bytes, least significant byte first. The signature is valid when s^e mod n, written as
// k little-endian bytes, equals the expected block: the SHA-1 digest of the stream, filler
// bytes and an end byte as the most significant byte.
#pragma once
#include <cstdint>

#include "vexil/archive/signature/sha1.h"

namespace VSignature {

// The strong key of this build: a 256-byte modulus and a 4-byte exponent, both least
// significant byte first (chosen at configure time, VEXIL_STRONG_PUBLIC_KEY).
inline constexpr uint32_t kStrongModulusSize = 256;
inline constexpr uint32_t kStrongExponentSize = 4;
extern const uint8_t* const kBuiltinModulus;
extern const uint8_t* const kBuiltinExponent;

// The fixed values of the signed stream and the expected block.
inline constexpr uint8_t kArchiveTag[7] = {'V', 'X', 'S', 'I', 'G', 'N', '1'};
inline constexpr uint32_t kArchiveTagSize = 7;
inline constexpr uint8_t kBlockMagic[4] = {'N', 'G', 'I', 'S'};
inline constexpr uint8_t kFillerByte = 0x5C;
inline constexpr uint8_t kEndByte = 0x1E;

struct SIGCONTEXT {
    uint32_t signatureSize;  // k
    uint32_t exponentLength;
    uint32_t held;      // held-back bytes
    uint32_t capacity;  // k + 4
    uint8_t* holdBack;  // capacity bytes
    VSha1::SHA1CONTEXT sha1;
};

// Creates a context (from the memory manager, hold-back buffer zero-filled) and starts
// SHA-1. k must be at least 21 (the digest and the end byte).
bool Begin(SIGCONTEXT** out, uint32_t signatureSize, uint32_t exponentLength);
// Adds bytes to the stream; the last k + 4 bytes of the stream stay out of the digest.
void Update(SIGCONTEXT* context, const void* data, uint32_t length);
// k + 4: the size of the block that ends the stream.
uint32_t GetTailSize(const SIGCONTEXT* context);
// Whether the stream ended with a valid block for the key (n of k bytes, e of the exponent
// length given to Begin). Destroys the context in every case.
bool Finish(SIGCONTEXT* context, const uint8_t* modulus, const uint8_t* exponent);
// Begin, one Update with the whole buffer, Finish.
bool VerifyBuffer(const void* buffer, uint32_t length, const uint8_t* modulus, uint32_t signatureSize,
                  const uint8_t* exponent, uint32_t exponentLength);
// Signs the bytes of buffer before the signing point and writes the block there: the
// signing point is an existing block at the end (length >= k + 4 and "NGIS" at
// length - k - 4), which is replaced, else the end. The buffer must have room for the block
// after the signing point. The new signature is checked with the public exponent first; on
// any failure nothing is written. On success *length becomes the signing point + k + 4.
bool SignBuffer(uint8_t* buffer, uint32_t* length, const uint8_t* modulus, uint32_t signatureSize,
                const uint8_t* privateExponent, uint32_t privateLength, const uint8_t* publicExponent,
                uint32_t publicLength);
// SignBuffer's work for a stream that the caller hashed in pieces: sha1 holds the signed
// bytes (it is finished here), and block receives "NGIS" and the k-byte signature (k + 4
// bytes). Checked with the public exponent first; on any failure nothing is written.
bool SignDigest(VSha1::SHA1CONTEXT* sha1, uint8_t* block, const uint8_t* modulus, uint32_t signatureSize,
                const uint8_t* privateExponent, uint32_t privateLength, const uint8_t* publicExponent,
                uint32_t publicLength);

}  // namespace VSignature
