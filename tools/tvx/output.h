// Whole-file reads and the replacing write that every tvx command that writes uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Tvx {

// Reads the whole file; false with a message when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes beside the target first and renames, so that a failure leaves no half file and the
// old one untouched. A file that is replaced keeps its permissions (a signed program stays
// executable).
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace Tvx
