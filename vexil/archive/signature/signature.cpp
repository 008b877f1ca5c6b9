// The strong signature: the stream's digest with the last k + 4 bytes held back, and the
// RSA check of the block that ends it.
#include "vexil/archive/signature/signature.h"

#include <cstring>

#include "vexil/archive/signature/bignum.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

// The key file of this build, embedded at configure time: modulus, then exponent.
extern const unsigned char VexilStrongPublicKey[];

namespace VSignature {

// The extern declarations in the header give these two pointers external linkage; a plain
// namespace-scope const would be local to this file. They point into the embedded array and copy
// nothing: the modulus is bytes 0 to 255, the exponent bytes 256 to 259.
const uint8_t* const kBuiltinModulus = VexilStrongPublicKey;
const uint8_t* const kBuiltinExponent = VexilStrongPublicKey + kStrongModulusSize;

namespace {

// The digest and the end byte need 21 bytes; the upper bound keeps k + 4 and the numbers
// far from overflowing (65,536-bit keys).
constexpr uint32_t kMinSignatureSize = VSha1::kDigestSize + 1;
constexpr uint32_t kMaxSignatureSize = 8192;
// In bytes. SignDigest applies this bound to the private and the public exponent alike.
constexpr uint32_t kMaxExponentSize = 8192;

// The block a valid signature opens to: the digest, filler, and the end byte on top.
void ExpectedBlock(VSha1::SHA1CONTEXT* sha1, uint8_t* block, uint32_t size) {
    // The order matters, as each step overwrites part of the one before. With k = 256 the digest
    // ends up in bytes 0 to 19, filler in 20 to 254 and the end byte in 255; with the smallest k,
    // 21, no filler is left. Final closes the SHA-1 context, so this can run only once per hashed
    // stream.
    std::memset(block, kFillerByte, size);
    block[size - 1] = kEndByte;
    VSha1::Final(sha1, block);
}

// base^exponent mod modulus, as size little-endian bytes zero-filled at the top.
void PowerBytes(const uint8_t* base, const uint8_t* modulus, uint32_t size, const uint8_t* exponent,
                uint32_t exponentLength, uint8_t* out) {
    BigData* n = nullptr;
    BigData* e = nullptr;
    BigData* s = nullptr;
    BigData* m = nullptr;
    BigNew(&n);
    BigNew(&e);
    BigNew(&s);
    BigNew(&m);
    // The byte strings are read least significant byte first, so the first digest byte of an
    // expected block is the lowest byte of the number.
    BigFromBytes(n, modulus, size);
    BigFromBytes(e, exponent, exponentLength);
    BigFromBytes(s, base, size);
    BigPowMod(m, s, e, n);
    // The result may need fewer than size bytes. If 254 of 256 are written, bytes 254 and 255 are
    // cleared here; the callers compare all size bytes and their buffers are not zero-filled.
    uint32_t written = 0;
    BigToBytes(m, out, size, &written);
    std::memset(out + written, 0, size - written);
    BigDelete(m);
    BigDelete(s);
    BigDelete(e);
    BigDelete(n);
}

// The hold-back buffer goes first because its pointer lives in the context.
void Destroy(SIGCONTEXT* context) {
    VMem::Free(context->holdBack, "VSignature", __LINE__);
    VMem::Free(context, "VSignature", __LINE__);
}

}  // namespace

bool Begin(SIGCONTEXT** out, uint32_t signatureSize, uint32_t exponentLength) {
    if (out == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    *out = nullptr;
    // *out is already null here, so a refused call leaves the caller no stale context.
    if (signatureSize < kMinSignatureSize || signatureSize > kMaxSignatureSize || exponentLength == 0 ||
        exponentLength > kMaxExponentSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    auto* context = static_cast<SIGCONTEXT*>(
        VMem::Alloc(sizeof(SIGCONTEXT), "SIGCONTEXT", VMem::kLineTypeName, VMem::kZeroFill));
    context->signatureSize = signatureSize;
    context->exponentLength = exponentLength;
    context->held = 0;
    // Room for exactly the closing block, 260 bytes for k = 256.
    context->capacity = signatureSize + 4;
    context->holdBack =
        static_cast<uint8_t*>(VMem::Alloc(context->capacity, "VSignature", __LINE__, VMem::kZeroFill));
    VSha1::Init(&context->sha1);
    *out = context;
    return true;
}

// Between calls holdBack has the latest bytes of the stream in order, up to capacity of them, and
// the digest has all the bytes before those. A byte is hashed only once capacity newer bytes have
// followed it, so the pieces may be cut anywhere, even inside the closing block.
void Update(SIGCONTEXT* context, const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t capacity = context->capacity;
    // The new piece alone fills the buffer, so all held bytes are older than the tail and are
    // hashed first. With capacity 260, 100 bytes held and 1000 new ones, the digest takes the 100,
    // then 740 of the new, and the last 260 are kept.
    if (length >= capacity) {
        VSha1::Update(&context->sha1, context->holdBack, context->held);
        VSha1::Update(&context->sha1, bytes, length - capacity);
        std::memcpy(context->holdBack, bytes + (length - capacity), capacity);
        context->held = capacity;
        return;
    }
    // held + length < 2 * capacity, far below 2^32.
    if (context->held + length > capacity) {
        // With capacity 260, 200 held and 100 new, over is 40: the oldest 40 bytes are hashed, 160
        // move to the front and the new 100 fill the buffer. Since length is below capacity, over
        // stays below held. The ranges can overlap, hence memmove.
        const uint32_t over = context->held + length - capacity;
        VSha1::Update(&context->sha1, context->holdBack, over);
        std::memmove(context->holdBack, context->holdBack + over, context->held - over);
        context->held -= over;
    }
    std::memcpy(context->holdBack + context->held, bytes, length);
    context->held += length;
}

uint32_t GetTailSize(const SIGCONTEXT* context) {
    return context->capacity;
}

bool Finish(SIGCONTEXT* context, const uint8_t* modulus, const uint8_t* exponent) {
    if (context == nullptr) return false;
    const uint32_t size = context->signatureSize;
    // The count is tested before the magic: a stream shorter than k + 4 bytes has not filled the
    // buffer and cannot end with a block.
    bool valid = modulus != nullptr && exponent != nullptr && context->held == context->capacity &&
                 std::memcmp(context->holdBack, kBlockMagic, sizeof kBlockMagic) == 0;
    if (valid) {
        // One allocation holds both blocks, expected in the first half and opened in the second,
        // so the one Free below releases both.
        auto* expected = static_cast<uint8_t*>(VMem::Alloc(2 * size, "VSignature", __LINE__));
        uint8_t* opened = expected + size;
        ExpectedBlock(&context->sha1, expected, size);
        PowerBytes(context->holdBack + sizeof kBlockMagic, modulus, size, exponent, context->exponentLength,
                   opened);
        // All k bytes must match, the filler and the end byte as well as the digest.
        valid = std::memcmp(expected, opened, size) == 0;
        VMem::Free(expected, "VSignature", __LINE__);
    }
    // Reached for a refused block too, so the caller must not use the context again whatever the
    // result. An invalid signature sets no error of its own here.
    Destroy(context);
    return valid;
}

bool VerifyBuffer(const void* buffer, uint32_t length, const uint8_t* modulus, uint32_t signatureSize,
                  const uint8_t* exponent, uint32_t exponentLength) {
    if (buffer == nullptr && length != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    SIGCONTEXT* context = nullptr;
    // Begin checks only the sizes. A null modulus or exponent gets through to Finish, which
    // returns false and still frees the context.
    if (!Begin(&context, signatureSize, exponentLength)) return false;
    Update(context, buffer, length);
    return Finish(context, modulus, exponent);
}

bool SignDigest(VSha1::SHA1CONTEXT* sha1, uint8_t* block, const uint8_t* modulus, uint32_t signatureSize,
                const uint8_t* privateExponent, uint32_t privateLength, const uint8_t* publicExponent,
                uint32_t publicLength) {
    // These checks come before the SHA-1 context is touched. Past them it is finished even when
    // signing fails, and needs a new Init before reuse.
    if (sha1 == nullptr || block == nullptr || modulus == nullptr || privateExponent == nullptr ||
        publicExponent == nullptr || signatureSize < kMinSignatureSize || signatureSize > kMaxSignatureSize ||
        privateLength == 0 || privateLength > kMaxExponentSize || publicLength == 0 ||
        publicLength > kMaxExponentSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    // Three blocks of k bytes in one allocation: with k = 256, expected at 0, signature at 256 and
    // opened at 512.
    auto* work = static_cast<uint8_t*>(VMem::Alloc(3 * signatureSize, "VSignature", __LINE__));
    uint8_t* expected = work;
    uint8_t* signature = work + signatureSize;
    uint8_t* opened = signature + signatureSize;
    ExpectedBlock(sha1, expected, signatureSize);
    PowerBytes(expected, modulus, signatureSize, privateExponent, privateLength, signature);
    // Raising the signature to the public exponent must give back the expected block, the same
    // test that Finish makes. A power is less than the modulus, so a block that is not cannot come
    // back equal.
    PowerBytes(signature, modulus, signatureSize, publicExponent, publicLength, opened);
    const bool matches = std::memcmp(expected, opened, signatureSize) == 0;
    if (matches) {
        std::memcpy(block, kBlockMagic, sizeof kBlockMagic);
        std::memcpy(block + sizeof kBlockMagic, signature, signatureSize);
    } else {
        // The keys do not belong together, or the block is not below the modulus.
        VErr::SetLastError(VOs::kErrorInvalidParameter);
    }
    VMem::Free(work, "VSignature", __LINE__);
    return matches;
}

bool SignBuffer(uint8_t* buffer, uint32_t* length, const uint8_t* modulus, uint32_t signatureSize,
                const uint8_t* privateExponent, uint32_t privateLength, const uint8_t* publicExponent,
                uint32_t publicLength) {
    // Only what is used before SignDigest is checked here; SignDigest checks the key pointers and
    // exponent lengths.
    if (buffer == nullptr || length == nullptr || signatureSize < kMinSignatureSize ||
        signatureSize > kMaxSignatureSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    const uint32_t blockSize = signatureSize + 4;
    uint32_t point = *length;
    // The length test keeps the magic's address inside the buffer. With k = 256 and length 1000, a
    // magic at 740 makes 740 the signing point and the length stays 1000; without it the point is
    // 1000 and the length becomes 1260. The magic alone decides; the old signature is not
    // verified.
    if (point >= blockSize && std::memcmp(buffer + point - blockSize, kBlockMagic, sizeof kBlockMagic) == 0) {
        point -= blockSize;
    }
    // The new length, point + blockSize, must fit in 32 bits.
    if (point > 0xFFFFFFFFu - blockSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    VSha1::SHA1CONTEXT sha1;
    VSha1::Init(&sha1);
    VSha1::Update(&sha1, buffer, point);
    // The block is made aside: on failure the buffer keeps what it held.
    auto* block = static_cast<uint8_t*>(VMem::Alloc(blockSize, "VSignature", __LINE__));
    const bool signed_ = SignDigest(&sha1, block, modulus, signatureSize, privateExponent, privateLength,
                                    publicExponent, publicLength);
    if (signed_) {
        std::memcpy(buffer + point, block, blockSize);
        *length = point + blockSize;
    }
    VMem::Free(block, "VSignature", __LINE__);
    return signed_;
}

}  // namespace VSignature
