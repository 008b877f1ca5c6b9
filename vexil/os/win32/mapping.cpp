// Read-only file mapping on Windows.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/mapping.h"

namespace VOs {

// On success the caller owns the mapping and its view and gives both back through FileUnmap. After
// a failure a non-null out is empty, which FileUnmap accepts.
bool FileMapReadOnly(FileHandle file, FileMapping* out) {
    if (out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = {};
    if (file == nullptr) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    HANDLE native = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(native, &size)) return false;
    // The system refuses to map an empty file; say so before asking it.
    if (size.QuadPart == 0) {
        ::SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    // Zero for both size halves means the file's current size.
    HANDLE mapping = CreateFileMappingA(native, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        // Saved first, because CloseHandle may overwrite it.
        DWORD error = ::GetLastError();
        CloseHandle(mapping);
        ::SetLastError(error);
        return false;
    }
    out->mapping = mapping;
    out->view = static_cast<const uint8_t*>(view);
    out->size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

// Clearing the structure at the end makes a second call harmless; it does not close the file
// handle.
void FileUnmap(FileMapping* mapping) {
    if (mapping == nullptr) return;
    if (mapping->view != nullptr) UnmapViewOfFile(mapping->view);
    if (mapping->mapping != nullptr) CloseHandle(mapping->mapping);
    *mapping = {};
}

}  // namespace VOs
