// The cryptographic service of the weak signature: a committed message and its signature by
// the development key (fixtures/make-weak-signature.sh) verify with the key's blob, damaged
// ones do not, with the same codes on every target.
#include "vexil/os/crypto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexil/os/errors.h"

namespace {

// The container name that SetUp, TearDown and the reacquire test share. Acquire and release must
// be given the same name, because a release deletes the container by it.
constexpr const char* kContainer = "VexilOsCryptTest";

// Reads in binary mode so that no line end is translated, since one changed byte would change the
// digest. A file that cannot be opened gives an empty string, which the size checks in SetUp turn
// into a failure.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own loaded service, an acquired context and fresh copies of the fixture
// bytes. Tests may replace context_, as long as it holds either a live context or 0 when TearDown
// runs.
class OsCrypt : public testing::Test {
  protected:
    void SetUp() override {
        blob_ = ReadFile(VEXIL_DEV_WEAK_PUBLIC_KEY_PATH);
        message_ = ReadFile(std::string(VEXIL_OS_FIXTURES) + "/weak-message.txt");
        signature_ = ReadFile(std::string(VEXIL_OS_FIXTURES) + "/weak-message.sig");
        bareSignature_ = ReadFile(std::string(VEXIL_OS_FIXTURES) + "/weak-message-bare.sig");
        // 20 bytes of header and key fields plus a 64-byte modulus make 84. A signature is as long
        // as the modulus, hence 64 below. The tests cut and patch at fixed offsets that rely on
        // these sizes.
        ASSERT_EQ(blob_.size(), 84u);
        ASSERT_EQ(signature_.size(), 64u);
        ASSERT_EQ(bareSignature_.size(), 64u);
        ASSERT_FALSE(message_.empty());
        ASSERT_TRUE(VOs::CryptLoad(&service_)) << VOs::GetLastError();
        ASSERT_TRUE(VOs::CryptAcquire(service_, kContainer, &context_)) << std::hex << VOs::GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when no context may have been
        // acquired. The context goes first because releasing it still needs the service.
        if (context_ != 0) VOs::CryptRelease(service_, context_, kContainer);
        VOs::CryptUnload(service_);
    }

    // Imports the blob, hashes data and checks signature against it; false with the last
    // error of the step that failed.
    bool Verify(const std::string& blob, const std::string& data, const std::string& signature) {
        VOs::CryptKey key = 0;
        if (!VOs::CryptImportPublicKey(service_, context_, blob.data(), static_cast<uint32_t>(blob.size()),
                                       &key))
            return false;
        VOs::CryptHash hash = 0;
        // The chain stops at the first step that fails, so the last error is still that step's
        // code.
        bool verified =
            VOs::CryptCreateMd5(service_, context_, &hash) &&
            VOs::CryptHashData(service_, hash, data.data(), static_cast<uint32_t>(data.size())) &&
            VOs::CryptVerify(service_, hash, signature.data(), static_cast<uint32_t>(signature.size()), key);
        // Saved before the clean-up, whose calls could overwrite the last error, and put back
        // afterwards because the callers compare it with an exact code.
        uint32_t error = VOs::GetLastError();
        VOs::CryptDestroyHash(service_, hash);
        VOs::CryptDestroyKey(service_, key);
        VOs::SetLastError(error);
        return verified;
    }

    VOs::CryptService* service_ = nullptr;
    VOs::CryptContext context_ = 0;
    std::string blob_, message_, signature_, bareSignature_;
};

TEST_F(OsCrypt, CommittedSignatureVerifies) {
    EXPECT_TRUE(Verify(blob_, message_, signature_)) << std::hex << VOs::GetLastError();
    // The Windows service also takes a signature of the bare digest, without its DigestInfo.
    EXPECT_TRUE(Verify(blob_, message_, bareSignature_)) << std::hex << VOs::GetLastError();
    // The same digest fed in pieces.
    VOs::CryptKey key = 0;
    ASSERT_TRUE(VOs::CryptImportPublicKey(service_, context_, blob_.data(), 84, &key));
    VOs::CryptHash hash = 0;
    ASSERT_TRUE(VOs::CryptCreateMd5(service_, context_, &hash));
    // Five bytes, then none, then the rest: the empty piece must succeed and leave the digest as
    // it was. The message needs at least five bytes, or the unsigned size() - 5 would wrap.
    ASSERT_TRUE(VOs::CryptHashData(service_, hash, message_.data(), 5));
    ASSERT_TRUE(VOs::CryptHashData(service_, hash, message_.data() + 5, 0));
    ASSERT_TRUE(
        VOs::CryptHashData(service_, hash, message_.data() + 5, static_cast<uint32_t>(message_.size() - 5)));
    EXPECT_TRUE(VOs::CryptVerify(service_, hash, signature_.data(), 64, key));
    // Verifying fixes the digest: it can be checked again, not extended.
    EXPECT_TRUE(VOs::CryptVerify(service_, hash, signature_.data(), 64, key));
    // Cleared so that the code checked below can only come from the refused call.
    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::CryptHashData(service_, hash, "x", 1));
    EXPECT_EQ(VOs::GetLastError(), VOs::kCryptBadHashState);
    VOs::CryptDestroyHash(service_, hash);
    VOs::CryptDestroyKey(service_, key);
}

