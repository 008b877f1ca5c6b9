// The cryptographic service on Windows: CryptoAPI from advapi32.dll, loaded at run time so
// that a system without it only fails the check that needs it.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include "vexil/core/vmem.h"
#include "vexil/os/crypto.h"
#include "vexil/os/errors.h"

namespace VOs {

// Wraps CryptoAPI behind a table of function pointers that CryptLoad fills and the other calls
// take as their first argument. A signature check runs from CryptLoad to CryptAcquire, then
// imports the public key, creates an MD5 hash, feeds it data and ends in CryptVerify. Key and hash
// are destroyed before CryptRelease, and CryptUnload comes last because it frees the table and the
// library behind the pointers. Handles cross the interface as plain values in which 0 means none,
// so the destroy and release calls accept 0 and do nothing.
struct CryptService {
    decltype(&::CryptAcquireContextA) acquireContext;
    decltype(&::CryptCreateHash) createHash;
    decltype(&::CryptDestroyHash) destroyHash;
    decltype(&::CryptDestroyKey) destroyKey;
    decltype(&::CryptHashData) hashData;
    decltype(&::CryptImportKey) importKey;
    decltype(&::CryptReleaseContext) releaseContext;
    decltype(&::CryptSignHashA) signHash;  // looked up as the others, never called
    decltype(&::CryptVerifySignatureA) verifySignature;
    HMODULE library;
};

namespace {

constexpr const char* kTag = "VOs::Crypt";
// The base provider: every system has it, and it handles the 512-bit keys of the check.
constexpr const char* kProvider = MS_DEF_PROV_A;

// Stores null in out when the export is missing; GetProcAddress then leaves the last error that
// CryptLoad reports.
template <typename Function>
bool Resolve(HMODULE library, const char* name, Function* out) {
    FARPROC found = GetProcAddress(library, name);
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
    return found != nullptr;
}

bool Check(const CryptService* service) {
    if (service == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    return true;
}

}  // namespace

// Gives out a service only when every export was found; otherwise out is null and the last error
// tells why.
bool CryptLoad(CryptService** out) {
    if (out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = nullptr;
    HMODULE library = LoadLibraryA("advapi32.dll");
    if (library == nullptr) return false;
    auto* service =
        static_cast<CryptService*>(VMem::Alloc(sizeof(CryptService), kTag, __LINE__, VMem::kZeroFill));
    // Stored before the lookups, since CryptUnload needs it to free the library when one of them
    // fails.
    service->library = library;
    // The chain stops at the first missing export, so the last error read below belongs to that
    // lookup and not to a later one.
    bool found = Resolve(library, "CryptAcquireContextA", &service->acquireContext) &&
                 Resolve(library, "CryptCreateHash", &service->createHash) &&
                 Resolve(library, "CryptDestroyHash", &service->destroyHash) &&
                 Resolve(library, "CryptDestroyKey", &service->destroyKey) &&
                 Resolve(library, "CryptHashData", &service->hashData) &&
                 Resolve(library, "CryptImportKey", &service->importKey) &&
                 Resolve(library, "CryptReleaseContext", &service->releaseContext) &&
                 Resolve(library, "CryptSignHashA", &service->signHash) &&
                 Resolve(library, "CryptVerifySignatureA", &service->verifySignature);
    if (!found) {
        // Kept across CryptUnload, whose calls may change the last error.
        DWORD error = ::GetLastError();
        CryptUnload(service);
        ::SetLastError(error);
        return false;
    }
    *out = service;
    return true;
}

void CryptUnload(CryptService* service) {
    if (service == nullptr) return;
    // Read before the structure that holds it is freed.
    HMODULE library = service->library;
    VMem::Free(service, kTag, __LINE__);
    FreeLibrary(library);
}

// Opens the named key container or, when that fails for whatever reason, creates it. If both
// attempts fail, the last error comes from the second.
bool CryptAcquire(CryptService* service, const char* container, CryptContext* out) {
    if (!Check(service) || out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = 0;
    HCRYPTPROV context = 0;
    if (!service->acquireContext(&context, container, kProvider, PROV_RSA_FULL, 0) &&
        !service->acquireContext(&context, container, kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return false;
    *out = static_cast<CryptContext>(context);
    return true;
}

// Takes the container name given to CryptAcquire: the context is closed first, then the container
// is deleted by name together with its keys.
void CryptRelease(CryptService* service, CryptContext context, const char* container) {
    if (service == nullptr || context == 0) return;
    service->releaseContext(static_cast<HCRYPTPROV>(context), 0);
    // Deleting the container gives no context back.
    HCRYPTPROV unused = 0;
    service->acquireContext(&unused, container, kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

bool CryptImportPublicKey(CryptService* service, CryptContext context, const void* blob, uint32_t size,
                          CryptKey* out) {
    if (!Check(service) || out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = 0;
    HCRYPTKEY key = 0;
    // The two zeros say that no other key protects the blob and that no import flags are set.
    if (!service->importKey(static_cast<HCRYPTPROV>(context), static_cast<const BYTE*>(blob), size, 0, 0,
                            &key))
        return false;
    *out = static_cast<CryptKey>(key);
    return true;
}

void CryptDestroyKey(CryptService* service, CryptKey key) {
    if (service != nullptr && key != 0) service->destroyKey(static_cast<HCRYPTKEY>(key));
}

bool CryptCreateMd5(CryptService* service, CryptContext context, CryptHash* out) {
    if (!Check(service) || out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = 0;
    HCRYPTHASH hash = 0;
    if (!service->createHash(static_cast<HCRYPTPROV>(context), CALG_MD5, 0, 0, &hash)) return false;
    *out = static_cast<CryptHash>(hash);
    return true;
}

// Can be called repeatedly to hash data in pieces; the pieces count as one run of bytes in call
// order.
bool CryptHashData(CryptService* service, CryptHash hash, const void* data, uint32_t length) {
    if (!Check(service)) return false;
    return service->hashData(static_cast<HCRYPTHASH>(hash), static_cast<const BYTE*>(data), length, 0) != 0;
}

void CryptDestroyHash(CryptService* service, CryptHash hash) {
    if (service != nullptr && hash != 0) service->destroyHash(static_cast<HCRYPTHASH>(hash));
}

// Finishes the hash, so all data must have gone through CryptHashData before. False means either a
// signature that doesn't match or a call that failed; the last error tells them apart.
bool CryptVerify(CryptService* service, CryptHash hash, const void* signature, uint32_t length,
                 CryptKey key) {
    if (!Check(service)) return false;
    return service->verifySignature(static_cast<HCRYPTHASH>(hash), static_cast<const BYTE*>(signature),
                                    length, static_cast<HCRYPTKEY>(key), nullptr, 0) != 0;
}

}  // namespace VOs
