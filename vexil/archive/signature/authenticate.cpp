// Archive authentication: the strong check over the archive's bytes, then the weak one, and
// groups, which are as authentic as their least authentic member.
#include "vexil/archive/signature/authenticate.h"

#include <cstring>

#include "vexil/archive/format.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/archive/vfile_internal.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace VFile {

namespace {

// Besides one piece of the archive, a buffer of this size has to hold the signature tail that
// StrongCheck reads into it last.
constexpr uint32_t kStrongReadSize = 65536;
constexpr uint32_t kReadAlignment = 64;
// Greater than every AUTH_ code, so the first member's code replaces it. If it is still there
// after the loop, no member was checked.
constexpr uint32_t kNoCodeYet = 0x7FFFFFFF;

// An archive of its own, with a header and tables: not a group and not a view.
bool IsOpenArchive(const ARCHIVEREC* archive) {
    return archive->stack != nullptr && archive->hashTable != nullptr && archive->members == nullptr;
}

// The members of a group, copied under the list lock, with a reference on each.
uint32_t TakeMembers(ARCHIVEREC* group, ARCHIVEREC*** out) {
    // Handles are packed into an array of 32-bit words, so one takes two words where pointers have
    // 8 bytes. members[1] counts words, including the two before the first handle, and must be at
    // least 2. With 8-byte handles, a count of 8 means (8 - 2) / 2 = 3 members.
    constexpr uint32_t kWordsPerHandle = sizeof(HVARCHIVE) / sizeof(uint32_t);
    Module& module = GetModule();
    // Finding a member in the list and adding a reference must happen under one lock, or the
    // member could be closed between the two steps. The lock is gone on return, so the long
    // hashing does not hold it.
    VOs::LockGuard guard(&module.archiveListLock);
    uint32_t count = (group->members[1] - 2) / kWordsPerHandle;
    *out = nullptr;
    if (count == 0) return 0;
    auto* members = static_cast<ARCHIVEREC**>(
        VMem::Alloc(count * static_cast<uint32_t>(sizeof(ARCHIVEREC*)), "VFile", __LINE__));
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count; ++i) {
        HVARCHIVE member = nullptr;
        // Copied bytewise because the word array need not be aligned for a pointer.
        std::memcpy(&member, group->members + 2 + i * kWordsPerHandle, sizeof member);
        // A member closed since it was added is skipped, as the searches skip it.
        if (!ArchiveInList(member)) continue;
        // AuthenticateGroup gives this reference back with ReleaseArchive.
        ++member->refCount;
        members[taken++] = member;
    }
    *out = members;
    return taken;
}

int AuthenticateRecord(ARCHIVEREC* archive, uint32_t* code, const AuthKeys& keys);

// Goes through all members even after one fails, since a later one may have a lower code: codes 5,
// 3 and 1 give 1 and a return of 0. Members may themselves be groups, which AuthenticateRecord
// sends back here.
int AuthenticateGroup(ARCHIVEREC* group, uint32_t* code, const AuthKeys& keys) {
    ARCHIVEREC** members = nullptr;
    uint32_t count = TakeMembers(group, &members);
    uint32_t smallest = kNoCodeYet;
    int all = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t memberCode = AUTH_NOT_VERIFIED;
        if (!AuthenticateRecord(members[i], &memberCode, keys)) all = 0;
        if (memberCode < smallest) smallest = memberCode;
        ReleaseArchive(members[i]);
    }
    // Tested by pointer, not by count: when every member was closed, the count is 0 but the array
    // was still allocated.
    if (members) VMem::Free(members, "VFile", __LINE__);
    *code = smallest == kNoCodeYet ? AUTH_NOT_VERIFIED : smallest;
    return all;
}

