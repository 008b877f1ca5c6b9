// Driver utilities: joining and splitting paths, and the executable's own path.
#include <cstring>

#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace {

// The length of the text in a buffer of size bytes; an unterminated one is cut at size - 1.
uint32_t BoundedLength(char* text, uint32_t size) {
    uint32_t length = 0;
    while (length < size && text[length] != '\0')
        ++length;
    if (length == size) {
        length = size - 1;
        text[length] = '\0';
    }
    return length;
}

// Where the file-name part of a terminated path starts.
uint32_t FileNameOffset(const char* path) {
    uint32_t start = 0;
    for (uint32_t i = 0; path[i] != '\0'; ++i) {
        if (VOs::IsDriveSeparator(path[i]) || VOs::IsPathSeparator(path[i])) start = i + 1;
    }
    return start;
}

}  // namespace

void PathJoin(char* path, const char* name, uint32_t size) {
    if (path == nullptr || name == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    uint32_t length = BoundedLength(path, size);
    if (length != 0) {
        while (length != 0 && VOs::IsPathSeparator(path[length - 1]))
            --length;
        if (length + 1 < size) path[length++] = VOs::kPathSeparator;
        path[length] = '\0';
    }
    while (VOs::IsPathSeparator(*name))
        ++name;
    VStr::Append(path, name, size);
}

char* PathFileName(char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    return path + FileNameOffset(path);
}

const char* PathFileName(const char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    return path + FileNameOffset(path);
}

void PathRemoveFileName(char* path) {
    if (path == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    uint32_t start = FileNameOffset(path);
    path[start == 0 ? 0 : start - 1] = '\0';
}

int GetExecutablePath(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    buffer[0] = '\0';
    // Asked with room to spare, so that a path cut by the system is told from one that fits:
    // a cut path would name some other file.
    char full[1024];
    uint32_t length = VOs::GetExecutablePath(full, sizeof(full));
    if (length != 0 && (length >= size || length >= sizeof(full) - 1)) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        length = 0;
    }
    if (length == 0) {
        LogPrintf("ERROR: Unable to get executable name\n%s\n\n", LastErrorText());
        return 0;
    }
    memcpy(buffer, full, length + 1);
    return 1;
}

int GetExecutableFolder(char* buffer, uint32_t size) {
    if (!GetExecutablePath(buffer, size)) return 0;
    PathRemoveFileName(buffer);
    return 1;
}
