// What a runner program trusts, read out of its file: the trust record and the public keys
// that the build put into its resources (runner/trust.h). tvx checks a payload with these,
// never with its own keys, so that what it says of a payload is what that runner will do.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/trust.h"
#include "vexil/archive/signature/authenticate.h"

namespace Tvx {

struct RunnerTrust {
    TrustRecord record = kStrictTrust;
    std::vector<uint8_t> strongKey;  // the 260-byte public file form
    std::vector<uint8_t> weakKey;    // the 84-byte public-key blob
    std::string source;              // the program it was read from

    // The keys for the library's checks; valid while this lives.
    VFile::AuthKeys Keys() const;
};

// Reads the runner's trust from the first limit bytes of the program file (a patch program
// holds the runner in front of its payload). False with a message when the file is no
// program of either target, or a program without a complete, well-formed trust.
bool ReadRunnerTrust(const std::string& program, uint64_t limit, RunnerTrust* trust, std::string* error);

// tvx's own weak public key (its key resource), which verify checks with when it is given no
// other; false with a message when the program carries none.
bool BuiltinWeakKey(std::vector<uint8_t>* key, std::string* error);

// The SHA-256 of a key's public file form in hex, which `tvx keygen` prints for the keys it
// makes: an author compares it with theirs.
std::string KeyFingerprint(const std::vector<uint8_t>& key);

// The lines that name the keys a check used and where they came from.
void PrintKeys(std::FILE* out, const std::vector<uint8_t>& strongKey, const std::vector<uint8_t>& weakKey,
               const std::string& source);

// The runner's signature policy in words.
const char* PolicyText(const TrustRecord& record);

// Why the runner refuses a payload, for the author; empty when it runs it.
std::string VerdictReason(PayloadVerdict verdict, uint32_t authCode);

}  // namespace Tvx
