// Checksums of a buffer and of a file on disk.
#include "vexil/archive/signature/checksum.h"

#include <zlib.h>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace VChecksum {

namespace {

// Computes the CRC-32 of a file and the MD5 digest of a buffer. The file goes through one buffer
// of this size and the running CRC is carried from piece to piece, so memory use does not grow
// with the file. The MD5 digest is made in a single call over memory the caller already holds.
constexpr uint32_t kPiece = 32768;

}  // namespace

uint32_t GetFileCrc(const char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    const IOFileParams params{path, VOs::kGenericRead, VOs::kShareRead | VOs::kShareWrite, VOs::kOpenExisting,
                              VOs::kFlagSequentialScan};
    IOCursorUnit* cursor = IOOpenCursorStack(nullptr, params);
    if (cursor == nullptr) return 0;

    // The size read first tells a read that came up short from the end of the file, which
    // the cursor reports the same way.
    uint64_t size = 0;
    bool ok = cursor->GetSize(&size);
    uLong crc = crc32(0, Z_NULL, 0);
    auto* piece = static_cast<uint8_t*>(VMem::Alloc(kPiece, "VChecksum", __LINE__));
    // A file of 70,000 bytes is asked for as 32,768, 32,768 and 4,464. done advances by what was
    // really read, so a short but non-zero read is simply continued.
    for (uint64_t done = 0; ok && done < size;) {
        const uint32_t want = size - done < kPiece ? static_cast<uint32_t>(size - done) : kPiece;
        // Cleared so that an error left by an earlier call is not taken for this read's when got
        // is 0.
        VOs::SetLastError(VOs::kErrorSuccess);
        const uint32_t got = cursor->Read(piece, want);
        if (got == 0) {
            const uint32_t error = VOs::GetLastError();
            VErr::SetLastError(error != VOs::kErrorSuccess ? error : VOs::kErrorHandleEof);
            ok = false;
            break;
        }
        crc = crc32(crc, piece, got);
        done += got;
    }
    VMem::Free(piece, "VChecksum", __LINE__);
    const uint32_t error = VOs::GetLastError();
    IOReleaseUnit(cursor);
    if (!ok) {
        VErr::SetLastError(error);
        return 0;
    }
    return static_cast<uint32_t>(crc);
}

// Null data fails even when length is 0. The digest is written before the test for non-zero bytes.
bool GetBufferMD5(const void* data, uint32_t length, uint8_t digest[16]) {
    if (data == nullptr || digest == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    VMd5::Digest(data, length, digest);
    for (uint32_t i = 0; i < VMd5::kDigestSize; ++i)
        if (digest[i] != 0) return true;
    return false;
}

}  // namespace VChecksum
