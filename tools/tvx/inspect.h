// tvx's reading commands: list, extract and info. They read through the library, so they
// also work on an archive appended to an executable.
#pragma once
#include <string>
#include <vector>

namespace Tvx {

// "what: error 0x...: text" for the library's last error.
std::string LibraryError(const std::string& what);

// Names from "(listfile)" with size, stored size and flags. Exit status.
int RunList(const std::string& archive);
// Each name into folder (created as needed); '\' in a stored name makes subfolders. Names
// that would leave the folder are refused. Exit status.
int RunExtract(const std::string& archive, const std::vector<std::string>& names, const std::string& folder);
// The header, the tables' sizes and every block with its flags (and name, when the list
// file gives it). Exit status.
int RunInfo(const std::string& archive);

}  // namespace Tvx
