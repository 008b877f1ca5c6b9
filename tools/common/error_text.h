// Error codes in words for the people who run the tools: "the file is not in the archive
// (ERROR_FILE_NOT_FOUND)" rather than a number. The codes are those of vexil/os/errors.h
// and the library's own (vexil/core/verr_codes.h).
#pragma once
#include <cstdint>
#include <string>

namespace Tools {

// A few codes mean something narrower where they were met: "not found" looking a name up in
// an archive is a name that the archive does not store, in the registry a key or value that
// is not there.
enum class ErrorPlace { kFiles, kArchive, kRegistry };

// The code's meaning in words, then its name in parentheses. A code that the tools do not
// know gets the message table's text, else "an unknown error", and its number in hex.
std::string ErrorText(uint32_t code, ErrorPlace place = ErrorPlace::kFiles);

}  // namespace Tools
