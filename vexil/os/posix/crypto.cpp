// The cryptographic service on POSIX: the operations of the weak signature over libcrypto,
// with the public-key blob, the byte order and the result codes of the Windows service.
// A key container keeps nothing here, so a context is only an object to hand out.
#include "vexil/os/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <initializer_list>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace VOs {

struct CryptService {
    char unused;  // libcrypto needs no loading; the object only stands for the service
};

namespace {

constexpr const char* kTag = "VOs::Crypt";

// Public-key blob: header (type, version, reserved, algorithm), then "RSA1", the modulus
// bit length and the exponent, then the modulus.
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kKeyFieldsSize = 12;
constexpr uint8_t kSimpleBlob = 1;  // a wrapped key: it needs an import key, which is never given
constexpr uint8_t kPublicKeyBlob = 6;
constexpr uint8_t kPrivateKeyBlob = 7;    // these two have layouts of their own, which the
constexpr uint8_t kPlaintextKeyBlob = 8;  // fields of a public key never satisfy
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kAlgRsaSign = 0x2400;
constexpr uint32_t kAlgRsaExchange = 0xA400;
constexpr uint32_t kMagicRsa1 = 0x31415352;  // "RSA1"
// The key lengths that the base provider accepts for RSA.
constexpr uint32_t kMinBits = 384;
constexpr uint32_t kMaxBits = 16384;

struct Context {
    CryptService* service;
};

struct Key {
    EVP_PKEY* key;
    BIGNUM* modulus;
    uint32_t blockLength;  // the modulus bytes of the blob: the only signature length accepted
};

struct Hash {
    EVP_MD_CTX* md;
    bool finished;  // the digest is taken; no more data
    unsigned char digest[16];
};

uint32_t ReadU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// libcrypto's failures carry no code that callers could use; what it queued is dropped so
// that it does not surface in a later, unrelated call.
bool Fail(uint32_t code) {
    ERR_clear_error();
    SetLastError(code);
    return false;
}

// n and e as libcrypto's RSA public key.
EVP_PKEY* MakeRsaKey(const BIGNUM* n, uint32_t exponent) {
    BIGNUM* e = BN_new();
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* context = nullptr;
    EVP_PKEY* key = nullptr;
    if (e != nullptr && builder != nullptr && BN_set_word(e, exponent) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
        (context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(context) == 1) {
        if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(e);
    return key;
}

// Whether signature (most significant byte first, the key's block length) is the key's
// PKCS #1 v1.5 signature of an MD5 digest. The Windows service takes the digest in its
// DigestInfo, the standard form, and also the bare digest; so does this.
bool VerifyDigest(const Key& key, const unsigned char* signature, uint32_t length,
                  const unsigned char* digest) {
    // libcrypto takes exactly the modulus's own byte count; a blob may declare more bytes
    // than its modulus needs, and then the signature's extra top bytes must be zero.
    int modulusBytes = EVP_PKEY_get_size(key.key);
    if (modulusBytes <= 0 || static_cast<uint32_t>(modulusBytes) > length) return false;
    uint32_t skip = length - static_cast<uint32_t>(modulusBytes);
    for (uint32_t i = 0; i < skip; ++i)
        if (signature[i] != 0) return false;
    bool verified = false;
    for (bool withDigestInfo : {true, false}) {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.key, nullptr);
        verified = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
                   EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                   (!withDigestInfo || EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1) &&
                   EVP_PKEY_verify(context, signature + skip, static_cast<size_t>(modulusBytes), digest,
                                   sizeof(Hash::digest)) == 1;
        EVP_PKEY_CTX_free(context);
        if (verified) break;
    }
    return verified;
}

}  // namespace

bool CryptLoad(CryptService** out) {
    if (out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = static_cast<CryptService*>(VMem::Alloc(sizeof(CryptService), kTag, __LINE__, VMem::kZeroFill));
    return true;
}

void CryptUnload(CryptService* service) {
    if (service != nullptr) VMem::Free(service, kTag, __LINE__);
}

bool CryptAcquire(CryptService* service, const char* /*container*/, CryptContext* out) {
    if (service == nullptr || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto* context = static_cast<Context*>(VMem::Alloc(sizeof(Context), kTag, __LINE__, VMem::kZeroFill));
    context->service = service;
    *out = reinterpret_cast<CryptContext>(context);
    return true;
}

void CryptRelease(CryptService* service, CryptContext context, const char* /*container*/) {
    if (service == nullptr || context == 0) return;
    VMem::Free(reinterpret_cast<Context*>(context), kTag, __LINE__);
}

bool CryptImportPublicKey(CryptService* service, CryptContext context, const void* blob, uint32_t size,
                          CryptKey* out) {
    if (out != nullptr) *out = 0;
    if (service == nullptr || context == 0 || blob == nullptr || size == 0 || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(blob);
    // The checks and their codes follow the Windows provider: header, then type, then the
    // key's own fields. Bytes after the modulus are ignored there, and so here.
    if (size < kHeaderSize || bytes[1] != kBlobVersion || bytes[2] != 0 || bytes[3] != 0)
        return Fail(kCryptBadData);
    if (bytes[0] == kSimpleBlob) return Fail(kCryptBadPublicKey);
    if (bytes[0] == kPrivateKeyBlob || bytes[0] == kPlaintextKeyBlob) return Fail(kCryptBadData);
    if (bytes[0] != kPublicKeyBlob) return Fail(kCryptBadType);
    if (size < kHeaderSize + kKeyFieldsSize || ReadU32(bytes + kHeaderSize) != kMagicRsa1)
        return Fail(kCryptBadData);
    uint32_t bits = ReadU32(bytes + kHeaderSize + 4);
    uint32_t exponent = ReadU32(bytes + kHeaderSize + 8);
    uint32_t modulusLength = bits / 8;
    if (size - kHeaderSize - kKeyFieldsSize < modulusLength) return Fail(kCryptBadData);
    uint32_t algorithm = ReadU32(bytes + 4);
    if (algorithm != kAlgRsaSign && algorithm != kAlgRsaExchange) return Fail(kCryptBadAlgId);
    // Whole bytes within the provider's RSA key lengths. (The Windows service also takes a
    // length of 0, a key that can check no signature; that is refused here.)
    if (bits % 8 != 0 || bits < kMinBits || bits > kMaxBits) return Fail(kCryptBadData);
    BIGNUM* modulus =
        BN_lebin2bn(bytes + kHeaderSize + kKeyFieldsSize, static_cast<int>(modulusLength), nullptr);
    EVP_PKEY* rsa = modulus != nullptr ? MakeRsaKey(modulus, exponent) : nullptr;
    if (rsa == nullptr) {
        BN_free(modulus);
        return Fail(kCryptBadKey);
    }
    auto* key = static_cast<Key*>(VMem::Alloc(sizeof(Key), kTag, __LINE__, VMem::kZeroFill));
    key->key = rsa;
    key->modulus = modulus;
    key->blockLength = modulusLength;
    *out = reinterpret_cast<CryptKey>(key);
    return true;
}

void CryptDestroyKey(CryptService* service, CryptKey key) {
    if (service == nullptr || key == 0) return;
    auto* object = reinterpret_cast<Key*>(key);
    EVP_PKEY_free(object->key);
    BN_free(object->modulus);
    VMem::Free(object, kTag, __LINE__);
}

bool CryptCreateMd5(CryptService* service, CryptContext context, CryptHash* out) {
    if (out != nullptr) *out = 0;
    if (service == nullptr || context == 0 || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(md);
        return Fail(kCryptFail);
    }
    auto* hash = static_cast<Hash*>(VMem::Alloc(sizeof(Hash), kTag, __LINE__, VMem::kZeroFill));
    hash->md = md;
    *out = reinterpret_cast<CryptHash>(hash);
    return true;
}

bool CryptHashData(CryptService* service, CryptHash hash, const void* data, uint32_t length) {
    if (service == nullptr || hash == 0 || (data == nullptr && length != 0)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto* object = reinterpret_cast<Hash*>(hash);
    // Once a signature was checked against it, the digest is fixed.
    if (object->finished) return Fail(kCryptBadHashState);
    if (length != 0 && EVP_DigestUpdate(object->md, data, length) != 1) return Fail(kCryptFail);
    return true;
}

void CryptDestroyHash(CryptService* service, CryptHash hash) {
    if (service == nullptr || hash == 0) return;
    auto* object = reinterpret_cast<Hash*>(hash);
    EVP_MD_CTX_free(object->md);
    VMem::Free(object, kTag, __LINE__);
}

bool CryptVerify(CryptService* service, CryptHash hash, const void* signature, uint32_t length,
                 CryptKey key) {
    if (service == nullptr || hash == 0 || key == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const auto* object = reinterpret_cast<const Key*>(key);
    auto* digest = reinterpret_cast<Hash*>(hash);
    // The length is checked before the signature itself, as the Windows provider does.
    if (length != object->blockLength) return Fail(kCryptBadSignature);
    if (signature == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!digest->finished) {
        unsigned int digestLength = 0;
        if (EVP_DigestFinal_ex(digest->md, digest->digest, &digestLength) != 1 ||
            digestLength != sizeof(digest->digest))
            return Fail(kCryptBadHash);
        digest->finished = true;
    }
    // A signature above the modulus is no number of the key's; the Windows service fails it
    // as a step that could not be done, not as a signature that does not match.
    BIGNUM* value =
        BN_lebin2bn(static_cast<const unsigned char*>(signature), static_cast<int>(length), nullptr);
    if (value == nullptr) return Fail(kCryptFail);
    bool aboveModulus = BN_cmp(value, object->modulus) > 0;
    BN_free(value);
    if (aboveModulus) return Fail(kCryptFail);
    // Least significant byte first here, most significant first for libcrypto.
    auto* reversed = static_cast<unsigned char*>(VMem::Alloc(length, kTag, __LINE__));
    const auto* bytes = static_cast<const unsigned char*>(signature);
    for (uint32_t i = 0; i < length; ++i)
        reversed[i] = bytes[length - 1 - i];
    bool verified = VerifyDigest(*object, reversed, length, digest->digest);
    VMem::Free(reversed, kTag, __LINE__);
    if (!verified) return Fail(kCryptBadSignature);
    return true;
}

}  // namespace VOs
