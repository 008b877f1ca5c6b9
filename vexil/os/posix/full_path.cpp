// The full path by name alone: the system has no call that leaves links unresolved and
// missing parts allowed, so the parts are put together here, as Windows does.
#include <unistd.h>

#include <cstring>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace VOs {

namespace {

// Whether path is absolute with no "." or ".." part and no empty one: then it is its own full
// path, and keeps the separators it was written with.
bool AlreadyFull(const std::string& path) {
    if (!IsPathSeparator(path[0])) return false;
    for (size_t at = 1; at < path.size();) {
        size_t end = at;
        while (end < path.size() && !IsPathSeparator(path[end]))
            ++end;
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return end == path.size() && part.empty();
        at = end + 1;
    }
    return true;
}

}  // namespace

bool FullPathName(const char* path, char* out, uint32_t capacity) {
    if (out && capacity != 0) out[0] = '\0';
    if (!path || !*path || !out || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::string whole;
    if (!IsPathSeparator(path[0])) {
        char current[4096];
        if (!getcwd(current, sizeof current)) {
            SetLastError(kErrorFilenameExcedRange);
            return false;
        }
        whole = current;
        whole += kPathSeparator;
    }
    whole += path;
    std::string result;
    if (AlreadyFull(whole)) {
        result = whole;
    } else {
        result.assign(1, kPathSeparator);
        for (size_t at = 0; at < whole.size();) {
            while (at < whole.size() && IsPathSeparator(whole[at]))
                ++at;
            size_t end = at;
            while (end < whole.size() && !IsPathSeparator(whole[end]))
                ++end;
            const std::string part = whole.substr(at, end - at);
            if (part == "..") {
                while (result.size() > 1 && result.back() != kPathSeparator)
                    result.pop_back();
                if (result.size() > 1) result.pop_back();
            } else if (!part.empty() && part != ".") {
                if (result.size() > 1) result += kPathSeparator;
                result += part;
            }
            at = end;
        }
        // A folder named with its separator keeps it.
        if (IsPathSeparator(whole.back()) && result.size() > 1) result += kPathSeparator;
    }
    if (result.size() >= capacity) {
        SetLastError(kErrorFilenameExcedRange);
        return false;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

}  // namespace VOs
