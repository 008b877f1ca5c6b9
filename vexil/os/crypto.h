// The cryptographic service of the weak archive signature: MD5 hashing and verification of
// an RSA signature (PKCS #1 v1.5 over an MD5 digest) with a public key given as a public-key
// blob. Windows: the system's CryptoAPI in advapi32.dll, loaded at run time, with a key
// container that the caller names and deletes again. POSIX: the same operations over
// libcrypto; the container there is only a name.
//
// Public-key blob: type 6, version 2, two zero bytes, algorithm 0x2400 (32-bit), "RSA1",
// the modulus bit length and the public exponent (32-bit each), then the modulus, least
// significant byte first. Signatures are least significant byte first as well.
//
// Every call returns a success flag and leaves the system's error as the last error: the
// service's own codes (0x80090005 bad data, 0x80090006 bad signature and their kin, the same
// numbers on every target), 87 for a missing argument or handle.
#pragma once
#include <cstdint>

namespace VOs {

// The service's own failure codes, as the Windows base provider reports them; the POSIX side
// gives the same ones.
inline constexpr uint32_t kCryptBadHash = 0x80090002;       // NTE_BAD_HASH
inline constexpr uint32_t kCryptBadKey = 0x80090003;        // NTE_BAD_KEY
inline constexpr uint32_t kCryptBadData = 0x80090005;       // NTE_BAD_DATA
inline constexpr uint32_t kCryptBadSignature = 0x80090006;  // NTE_BAD_SIGNATURE
inline constexpr uint32_t kCryptBadAlgId = 0x80090008;      // NTE_BAD_ALGID
inline constexpr uint32_t kCryptBadType = 0x8009000A;       // NTE_BAD_TYPE
inline constexpr uint32_t kCryptBadHashState = 0x8009000C;  // NTE_BAD_HASH_STATE
inline constexpr uint32_t kCryptBadPublicKey = 0x80090015;  // NTE_BAD_PUBLIC_KEY
inline constexpr uint32_t kCryptFail = 0x80090020;          // NTE_FAIL

struct CryptService;
using CryptContext = uintptr_t;
using CryptKey = uintptr_t;
using CryptHash = uintptr_t;

// Loads the service and looks up its entry points (Windows: advapi32.dll and the nine
// functions CryptAcquireContextA, CryptCreateHash, CryptDestroyHash, CryptDestroyKey,
// CryptHashData, CryptImportKey, CryptReleaseContext, CryptSignHashA and
// CryptVerifySignatureA, in this order, into a table from the memory manager). A missing
// library or entry point fails and leaves nothing loaded.
bool CryptLoad(CryptService** out);
// Frees the entry-point table, then the library. Null is allowed.
void CryptUnload(CryptService* service);

// Opens the key container of this name with the base RSA provider (type 1), creating it
// when it does not exist.
bool CryptAcquire(CryptService* service, const char* container, CryptContext* out);
// Releases the context and then deletes the container again.
void CryptRelease(CryptService* service, CryptContext context, const char* container);

// Imports a public-key blob of size bytes as it stands.
bool CryptImportPublicKey(CryptService* service, CryptContext context, const void* blob, uint32_t size,
                          CryptKey* out);
void CryptDestroyKey(CryptService* service, CryptKey key);

// A new MD5 hash object.
bool CryptCreateMd5(CryptService* service, CryptContext context, CryptHash* out);
bool CryptHashData(CryptService* service, CryptHash hash, const void* data, uint32_t length);
void CryptDestroyHash(CryptService* service, CryptHash hash);

// Whether signature (length bytes, least significant first) is the key's signature of the
// hash's digest. False also when the service could not decide; the last error tells.
bool CryptVerify(CryptService* service, CryptHash hash, const void* signature, uint32_t length, CryptKey key);

}  // namespace VOs
