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
// be empty, not both. Exit status: 0 signed, 1 not (the file is left as it was).
int RunSign(const std::string& path, const std::string& weakKey, const std::string& strongKey);

// Authenticates with the public key files given (260 bytes: strong; an 84-byte blob: weak;
// at most one of each) or the built-in keys, and prints the result code by name. Exit
// status: 0 for AUTH_AUTHENTIC, 1 otherwise.
int RunVerify(const std::string& path, const std::vector<std::string>& keyFiles);

// Why an authentication result refuses an archive, in words for the author; empty for
// AUTH_AUTHENTIC.
std::string AuthResultReason(uint32_t code);

}  // namespace Tvx
