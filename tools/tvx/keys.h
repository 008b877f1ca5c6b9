// tvx's keys: the two RSA pairs that sign archives, their files, and the signing steps that
// need the private halves (through OpenSSL; the library itself only verifies).
//
// Files of one pair set, as tvx keygen writes them and the build options take them:
//   strong-private.pem  2048-bit private key (PKCS #8 PEM)
//   strong-public.bin   256-byte modulus, then 4-byte exponent, least significant byte first
//   weak-private.pem    512-bit private key (PKCS #8 PEM)
//   weak-public.blob    the 84-byte public-key blob of the program's key resource
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Tvx {

inline constexpr uint32_t kStrongKeyBits = 2048;
inline constexpr uint32_t kWeakKeyBits = 512;
inline constexpr uint32_t kStrongPublicFileSize = 260;
inline constexpr uint32_t kWeakBlobSize = 84;

inline constexpr const char kStrongPrivateFile[] = "strong-private.pem";
inline constexpr const char kStrongPublicFile[] = "strong-public.bin";
inline constexpr const char kWeakPrivateFile[] = "weak-private.pem";
inline constexpr const char kWeakPublicFile[] = "weak-public.blob";

// The numbers of a private key, least significant byte first: modulus and private exponent
// of the key's size, the public exponent in 4 bytes.
struct RsaNumbers {
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> privateExponent;
    std::vector<uint8_t> publicExponent;
};

// Reads a PEM private key that must be RSA of exactly bits bits with a public exponent that
// fits 32 bits. The key stays behind an opaque handle; FreePrivateKey releases it.
struct PrivateKey;
PrivateKey* LoadPrivateKey(const std::string& path, uint32_t bits, std::string* error);
void FreePrivateKey(PrivateKey* key);
bool GetRsaNumbers(const PrivateKey* key, RsaNumbers* out, std::string* error);

// The PKCS #1 v1.5 signature of an MD5 digest (DigestInfo form), least significant byte
// first as the weak check expects it, of the key's size.
bool SignMd5Digest(const PrivateKey* key, const uint8_t digest[16], std::vector<uint8_t>* signature,
                   std::string* error);

// A new pair of each kind in folder (created when missing), in the four files above. No
// file is overwritten: if any of them exists, nothing is written.
bool GenerateKeys(const std::string& folder, std::string* error);

// Checks the fixed fields of a public-key blob (type, version, algorithm, magic and a bit
// length that matches its size).
bool IsWeakPublicBlob(const std::vector<uint8_t>& blob);

}  // namespace Tvx
