// tvx sign and tvx verify. Both open the archive through the library, so the file may also
// be a program with an archive appended.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Tvx {

// Signs in place (through a file beside it): first the weak signature into the reserved
// "(signature)" with the 512-bit key at weakKey, then the strong block after the archive
// with the 2048-bit key at strongKey, replacing a block that is there. Either key path may
// be empty, not both; without the strong key a warning says that a default runner refuses
// the result. Exit status: 0 signed, 1 not (the file is left as it was).
int RunSign(const std::string& path, const std::string& weakKey, const std::string& strongKey);

// Authenticates with the public key files given (260 bytes: strong; an 84-byte blob: weak;
// at most one of each), with the keys of the runner program given, or with the built-in
// keys; prints the keys' fingerprints, then the result code by name on the last line. Exit
// status: 0 for AUTH_AUTHENTIC, 1 otherwise. With a runner the decision is the runner's
// (its keys and its signature policy): a line before the code says whether it runs the
// payload, and the exit status follows it.
int RunVerify(const std::string& path, const std::vector<std::string>& keyFiles, const std::string& runner);

// Why an authentication result refuses an archive, in words for the author; empty for
// AUTH_AUTHENTIC.
std::string AuthResultReason(uint32_t code);

}  // namespace Tvx