TEST_F(OsCrypt, DamagedSignaturesDoNotVerify) {
    std::string flipped = signature_;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x01);  // the least significant byte: still below n
    std::string highFlipped = signature_;
    // Changes a byte well inside the signature, so that a comparison of the first bytes alone
    // would not pass the test.
    highFlipped[40] = static_cast<char>(highFlipped[40] ^ 0x80);
    std::string zero(64, '\0');
    // The modulus follows the 20 bytes of header and fields. It is stored lowest byte first, like
    // the signature, so it can serve as one without reordering.
    std::string modulus = blob_.substr(20, 64);
    std::string aboveModulus = modulus;
    // Without a carry, adding one to the lowest byte gives exactly n + 1, the smallest value above
    // the modulus.
    aboveModulus[0] = static_cast<char>(aboveModulus[0] + 1);  // n's lowest byte is below 0xff
    struct Case {
        const char* what;
        std::string data;
        std::string signature;
        uint32_t error;
    };
    // Wrong lengths (63, 65 and 0 bytes) must give the same code as a mismatch; of these cases
    // only a value above the modulus has a code of its own.
    const Case cases[] = {
        {"flipped low byte", message_, flipped, VOs::kCryptBadSignature},
        {"flipped middle byte", message_, highFlipped, VOs::kCryptBadSignature},
        {"one byte short", message_, signature_.substr(0, 63), VOs::kCryptBadSignature},
        {"one byte long", message_, signature_ + '\0', VOs::kCryptBadSignature},
        {"no bytes", message_, std::string(), VOs::kCryptBadSignature},
        {"zero signature", message_, zero, VOs::kCryptBadSignature},
        {"the modulus itself", message_, modulus, VOs::kCryptBadSignature},
        // Above the modulus the service gives up instead of comparing.
        {"above the modulus", message_, aboveModulus, VOs::kCryptFail},
        {"other data", message_ + "!", signature_, VOs::kCryptBadSignature},
        {"no data", std::string(), signature_, VOs::kCryptBadSignature},
        {"bare digest of other data", message_ + "!", bareSignature_, VOs::kCryptBadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VOs::SetLastError(0);
        EXPECT_FALSE(Verify(blob_, c.data, c.signature));
        EXPECT_EQ(VOs::GetLastError(), c.error) << std::hex << VOs::GetLastError();
    }
}

TEST_F(OsCrypt, MalformedBlobsDoNotImport) {
    // Patches one byte in a copy, so each case differs from the valid blob in that byte alone and
    // blob_ stays intact.
    auto with = [&](size_t at, char value) {
        std::string blob = blob_;
        blob[at] = value;
        return blob;
    };
    struct Case {
        const char* what;
        std::string blob;
        uint32_t error;
    };
    // Bytes 0 to 7 are the blob header, 8 to 11 the magic, 12 to 15 the modulus length in bits,
    // lowest byte first. The 64-byte modulus is 512 bits, 0x0200, so 0x04 at offset 13 declares
    // 1024 bits, 0x01 there declares 256, and 0x01 at offset 12 makes 513.
    const Case cases[] = {
        {"header only", blob_.substr(0, 8), VOs::kCryptBadData},
        {"shorter than the header", blob_.substr(0, 7), VOs::kCryptBadData},
        {"modulus cut short", blob_.substr(0, 83), VOs::kCryptBadData},
        {"no key fields", blob_.substr(0, 19), VOs::kCryptBadData},
        {"version 1", with(1, 1), VOs::kCryptBadData},
        {"reserved bytes set", with(2, 1), VOs::kCryptBadData},
        {"unknown blob type", with(0, 5), VOs::kCryptBadType},
        {"wrapped key blob", with(0, 1), VOs::kCryptBadPublicKey},  // it would need an import key
        {"private key blob", with(0, 7), VOs::kCryptBadData},
        {"magic RSA2", with(11, '2'), VOs::kCryptBadData},
        {"declared modulus longer than the blob", with(13, 0x04), VOs::kCryptBadData},
        {"modulus length not in whole bytes", with(12, 0x01), VOs::kCryptBadData},
        {"modulus shorter than the provider takes", with(13, 0x01), VOs::kCryptBadData},
        {"not an RSA algorithm", with(5, 0x66), VOs::kCryptBadAlgId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts nonzero so that the last check proves that a failed import sets the key to 0.
        VOs::CryptKey key = 1;
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::CryptImportPublicKey(service_, context_, c.blob.data(),
                                               static_cast<uint32_t>(c.blob.size()), &key));
        EXPECT_EQ(VOs::GetLastError(), c.error) << std::hex << VOs::GetLastError();
        EXPECT_EQ(key, 0u);
    }
}

TEST_F(OsCrypt, ContainerCanBeAcquiredAndReleasedAgain) {
    // SetUp holds the container; releasing deletes it, and acquiring creates it anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        VOs::CryptRelease(service_, context_, kContainer);
        // If the acquire below fails, the test ends at once, and the 0 keeps TearDown from
        // releasing the old context a second time.
        context_ = 0;
        ASSERT_TRUE(VOs::CryptAcquire(service_, kContainer, &context_)) << std::hex << VOs::GetLastError();
        // A full verification shows that the new context works, since the key is imported and the
        // hash created in it each time.
        EXPECT_TRUE(Verify(blob_, message_, signature_)) << std::hex << VOs::GetLastError();
    }
}

}  // namespace
