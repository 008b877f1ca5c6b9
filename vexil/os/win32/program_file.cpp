// Whether the system would start a program file: an "MZ" image, or a command script that
// the system hands to its command interpreter. Every file may be executed here.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace VOs {

bool ProgramFileCheck(const char* path) {
    if (path == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char head[kProgramHeadSize] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    if (!read) return false;
    if (!ProgramImageAccepted(ProgramSystem::kWindows, path, head, got)) {
        ::SetLastError(kErrorBadExeFormat);
        return false;
    }
    return true;
}

bool ProgramImageCheck(const char* path, const void* head, uint32_t size, const char*) {
    if (path == nullptr || (head == nullptr && size != 0)) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!ProgramImageAccepted(ProgramSystem::kWindows, path, head, size)) {
        ::SetLastError(kErrorBadExeFormat);
        return false;
    }
    return true;
}

}  // namespace VOs
