// Read-only mapping of a whole file into memory, for the weak archive signature, which
// hashes the file where it lies instead of copying it.
#pragma once
#include <cstdint>

#include "vexil/os/file.h"

namespace VOs {

struct FileMapping {
    void* mapping;        // Windows: the file-mapping object; POSIX: unused
    const uint8_t* view;  // the first byte of the file
    uint64_t size;        // the bytes of the view: the file's size when it was mapped
};

// Maps all of the open file (Windows: a PAGE_READONLY, SEC_COMMIT mapping without a name and
// a FILE_MAP_READ view of it). Fails with 1006 for an empty file, 5 for a handle without
// read access and 6 for a null handle; the mapping is all zero after a failure.
bool FileMapReadOnly(FileHandle file, FileMapping* out);
// Unmaps the view, then closes the mapping. A zeroed mapping is left alone.
void FileUnmap(FileMapping* mapping);

}  // namespace VOs