int StrongCheck(ARCHIVEREC* archive, uint32_t* code, const uint8_t* modulus, uint32_t modulusLength,
                const uint8_t* exponent, uint32_t exponentLength, AuthProgress progress = nullptr,
                void* progressContext = nullptr) {
    *code = AUTH_NOT_VERIFIED;
    if (!IsOpenArchive(archive)) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
        return 0;
    }
    VOs::LockGuard guard(&archive->recordLock);
    VSignature::SIGCONTEXT* context = nullptr;
    // From here on the context must reach Finish, so the read loop below breaks out instead of
    // returning.
    if (!VSignature::Begin(&context, modulusLength, exponentLength)) return 0;
    ArchiveHeader header{};
    ParseHeader(archive->header, &header);
    const uint64_t start = archive->archiveStart;
    const uint32_t size = header.archiveSize;
    // The system copies into a buffer at a 64-byte boundary several times faster than into
    // one just past a block header.
    auto* block = static_cast<uint8_t*>(VMem::Alloc(kStrongReadSize + kReadAlignment, "VFile", __LINE__));
    // Rounds up to the next multiple of 64. An address with remainder 16 moves by 48; the outer
    // remainder turns a move of 64 into 0 when the block is already aligned. The move is at most
    // 63, which the extra 64 bytes cover. VMem::Free needs block, not this pointer.
    uint8_t* buffer =
        block + (kReadAlignment - reinterpret_cast<uintptr_t>(block) % kReadAlignment) % kReadAlignment;
    // A read that fails or comes up short leaves the stream incomplete: whatever was held
    // back then is no signature block of this archive.
    bool complete = true;
    for (uint32_t position = 0; position < size;) {
        // An archive of 150000 bytes is read as 65536, 65536 and 18928.
        uint32_t chunk = size - position < kStrongReadSize ? size - position : kStrongReadSize;
        uint32_t got = 0;
        if (!archive->stack->Read(buffer, static_cast<int64_t>(start + position), chunk, &got) ||
            got < chunk) {
            complete = false;
            break;
        }
        VSignature::Update(context, buffer, chunk);
        position += chunk;
        if (progress) progress("strong", position, size, progressContext);
    }
    if (complete) {
        // The tag is hashed after the last archive byte and before the tail, and the tail's size
        // is asked for only then. This order is part of what the signature covers.
        VSignature::Update(context, VSignature::kArchiveTag, VSignature::kArchiveTagSize);
        uint32_t tail = VSignature::GetTailSize(context);
        // The block fits the read buffer: k is at most 8192 bytes.
        uint32_t got = 0;
        if (archive->stack->Read(buffer, static_cast<int64_t>(start + size), tail, &got) && got == tail) {
            VSignature::Update(context, buffer, tail);
        }
    }
    VMem::Free(block, "VFile", __LINE__);
    // Finish stands first so that it runs after a failed read too; complete then overrules its
    // answer.
    bool valid = VSignature::Finish(context, modulus, exponent) && complete;
    *code = valid ? AUTH_AUTHENTIC : AUTH_NO_SIGNATURE;
    return valid ? 1 : 0;
}

int AuthenticateRecord(ARCHIVEREC* archive, uint32_t* code, const AuthKeys& keys) {
    if (archive->members) return AuthenticateGroup(archive, code, keys);
    // Modulus and exponent fall back to the built-in ones separately. StrongCheck gets the
    // built-in sizes in either case, so a caller's arrays must have exactly those lengths.
    const uint8_t* modulus = keys.strongModulus ? keys.strongModulus : VSignature::kBuiltinModulus;
    const uint8_t* exponent = keys.strongExponent ? keys.strongExponent : VSignature::kBuiltinExponent;
    uint32_t error = VOs::GetLastError();
    if (StrongCheck(archive, code, modulus, VSignature::kStrongModulusSize, exponent,
                    VSignature::kStrongExponentSize, keys.progress, keys.progressContext)) {
        VOs::SetLastError(error);  // a successful check leaves the last error as it was
        return 1;
    }
    *code = AUTH_NOT_VERIFIED;
    // StrongCheck returns 0 for an unusable handle and for a failed signature alike. Testing again
    // tells them apart and makes sure LookupName has a hash table to search.
    if (!IsOpenArchive(archive)) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
        return 0;
    }
    int deleted = 0;
    if (LookupName(archive, kSignatureName, 0, 0, &deleted) < 0 || deleted) {
        *code = AUTH_NO_SIGNATURE;
        VErr::SetLastError(VOs::kErrorNotAuthenticated);
        return 0;
    }
    *code = CheckWeakSignature(archive, keys.weakBlob, keys.weakBlobSize, keys.progress, keys.progressContext);
    if (*code == AUTH_AUTHENTIC) {
        VOs::SetLastError(error);
        return 1;
    }
    // The weak check's code stays in *code, so the caller can tell a bad signature from an unknown
    // key although the last error is the same.
    VErr::SetLastError(VOs::kErrorNotAuthenticated);
    return 0;
}

}  // namespace

