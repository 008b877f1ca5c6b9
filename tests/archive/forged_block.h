// A strong block made by hand with the tests' private key: "NGIS" and the RSA signature of
// the expected block of a stream (its SHA-1 digest, the filler bytes, the end byte), with one
// byte of that block changed first. Such a block carries the right digest, so only a
// verifier that checks the whole block refuses it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "signature_key.h"
#include "vexil/archive/signature/bignum.h"
#include "vexil/archive/signature/sha1.h"
#include "vexil/archive/signature/signature.h"

namespace signature_test {

inline constexpr uint32_t kUnchanged = 0xFFFFFFFF;

inline std::vector<uint8_t> ForgedBlock(const std::vector<uint8_t>& stream, uint32_t changedAt) {
    uint8_t block[kSize];
    VSha1::Digest(stream.data(), stream.size(), block);
    std::memset(block + VSha1::kDigestSize, VSignature::kFillerByte, kSize - VSha1::kDigestSize - 1);
    block[kSize - 1] = VSignature::kEndByte;
    if (changedAt < kSize) block[changedAt] ^= 0x01;
    BigData* n = nullptr;
    BigData* d = nullptr;
    BigData* s = nullptr;
    BigNew(&n);
    BigNew(&d);
    BigNew(&s);
    BigFromBytes(n, kModulus, kSize);
    BigFromBytes(d, kPrivate, sizeof kPrivate);
    BigFromBytes(s, block, kSize);
    BigPowMod(s, s, d, n);
    std::vector<uint8_t> out(VSignature::kBlockMagic, VSignature::kBlockMagic + 4);
    out.resize(4 + kSize);
    BigToBytes(s, out.data() + 4, kSize);
    BigDelete(s);
    BigDelete(d);
    BigDelete(n);
    return out;
}

// The bytes of the block that the cases change: the first and the last filler byte and the
// end byte; kUnchanged makes the block that every verifier must accept.
inline constexpr uint32_t kForgedAt[] = {kUnchanged, VSha1::kDigestSize, kSize - 2, kSize - 1};

}  // namespace signature_test
