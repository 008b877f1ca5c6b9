// What tvx build says it wrote.
#include "tools/tvx/summary.h"

namespace Tvx {

namespace {

// Builds the success line of a build from the options and the file list, with Count choosing
// singular or plural, so 1 gives "1 byte" and 0 gives "0 bytes".
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string ArchiveSummary(const std::string& path, const ArchiveOptions& options,
                           const std::vector<FileEntry>& files, uint64_t size) {
    size_t markers = 0;
    for (const FileEntry& file : files)
        if (file.deletionMarker) ++markers;
    // Deletion markers are entries too: 4 entries with 1 marker give "3 files".
    std::vector<std::string> parts = {Count(files.size() - markers, "file", "files")};
    if (markers != 0) parts.push_back(Count(markers, "deletion marker", "deletion markers"));
    if (options.listfile) parts.push_back("\"(listfile)\"");
    if (options.attributes != 0) parts.push_back("\"(attributes)\"");
    if (options.reserveSignature) parts.push_back("a reserved \"(signature)\"");
    std::string text = "wrote " + path + ": ";
    // Parts A, B and C become "A, B and C"; a single part gets no separator.
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text + ", " + Count(size, "byte", "bytes");
}

}  // namespace Tvx
