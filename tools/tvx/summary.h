// The line that tvx build prints on success, saying what the archive holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvx/writer.h"

namespace Tvx {

// "wrote PATH: 3 files, 1 deletion marker, "(listfile)" and a reserved "(signature)", 20480
// bytes": the files and markers of the list, the special files that the options add, and
// the archive's size.
std::string ArchiveSummary(const std::string& path, const ArchiveOptions& options,
                           const std::vector<FileEntry>& files, uint64_t size);

}  // namespace Tvx
