// tvx's reading commands: list, extract and info. They read through the library, so they
// also work on an archive appended to an executable.
#pragma once
#include <string>
#include <vector>

namespace Tvx {

// "what: the library's last error in words (ITS_NAME)".
std::string LibraryError(const std::string& what);
// The same for a failure to find or read a name in an archive: a name it does not hold is
// "not in the archive".
std::string StoredFileError(const std::string& what);

// Names from "(listfile)" with size and stored size. An archive without "(listfile)" is said
// to be one and fails. Exit status.
int RunList(const std::string& archive);
// Each name into folder (created as needed); '\' in a stored name makes subfolders. Names
// that would leave the folder are refused. No names: every name of "(listfile)", and an
// archive without one fails. Exit status.
int RunExtract(const std::string& archive, const std::vector<std::string>& names, const std::string& folder);
// The header, the tables' sizes and every block with its flags (and name, when the list
// file gives it). Exit status.
int RunInfo(const std::string& archive);

}  // namespace Tvx
