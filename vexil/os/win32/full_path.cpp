/*
 * Makes a path absolute in the caller's buffer, leaving that buffer empty on failure.
 */
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace VOs {

bool FullPathName(const char* path, char* out, uint32_t capacity) {
    if (out && capacity != 0) out[0] = '\0';
    if (!path || !*path || !out || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const DWORD length = GetFullPathNameA(path, capacity, out, nullptr);
    // A result that does not fit returns the size needed, terminator included, so length equal to
    // capacity is already a failure.
    if (length == 0 || length >= capacity) {
        const DWORD error = ::GetLastError();
        out[0] = '\0';
        SetLastError(length == 0 && error != 0 ? error : kErrorFilenameExcedRange);
        return false;
    }
    return true;
}

}  // namespace VOs