const char* AuthResultName(uint32_t code) {
    switch (code) {
        case AUTH_NOT_VERIFIED:
            return "AUTH_NOT_VERIFIED";
        case AUTH_NO_SIGNATURE:
            return "AUTH_NO_SIGNATURE";
        case AUTH_BAD_SIGNATURE:
            return "AUTH_BAD_SIGNATURE";
        case AUTH_UNKNOWN_KEY:
            return "AUTH_UNKNOWN_KEY";
        case AUTH_AUTHENTIC:
            return "AUTH_AUTHENTIC";
        default:
            return "AUTH_UNKNOWN";
    }
}

int AuthenticateArchiveWithKeys(HVARCHIVE handle, uint32_t* code, const AuthKeys& keys) {
    uint32_t local = AUTH_NOT_VERIFIED;
    // With a place to write in every case, the functions below need no null test.
    uint32_t* result = code ? code : &local;
    *result = AUTH_NOT_VERIFIED;
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    int authentic = AuthenticateRecord(archive, result, keys);
    ReleaseArchive(archive);
    return authentic;
}

int AuthenticateArchive(HVARCHIVE handle, uint32_t* code) {
    // Empty braces make every member null: built-in keys and no progress calls.
    return AuthenticateArchiveWithKeys(handle, code, AuthKeys{});
}

int CheckStrongSignature(HVARCHIVE handle, uint32_t* code, const uint8_t* modulus, uint32_t modulusLength,
                         const uint8_t* exponent, uint32_t exponentLength) {
    uint32_t local = AUTH_NOT_VERIFIED;
    uint32_t* result = code ? code : &local;
    *result = AUTH_NOT_VERIFIED;
    // A modulus and an exponent only make sense as a pair, so one without the other is refused.
    // With neither, the lengths passed in are ignored.
    if ((modulus == nullptr) != (exponent == nullptr)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (modulus == nullptr) {
        modulus = VSignature::kBuiltinModulus;
        exponent = VSignature::kBuiltinExponent;
        modulusLength = VSignature::kStrongModulusSize;
        exponentLength = VSignature::kStrongExponentSize;
    }
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    uint32_t error = VOs::GetLastError();
    int valid = StrongCheck(archive, result, modulus, modulusLength, exponent, exponentLength);
    if (valid) VOs::SetLastError(error);
    ReleaseArchive(archive);
    return valid;
}

int HasStrongSignatureBlock(HVARCHIVE handle, int* present) {
    if (present == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    *present = 0;
    ARCHIVEREC* archive = AcquireArchive(handle);
    if (!archive) return 0;
    int result = 0;
    if (!IsOpenArchive(archive)) {
        VErr::SetLastError(VOs::kErrorInvalidHandle);
    } else {
        // The guard ends with this branch, before ReleaseArchive gives up the reference that keeps
        // the record and its lock alive.
        VOs::LockGuard guard(&archive->recordLock);
        ArchiveHeader header{};
        ParseHeader(archive->header, &header);
        uint8_t tag[sizeof VSignature::kBlockMagic] = {};
        uint32_t got = 0;
        // Saved because a failed read is an ordinary answer here and must not show up as an error.
        uint32_t error = VOs::GetLastError();
        // A file that ends with the archive has no block: a short read says so.
        bool read = archive->stack->Read(
            tag, static_cast<int64_t>(archive->archiveStart + header.archiveSize), sizeof tag, &got);
        VOs::SetLastError(error);
        *present = read && got == sizeof tag && std::memcmp(tag, VSignature::kBlockMagic, sizeof tag) == 0;
        // The return value says that the question could be answered; the answer itself is in
        // *present.
        result = 1;
    }
    ReleaseArchive(archive);
    return result;
}

}  // namespace VFile
