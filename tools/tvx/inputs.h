// What tvx build archives: files and folders named on the command line, or a JSON manifest.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvx/writer.h"

namespace Tvx {

// Names the file at path as entry's source, with its size, and its modification time as
// entry->fileTime; the writer reads a regular file while it writes the archive. Anything
// else that can be read (a pipe, a device) is read into entry->data now. A folder, or a
// file that cannot be opened, is an error.
bool ReadSource(const std::string& path, FileEntry* entry, std::string* error);

// The stored name for a path given on the command line: folders kept with '\' separators,
// a leading "./" dropped; an absolute path keeps only its file name.
std::string DefaultStoredName(const std::string& path);

// Adds FILE or FILE=STORED_NAME, with the per-file options of proto. A folder adds every
// file below it, sorted by path, named relative to it (under STORED_NAME when given).
bool AddArgument(const std::string& argument, const FileEntry& proto, std::vector<FileEntry>* files,
                 std::string* error);

// Reads a manifest (docs/authoring.md): archive options override those in *options, and
// file options default to proto's. Sources are relative to the manifest's folder.
bool ReadManifest(const std::string& path, const FileEntry& proto, ArchiveOptions* options,
                  std::vector<FileEntry>* files, std::string* error);

}  // namespace Tvx
