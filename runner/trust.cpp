// The runner's trust record and the rule on a payload's signatures.
#include "runner/trust.h"

#include "vexil/archive/signature/signature.h"
#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"

namespace {

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool ParseTrustRecord(const void* data, uint32_t size, TrustRecord* record) {
    *record = kStrictTrust;
    if (data == nullptr || size != kTrustRecordSize) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t flags = Read32(bytes + 4);
    if (Read32(bytes) != kTrustRecordVersion ||
        (flags & ~(kTrustAcceptsWeakOnly | kTrustDevelopmentKeys)) != 0)
        return false;
    record->acceptsWeakOnly = (flags & kTrustAcceptsWeakOnly) != 0;
    record->developmentKeys = (flags & kTrustDevelopmentKeys) != 0;
    return true;
}

bool LoadOwnTrust(TrustRecord* record) {
    *record = kStrictTrust;
    const void* data = nullptr;
    uint32_t size = 0;
    const uint32_t error = VOs::GetLastError();
    if (!VOs::ResourceLoad(VOs::ProgramModule(), kTrustResourceType, kTrustRecordName, &data, &size)) {
        VOs::SetLastError(error);
        return false;
    }
    const bool parsed = ParseTrustRecord(data, size, record);
    VOs::ResourceFree(data);
    return parsed;
}

PayloadVerdict CheckPayload(VFile::HVARCHIVE archive, const VFile::AuthKeys& keys, const TrustRecord& record,
                            uint32_t* authCode) {
    uint32_t local = VFile::AUTH_NOT_VERIFIED;
    uint32_t* code = authCode != nullptr ? authCode : &local;
    if (!record.acceptsWeakOnly) {
        // The strong check first: AuthenticateArchive tries the same check first and answers
        // AUTH_AUTHENTIC when it verifies, so asking it again would only hash the archive
        // twice. The key is the caller's, so that a tool checking with another program's
        // keys decides as that program does.
        const uint32_t error = VOs::GetLastError();
        uint32_t strong = VFile::AUTH_NOT_VERIFIED;
        const bool own = keys.strongModulus == nullptr || keys.strongExponent == nullptr;
        // A block that is missing or does not match sets no error; a read of the archive
        // that fails does, and then the signature was never checked at all.
        VOs::SetLastError(0);
        if (VFile::CheckStrongSignature(archive, &strong, own ? nullptr : keys.strongModulus,
                                        own ? 0 : VSignature::kStrongModulusSize,
                                        own ? nullptr : keys.strongExponent,
                                        own ? 0 : VSignature::kStrongExponentSize)) {
            VOs::SetLastError(error);
            *code = VFile::AUTH_AUTHENTIC;
            return PayloadVerdict::kAccepted;
        }
        const uint32_t readError = VOs::GetLastError();
        if (readError != 0) {
            *code = strong;
            return PayloadVerdict::kUnreadable;
        }
        VOs::SetLastError(error);
    }
    VFile::AuthenticateArchiveWithKeys(archive, code, keys);
    if (*code != VFile::AUTH_AUTHENTIC) return PayloadVerdict::kNotAuthentic;
    if (record.acceptsWeakOnly) return PayloadVerdict::kAccepted;
    // Authentic through the weak signature alone.
    const uint32_t error = VOs::GetLastError();
    int present = 0;
    VFile::HasStrongSignatureBlock(archive, &present);
    VOs::SetLastError(error);
    return present ? PayloadVerdict::kStrongSignatureFails : PayloadVerdict::kNoStrongSignature;
}

const char* PayloadVerdictText(PayloadVerdict verdict) {
    switch (verdict) {
        case PayloadVerdict::kNoStrongSignature:
            return "The archive carries no strong signature, and this program runs only archives whose "
                   "strong "
                   "signature verifies.";
        case PayloadVerdict::kStrongSignatureFails:
            return "The archive's strong signature does not verify, and this program runs only archives "
                   "whose "
                   "strong signature verifies.";
        case PayloadVerdict::kAccepted:
        case PayloadVerdict::kNotAuthentic:
        case PayloadVerdict::kUnreadable:
            break;
    }
    return "";
}
