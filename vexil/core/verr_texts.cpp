// VErr: the texts of the critical-error display. A program may carry its own (string
// resources 0x5100 + n, for example translated ones); these are the library's own.
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"

namespace VErr {

namespace {

constexpr uint32_t kDisplayTextBase = 0x5100;

constexpr const char* kBuiltInTexts[] = {
    "ERROR #%u (0x%08x) %s",
    "This application has encountered a critical error:\n\n%s\n",
    "Program:\t%s\n",
    "File:\t%s\nLine:\t%d\n",
    "Function:\t%s\n",
    "Object:\t%s\n",
    "Handle:\t%s\n",
    "Expr:\t%s\n\n",
    "\n%s\n\n",
    "Press OK to terminate the application.",
    "Do you wish to keep running anyway?\n\tOK:\tKeep running\n\tCancel:\tTerminate application",
    "File:\t%s\n",
    "Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate application",
    "Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate "
    "application\n\tCancel:\tKeep running",
    "Exception:\t%s\n",
    "The instruction at \"0x%08X\" referenced memory at \"0x%08X\".\nThe memory could not be \"%s\".",
    "read",
    "written",
    "Couldn't locate the \"DbgHelp.dll\" debugging DLL.\n\nSome debugging information will be missing "
    "from error log files. Press OK to continue, or press Cancel to terminate the program.",
    "Missing Debugging DLL",
};
constexpr uint32_t kTextCount = sizeof(kBuiltInTexts) / sizeof(kBuiltInTexts[0]);

// The arguments that a format consumes, one letter each: 'i' an int-sized number, 's' a
// text. False for what the display never passes (lengths, '*', positions, other kinds).
bool ArgumentKinds(const char* format, char* kinds, uint32_t capacity) {
    uint32_t count = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') continue;
        ++at;
        if (*at == '%') continue;
        while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0')
            ++at;
        while ((*at >= '0' && *at <= '9') || *at == '.')
            ++at;
        char kind;
        switch (*at) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                kind = 'i';
                break;
            case 's':
                kind = 's';
                break;
            default:
                return false;
        }
        if (count + 1 >= capacity) return false;
        kinds[count++] = kind;
    }
    kinds[count] = '\0';
    return true;
}

}  // namespace

uint32_t GetDisplayText(uint32_t n, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (n >= kTextCount) return 0;
    uint32_t length = VOs::ResourceLoadString(VOs::ProgramModule(), kDisplayTextBase + n, buffer, size);
    if (length != 0) return length;
    return Internal::CopyText(buffer, size, kBuiltInTexts[n]);
}

namespace Internal {

uint32_t GetDisplayFormat(uint32_t n, char* buffer, uint32_t size) {
    uint32_t length = GetDisplayText(n, buffer, size);
    if (length == 0) return 0;
    // The display formats with these texts: one that asks for other arguments than the
    // built-in text would read what was never passed.
    char wanted[16];
    char found[16];
    if (ArgumentKinds(kBuiltInTexts[n], wanted, sizeof(wanted)) &&
        ArgumentKinds(buffer, found, sizeof(found)) && strcmp(wanted, found) == 0)
        return length;
    return CopyText(buffer, size, kBuiltInTexts[n]);
}

}  // namespace Internal

}  // namespace VErr
