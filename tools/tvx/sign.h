// tvx sign and tvx verify. Both open the archive through the library, so the file may also
// be a program with an archive appended.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/trust.h"
#include "vexil/archive/vfile.h"

namespace Tvx {

// Signs in place (through a file beside it): first the weak signature into the reserved
// "(signature)" with the 512-bit key at weakKey, then the strong block after the archive
// with the 2048-bit key at strongKey, replacing a block that is there. Either key path may
// be empty, not both; without the strong key a warning says that a default runner refuses
// the result. On success one line, to report, names the file and the signatures made. Exit
// status: 0 signed, 1 not (the file is left as it was), 2 for neither key given.
int RunSign(const std::string& path, const std::string& weakKey, const std::string& strongKey,
            std::FILE* report = stdout);

// Authenticates with the public key files given (260 bytes: strong; an 84-byte blob: weak;
// at most one of each), with the keys of the runner program given, or with the built-in
// keys; prints the keys' fingerprints, then the result code by name on the last line. Exit
// status: 0 for AUTH_AUTHENTIC, 1 otherwise. With a runner the decision is the runner's
// (its keys and its signature policy): a line before the code says whether it runs the
// payload, and the exit status follows it. A "(signature)" reserved by tvx build and never
// signed is named as such, on standard error when there is no runner.
int RunVerify(const std::string& path, const std::vector<std::string>& keyFiles, const std::string& runner);

// Why an authentication result refuses an archive, in words for the author; empty for
// AUTH_AUTHENTIC.
std::string AuthResultReason(uint32_t code);

// Whether the archive's "(signature)" is the reserve that tvx build writes, its signature
// still all zeros: a step of signing was left out, which "does not verify" would hide.
bool HasUnsignedReserve(VFile::HVARCHIVE archive);
inline constexpr const char kUnsignedReserveText[] =
    "the archive's weak signature is reserved but was never signed (tvx sign --weak fills it)";

// Why the runner refuses the archive's payload (VerdictReason), saying so when the reason is
// a reserved "(signature)" that was never signed; empty when it runs it.
std::string RefusalReason(VFile::HVARCHIVE archive, PayloadVerdict verdict, uint32_t authCode);

}  // namespace Tvx
