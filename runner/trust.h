// What a runner build trusts: the signature policy and the public keys with which it checks
// its payload. The build writes them into the program's resources from its key and policy
// options (resources/daskell_build.rc.in): the trust record below, and copies of the public
// keys that the library checks with. The runner decides on its payload with CheckPayload and
// its own record; tvx reads the record and the keys out of the runner that it is given and
// decides with the same function, so that the tool and the program never disagree.
#pragma once
#include <cstdint>

#include "vexil/archive/signature/authenticate.h"

// The resources, of type RCDATA.
inline constexpr char kTrustResourceType[] = "#10";
inline constexpr char kTrustRecordName[] = "DASKELLTRUST";
inline constexpr char kStrongKeyResourceName[] = "DASKELLSTRONGKEY";
inline constexpr char kWeakKeyResourceName[] = "DASKELLWEAKKEY";

// The record: its version, then its flags, each 4 bytes, least significant byte first.
inline constexpr uint32_t kTrustRecordVersion = 1;
inline constexpr uint32_t kTrustRecordSize = 8;
inline constexpr uint32_t kTrustAcceptsWeakOnly = 0x1;
inline constexpr uint32_t kTrustDevelopmentKeys = 0x2;

struct TrustRecord {
    // A payload that only the weak signature vouches for runs too.
    bool acceptsWeakOnly;
    // The keys are the development pairs, whose private halves anyone can read.
    bool developmentKeys;
};

// The policy of a program without a readable record: the strong signature is required.
inline constexpr TrustRecord kStrictTrust = {false, false};

// Reads a record's bytes; false for another size or version, or a flag this build does not
// know (a record from a newer build is not guessed at).
bool ParseTrustRecord(const void* data, uint32_t size, TrustRecord* record);

// This program's own record. False when the program carries none or one that does not
// parse; the record is then kStrictTrust.
bool LoadOwnTrust(TrustRecord* record);

enum class PayloadVerdict {
    kAccepted,
    // AuthenticateArchive does not answer AUTH_AUTHENTIC.
    kNotAuthentic,
    // Only the weak signature vouches for it, and the record requires the strong one.
    kNoStrongSignature,
    kStrongSignatureFails,
    // Reading the archive for the strong check failed (the last error says why): nothing
    // was checked, so nothing is said of the signature.
    kUnreadable,
};

// The rule on a payload: AuthenticateArchiveWithKeys must answer AUTH_AUTHENTIC, and unless
// the record accepts weak-only payloads the strong signature must verify with the strong key
// of keys (the built-in one when that is null). authCode (optional) gets AuthenticateArchive's
// code.
PayloadVerdict CheckPayload(VFile::HVARCHIVE archive, const VFile::AuthKeys& keys, const TrustRecord& record,
                            uint32_t* authCode);

// Why a payload was refused, as one sentence for the patch log; empty for kAccepted,
// kNotAuthentic, whose code says it, and kUnreadable, whose last error says it.
const char* PayloadVerdictText(PayloadVerdict verdict);
