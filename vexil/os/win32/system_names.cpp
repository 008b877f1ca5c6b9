// The user's and the computer's names.
#include <windows.h>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"

namespace VOs {

namespace {

// Reads the user's or the computer's name into a local array of full size, then copies what fits
// into the caller's buffer. A cut name still counts as success and is terminated: "Alice" with
// capacity 4 becomes "Ali". CopyCut needs a capacity of at least 1, which both callers check.
bool CopyCut(const char* text, char* buffer, uint32_t capacity) {
    uint32_t length = 0;
    while (text[length] != '\0' && length + 1 < capacity) {
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = '\0';
    return true;
}

}  // namespace

bool SystemUserName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    buffer[0] = '\0';
    char name[257];
    DWORD size = sizeof(name);
    if (!GetUserNameA(name, &size)) return false;
    name[sizeof(name) - 1] = '\0';
    return CopyCut(name, buffer, capacity);
}

bool SystemComputerName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Emptied first, so a failed query leaves an empty string.
    buffer[0] = '\0';
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size)) return false;
    name[sizeof(name) - 1] = '\0';
    return CopyCut(name, buffer, capacity);
}

}  // namespace VOs
