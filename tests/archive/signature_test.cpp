// VSignature: the held-back stream, the block's layout, signing and verification.
#include "vexil/archive/signature/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "forged_block.h"
#include "signature_key.h"
#include "vexil/archive/signature/bignum.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vfile_archives.h"

namespace {

using namespace signature_test;

// The message with a block signed by the test key after it.
std::vector<uint8_t> Signed(const std::vector<uint8_t>& message) {
    // The buffer is enlarged by the 4 marker bytes and the kSize signature bytes before the call,
    // because SignBuffer writes the block behind the message in place. The length goes in as the
    // message size and comes back as the size with the block.
    std::vector<uint8_t> buffer = message;
    buffer.resize(message.size() + kSize + 4);
    uint32_t length = static_cast<uint32_t>(message.size());
    EXPECT_TRUE(VSignature::SignBuffer(buffer.data(), &length, kModulus, kSize, kPrivate, sizeof kPrivate,
                                       kPublic, sizeof kPublic));
    EXPECT_EQ(length, buffer.size());
    return buffer;
}

// Runs one verification through Begin, Update and Finish, feeding the stream in pieces of the
// given size, the last one shorter if need be. Finish gives the verdict and frees the context, so
// the context must not be used after it.
bool VerifyInPieces(const std::vector<uint8_t>& stream, uint32_t piece) {
    VSignature::SIGCONTEXT* context = nullptr;
    EXPECT_TRUE(VSignature::Begin(&context, kSize, sizeof kPublic));
    // The tail is the block itself, marker and signature. Update cannot know which bytes are the
    // last ones, so that many are held back from the digest.
    EXPECT_EQ(VSignature::GetTailSize(context), kSize + 4);
    for (size_t at = 0; at < stream.size(); at += piece) {
        uint32_t length = static_cast<uint32_t>(std::min<size_t>(piece, stream.size() - at));
        VSignature::Update(context, stream.data() + at, length);
    }
    return VSignature::Finish(context, kModulus, kPublic);
}

TEST(VSignature, VerifiesWhateverPiecesTheStreamComesIn) {
    std::vector<uint8_t> stream = Signed(vfile_test::Pattern(1000, 3));
    // Counted after signing, so that the comparison below covers the verifications alone.
    int32_t liveBefore = VMem::LiveBlockCount();
    // Pieces below, at and above the held-back size, and ones that split the block.
    for (uint32_t piece : {1u, 7u, kSize + 3, kSize + 4, kSize + 5, 333u, 5000u}) {
        EXPECT_TRUE(VerifyInPieces(stream, piece)) << "pieces of " << piece;
    }
    EXPECT_EQ(VMem::LiveBlockCount(), liveBefore) << "Finish frees the context";
}

// Undoes the signature with the public key and looks at the plain block: 20 digest bytes, filler
// up to the byte before the last, then the end byte.
TEST(VSignature, BlockOpensToDigestFillerAndEndByte) {
    std::vector<uint8_t> message = vfile_test::Pattern(77, 5);
    std::vector<uint8_t> stream = Signed(message);
    ASSERT_EQ(std::memcmp(stream.data() + message.size(), "NGIS", 4), 0);
    BigData* n = nullptr;
    BigData* e = nullptr;
    BigData* s = nullptr;
    BigNew(&n);
    BigNew(&e);
    BigNew(&s);
    BigFromBytes(n, kModulus, kSize);
    BigFromBytes(e, kPublic, sizeof kPublic);
    // The signature proper starts 4 bytes into the block, behind the marker.
    BigFromBytes(s, stream.data() + message.size() + 4, kSize);
    // Raising the signature to the public exponent modulo n gives back the block that was signed;
    // s serves as both input and result.
    BigPowMod(s, s, e, n);
    uint8_t opened[kSize] = {};
    BigToBytes(s, opened, kSize);
    BigDelete(s);
    BigDelete(e);
    BigDelete(n);
    uint8_t digest[VSha1::kDigestSize];
    VSha1::Digest(message.data(), message.size(), digest);
    EXPECT_EQ(std::memcmp(opened, digest, sizeof digest), 0);
    for (uint32_t i = VSha1::kDigestSize; i < kSize - 1; ++i)
        ASSERT_EQ(opened[i], VSignature::kFillerByte) << i;
    EXPECT_EQ(opened[kSize - 1], VSignature::kEndByte);
}

TEST(VSignature, AnyChangedByteFailsIt) {
    std::vector<uint8_t> stream = Signed(vfile_test::Pattern(300, 9));
    // The offsets cover the start, middle and end of the 300-byte message, the first and last
    // marker bytes (300 and 303), and the first and last signature bytes.
    for (size_t at :
         {size_t{0}, size_t{150}, size_t{299}, size_t{300}, size_t{303}, size_t{304}, stream.size() - 1}) {
        // A fresh copy for each offset keeps the difference to a single bit.
        std::vector<uint8_t> changed = stream;
        changed[at] ^= 0x01;
        EXPECT_FALSE(VSignature::VerifyBuffer(changed.data(), static_cast<uint32_t>(changed.size()), kModulus,
                                              kSize, kPublic, sizeof kPublic))
            << "byte " << at;
    }
    // A stream shorter than the block, one without any block, and the wrong key.
    EXPECT_FALSE(
        VSignature::VerifyBuffer(stream.data() + 300, kSize + 3, kModulus, kSize, kPublic, sizeof kPublic));
    // The message alone, with its block cut off.
    EXPECT_FALSE(VSignature::VerifyBuffer(stream.data(), 300, kModulus, kSize, kPublic, sizeof kPublic));
    // The modulus stays right here and just the public exponent differs from the one used for
    // signing.
    const uint8_t three[4] = {3, 0, 0, 0};
    EXPECT_FALSE(VSignature::VerifyBuffer(stream.data(), static_cast<uint32_t>(stream.size()), kModulus,
                                          kSize, three, sizeof three));
}

// A block with the right digest and a changed filler or end byte is a forgery: the check
// compares the whole block, never the digest alone.
TEST(VSignature, RefusesTheRightDigestWithAChangedFillerOrEndByte) {
    const std::vector<uint8_t> message = vfile_test::Pattern(500, 2);
    // An entry equal to kUnchanged has to verify. It shows that a refusal comes from the altered
    // byte and not from a badly built block.
    for (uint32_t at : kForgedAt) {
        std::vector<uint8_t> stream = message;
        const std::vector<uint8_t> block = ForgedBlock(message, at);
        stream.insert(stream.end(), block.begin(), block.end());
        EXPECT_EQ(VSignature::VerifyBuffer(stream.data(), static_cast<uint32_t>(stream.size()), kModulus,
                                           kSize, kPublic, sizeof kPublic),
                  at == kUnchanged)
            << "block byte " << at;
    }
}

// The length passed in already includes a block. SignBuffer must find it and sign the 200 bytes
// before it; taking the old block as part of the message would change the digest and write a
// second block past the end of the buffer.
TEST(VSignature, SigningReplacesAnExistingBlock) {
    std::vector<uint8_t> message = vfile_test::Pattern(200, 1);
    std::vector<uint8_t> stream = Signed(message);
    std::vector<uint8_t> again = stream;
    uint32_t length = static_cast<uint32_t>(again.size());
    ASSERT_TRUE(VSignature::SignBuffer(again.data(), &length, kModulus, kSize, kPrivate, sizeof kPrivate,
                                       kPublic, sizeof kPublic));
    EXPECT_EQ(length, stream.size());
    EXPECT_EQ(again, stream);  // RSA signatures of one digest are the same
}

TEST(VSignature, MismatchedKeysWriteNothing) {
    std::vector<uint8_t> buffer = vfile_test::Pattern(100, 2);
    // The room behind the message is filled with 0xEE, so a block written despite the failure
    // would show in the comparison with the copy.
    buffer.resize(100 + kSize + 4, 0xEE);
    const std::vector<uint8_t> before = buffer;
    uint32_t length = 100;
    const uint8_t three[4] = {3, 0, 0, 0};
    EXPECT_FALSE(VSignature::SignBuffer(buffer.data(), &length, kModulus, kSize, kPrivate, sizeof kPrivate,
                                        three, sizeof three));
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(buffer, before);
}

TEST(VSignature, RefusesUnusableSizes) {
    // Starts as a non-null value that points to nothing, which proves that a failing Begin sets
    // the pointer to null itself.
    VSignature::SIGCONTEXT* context = reinterpret_cast<VSignature::SIGCONTEXT*>(1);
    EXPECT_FALSE(VSignature::Begin(&context, 20, 4));  // no room for the digest and the end byte
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(context, nullptr);
    // A public exponent of zero bytes is refused as well.
    EXPECT_FALSE(VSignature::Begin(&context, 64, 0));
    // The smallest size that works: 20 digest bytes and the end byte, with no filler between them.
    EXPECT_TRUE(VSignature::Begin(&context, 21, 1));
    // Finish is still due after a successful Begin, even with no data, because it releases the
    // context. Nothing was fed, so there is no block to check.
    EXPECT_FALSE(VSignature::Finish(context, kModulus, kPublic));  // an empty stream
}

}  // namespace
