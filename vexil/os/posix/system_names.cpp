// The user's and the computer's names: the account of the real user, and the host name.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"

namespace VOs {

namespace {

void CopyCut(const char* text, char* buffer, uint32_t capacity) {
    uint32_t length = 0;
    while (text[length] != '\0' && length + 1 < capacity) {
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = '\0';
}

}  // namespace

bool SystemUserName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    buffer[0] = '\0';
    passwd entry;
    passwd* found = nullptr;
    char storage[4096];
    if (getpwuid_r(getuid(), &entry, storage, sizeof(storage), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        CopyCut(found->pw_name, buffer, capacity);
        return true;
    }
    // No account entry (a container's bare uid): the login name, if the session has one.
    char login[256];
    if (getlogin_r(login, sizeof(login)) == 0) {
        CopyCut(login, buffer, capacity);
        return true;
    }
    SetLastError(kErrorFileNotFound);
    return false;
}

bool SystemComputerName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    buffer[0] = '\0';
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    name[sizeof(name) - 1] = '\0';
    CopyCut(name, buffer, capacity);
    return true;
}

}  // namespace VOs
