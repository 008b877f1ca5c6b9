// VErr: short names of library codes and names of system exception codes.
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/message.h"

namespace VErr {

namespace {

// Turns numeric codes into text through two constant tables, one for the library's own error codes
// and one for system exception codes, each searched from the front until a code matches. The two
// lookups differ for a code they don't find: GetErrorName gives an empty string, while
// GetExceptionName asks the system for its message and then falls back on a fixed phrase. They
// also differ in ownership, since one returns a pointer to a string literal and the other fills
// the caller's buffer.
struct CodeName {
    uint32_t code;
    const char* name;
};

constexpr CodeName kErrorNames[] = {
    {VEXIL_ERROR_ASSERTION, "Assertion Failure"},
    {VEXIL_ERROR_NOT_ARCHIVE, "Not Archive"},
    {VEXIL_ERROR_VERSION_MISMATCH, "Version Mismatch"},
    {VEXIL_ERROR_MEMORY_ALREADY_FREED, "Memory Already Freed"},
    {VEXIL_ERROR_MEMORY_CORRUPT, "Memory Corrupt"},
    {VEXIL_ERROR_MEMORY_INVALID_BLOCK, "Memory Invalid Block"},
    {VEXIL_ERROR_MEMORY_NEVER_RELEASED, "Memory Never Released"},
    {VEXIL_ERROR_HANDLE_NEVER_RELEASED, "Handle Never Released"},
    {VEXIL_ERROR_ACCESS_OUT_OF_BOUNDS, "Access Out Of Bounds"},
    {VEXIL_ERROR_FILE_CORRUPT, "File Corrupt"},
    {VEXIL_ERROR_FATAL_EXCEPTION, "Fatal Exception"},
    {VEXIL_ERROR_FATAL_CONDITION, "Fatal Condition"},
};

constexpr CodeName kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

}  // namespace

const char* GetErrorName(uint32_t code) {
    for (const CodeName& entry : kErrorNames) {
        if (entry.code == code) return entry.name;
    }
    // Not null, so a caller can print or test the result without a check of its own.
    return "";
}

void GetExceptionName(uint32_t code, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    for (const CodeName& entry : kExceptionNames) {
        if (entry.code == code) {
            Internal::CopyText(buffer, size, entry.name);
            return;
        }
    }
    // Leaves a terminated text in the buffer before the system is asked. A non-zero result keeps
    // what the system call wrote.
    buffer[0] = '\0';
    if (VOs::FormatExceptionMessage(code, buffer, size) != 0) return;
    // Replaces whatever the failed call may have left behind.
    Internal::CopyText(buffer, size, "unknown exception");
}

}  // namespace VErr
