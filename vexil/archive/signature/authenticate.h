// Archive authentication: whether an open archive carries a valid signature of its maker.
// The strong signature (a block after the archive, checked with the library's own SHA-1
// and big numbers) is tried first; the weak one (the "(signature)" file, MD5 and RSA through
// the system's cryptographic service) only when the strong one fails.
#pragma once
#include <cstdint>

#include "vexil/archive/vfile.h"

namespace VFile {

// Result codes. 4 is never produced.
inline constexpr uint32_t AUTH_NOT_VERIFIED = 0;
inline constexpr uint32_t AUTH_NO_SIGNATURE = 1;
inline constexpr uint32_t AUTH_BAD_SIGNATURE = 2;
inline constexpr uint32_t AUTH_UNKNOWN_KEY = 3;
inline constexpr uint32_t AUTH_AUTHENTIC = 5;

// The program's resource that holds the weak check's key for key index 0.
inline constexpr char kWeakKeyResourceType[] = "#256";
inline constexpr char kWeakKeyResourceName[] = "QUORVANEKEY";

// "AUTH_AUTHENTIC" ...; "AUTH_UNKNOWN" for codes that are none of these.
const char* AuthResultName(uint32_t code);

// Success means AUTH_AUTHENTIC; for a group, that every member succeeded (a group without
// members succeeds with code 0). code is optional. A failure other than a bad handle sets
// the last error to 1244 (not authenticated).
int AuthenticateArchive(HVARCHIVE archive, uint32_t* code);

// The strong check alone. With modulus and exponent both null, the built-in key (k = 256,
// exponent length 4). The code becomes 5 on success, 1 on failure, 0 for a handle that is
// not an open archive.
int CheckStrongSignature(HVARCHIVE archive, uint32_t* code, const uint8_t* modulus, uint32_t modulusLength,
                         const uint8_t* exponent, uint32_t exponentLength);

// Whether a strong signature block (its tag) follows the archive; present is set to 1 or 0.
// Whether the block verifies is CheckStrongSignature's question. Fails (last error 6) for a
// handle that is not an open archive.
int HasStrongSignatureBlock(HVARCHIVE archive, int* present);

// Keys other than the program's own, for tools that check an archive against a key file.
// A null member means the built-in key of that kind.
using AuthProgress = void (*)(const char* signature, uint64_t done, uint64_t total, void* context);
struct AuthKeys {
    const uint8_t* strongModulus;   // kStrongModulusSize bytes
    const uint8_t* strongExponent;  // kStrongExponentSize bytes
    const uint8_t* weakBlob;        // a public-key blob for key index 0
    uint32_t weakBlobSize;
    // Called as the archive is hashed, a piece at a time, for a progress line: which
    // signature the bytes are hashed for ("strong" or "weak"), the bytes hashed so far and
    // the bytes that this signature hashes. None when null.
    AuthProgress progress;
    void* progressContext;
};
int AuthenticateArchiveWithKeys(HVARCHIVE archive, uint32_t* code, const AuthKeys& keys);

}  // namespace VFile
