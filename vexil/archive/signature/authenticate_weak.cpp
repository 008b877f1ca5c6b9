// The weak signature: an MD5 digest of the archive, with the "(signature)" file's bytes
// counted as zeros, checked against the file's RSA signature through the system's
// cryptographic service, straight from a read-only mapping of the container file.
#include <cstring>

#include "vexil/archive/format.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/vfile_internal.h"
#include "vexil/core/vmem.h"
#include "vexil/os/crypto.h"
#include "vexil/os/mapping.h"
#include "vexil/os/resource.h"

namespace VFile {

namespace {

// The one key a signature file may select (index 0).
struct WeakKey {
    const char* resourceName;
    uint32_t result;
};
constexpr WeakKey kWeakKeys[] = {{kWeakKeyResourceName, AUTH_AUTHENTIC}};
constexpr uint32_t kWeakKeyCount = sizeof kWeakKeys / sizeof kWeakKeys[0];
constexpr char kKeyContainer[] = "Zgnqypgs_Zbwfe";
constexpr uint32_t kSignatureHeaderSize = 8;  // key index, then four bytes nobody reads
// The mapped archive goes to the hash in pieces of this size.
constexpr uint64_t kWeakHashPiece = 8u << 20;

uint32_t ReadLittle32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Everything the check holds, released in one order on every path.
struct WeakCheck {
    VOs::CryptService* service = nullptr;
    VOs::CryptContext context = 0;
    bool contextAcquired = false;
    VOs::FileMapping mapping{};
    VOs::CryptKey key = 0;
    VOs::CryptHash hash = 0;

    ~WeakCheck() {
        if (hash) VOs::CryptDestroyHash(service, hash);
        if (key) VOs::CryptDestroyKey(service, key);
        VOs::FileUnmap(&mapping);
        if (contextAcquired) VOs::CryptRelease(service, context, kKeyContainer);
        VOs::CryptUnload(service);
    }
};

bool ImportKey(WeakCheck* check, const WeakKey& row, const uint8_t* blob, uint32_t blobSize) {
    if (blob) return VOs::CryptImportPublicKey(check->service, check->context, blob, blobSize, &check->key);
    const void* data = nullptr;
    uint32_t size = 0;
    if (!VOs::ResourceLoad(VOs::ProgramModule(), kWeakKeyResourceType, row.resourceName, &data, &size))
        return false;
    bool imported =
        data != nullptr && VOs::CryptImportPublicKey(check->service, check->context, data, size, &check->key);
    VOs::ResourceFree(data);
    return imported;
}

}  // namespace

uint32_t CheckWeakSignature(ARCHIVEREC* archive, const uint8_t* blob, uint32_t blobSize, AuthProgress progress,
                            void* progressContext) {
    Module& module = GetModule();
    // Checks on several threads would create and delete the same container under each other.
    VOs::LockGuard guard(&module.weakCheckLock);
    WeakCheck check;
    if (!VOs::CryptLoad(&check.service)) return AUTH_NOT_VERIFIED;
    if (!VOs::CryptAcquire(check.service, kKeyContainer, &check.context)) return AUTH_NOT_VERIFIED;
    check.contextAcquired = true;
    // A stack that hides its file (a cipher unit) has no bytes to map.
    VOs::FileHandle file = archive->stack->GetHandle();
    if (!file || !VOs::FileMapReadOnly(file, &check.mapping)) return AUTH_NOT_VERIFIED;

    int deleted = 0;
    int32_t slot = LookupName(archive, kSignatureName, 0, 0, &deleted);
    if (slot < 0 || deleted) return AUTH_NOT_VERIFIED;
    uint32_t blockIndex = archive->hashTable[slot].blockIndex;
    if (blockIndex >= archive->blockEntries) return AUTH_NOT_VERIFIED;
    const BLOCKREC& entry = archive->blocks[blockIndex];
    if ((entry.flags & kBlockNotPlainMask) != 0 || entry.fileSize <= kSignatureHeaderSize ||
        entry.dataOffset == 0) {
        return AUTH_BAD_SIGNATURE;
    }
    // The entry comes from the archive: its data, and the archive around it, must lie in the
    // mapped file before a byte of them is read.
    ArchiveHeader header{};
    ParseHeader(archive->header, &header);
    const uint64_t archiveStart = archive->archiveStart;
    const uint64_t archiveEnd = archiveStart + header.archiveSize;
    const uint64_t dataStart = entry.dataOffset;
    const uint64_t dataEnd = dataStart + entry.fileSize;
    if (archiveEnd > check.mapping.size || dataStart < archiveStart || dataEnd > archiveEnd) {
        return AUTH_BAD_SIGNATURE;
    }
    const uint8_t* view = check.mapping.view;
    uint32_t keyIndex = ReadLittle32(view + dataStart);
    if (keyIndex >= kWeakKeyCount) return AUTH_UNKNOWN_KEY;
    const WeakKey& row = kWeakKeys[keyIndex];
    if (!ImportKey(&check, row, blob, blobSize)) return AUTH_NOT_VERIFIED;
    if (!VOs::CryptCreateMd5(check.service, check.context, &check.hash)) return AUTH_NOT_VERIFIED;

    // The signature file counts as zeros (its key index included), so signing it does not
    // change what it signs. The mapped bytes go in pieces, so that a progress line moves.
    const uint64_t total = archiveEnd - archiveStart;
    const auto hashView = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to;) {
            const uint64_t piece = to - at < kWeakHashPiece ? to - at : kWeakHashPiece;
            if (!VOs::CryptHashData(check.service, check.hash, view + at, static_cast<uint32_t>(piece)))
                return false;
            at += piece;
            if (progress) progress("weak", at - archiveStart, total, progressContext);
        }
        return true;
    };
    if (!hashView(archiveStart, dataStart)) return AUTH_NOT_VERIFIED;
    void* zeros = VMem::Alloc(entry.fileSize, "VFile", __LINE__, VMem::kZeroFill);
    bool hashed = VOs::CryptHashData(check.service, check.hash, zeros, entry.fileSize);
    VMem::Free(zeros, "VFile", __LINE__);
    if (!hashed) return AUTH_NOT_VERIFIED;
    if (!hashView(dataEnd, archiveEnd)) return AUTH_NOT_VERIFIED;
    if (!VOs::CryptVerify(check.service, check.hash, view + dataStart + kSignatureHeaderSize,
                          entry.fileSize - kSignatureHeaderSize, check.key)) {
        return AUTH_BAD_SIGNATURE;
    }
    return row.result;
}

}  // namespace VFile
