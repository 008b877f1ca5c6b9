// VStr::Printf and VStr::VPrintf through the C run time's bounded formatter.
//
// Both targets format by the C99 rules, so that %lld, %zu, %hhd and %e look the same
// everywhere. The mingw run time provides its own conforming formatter only when this is
// set before its headers; glibc ignores it.
#define __USE_MINGW_ANSI_STDIO 1

#include <cstdarg>
#include <cstdio>

#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"

namespace VStr {

int32_t VPrintf(char* buffer, uint32_t capacity, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (capacity == 0) return 0;
    // Library option 10 (the library's own positional formatter) stays off in this
    // program: every call goes to the run time's formatter.
    const int result = std::vsnprintf(buffer, capacity, format, args);
    if (result < 0) {
        // What a failed conversion left in the buffer is unspecified: report no text.
        buffer[0] = '\0';
        return capacity == kNoLimit ? -1 : 0;
    }
    if (capacity == kNoLimit || static_cast<uint32_t>(result) < capacity) return result;
    // Cut: the formatter has terminated at capacity - 1 already; the zero is stored here
    // as well so that the result never depends on that.
    buffer[capacity - 1] = '\0';
    return static_cast<int32_t>(capacity - 1);
}

int32_t Printf(char* buffer, uint32_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = VPrintf(buffer, capacity, format, args);
    va_end(args);
    return result;
}

}  // namespace VStr
