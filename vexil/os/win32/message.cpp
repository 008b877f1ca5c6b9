// Message tables on Windows: the system's message formatter, from a module's message-table
// resource or from the system's own messages.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"

namespace VOs {

namespace {

// Formats into a buffer of the system's and copies what fits: the formatter itself fails
// outright, rather than cutting, when the caller's buffer is too small.
uint32_t FormatWith(DWORD flags, const void* source, uint32_t code, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return 0;
    }
    buffer[0] = '\0';
    char* text = nullptr;
    DWORD length =
        FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 && ::GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND) {
        // Our table is English only: on a system in another language, language 0 lets the
        // formatter fall back to it instead of giving no text at all.
        if (text != nullptr) LocalFree(text);
        text = nullptr;
        length = FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, code, 0,
                                reinterpret_cast<char*>(&text), 0, nullptr);
    }
    if (length == 0 || text == nullptr) {
        DWORD error = ::GetLastError();
        if (text != nullptr) LocalFree(text);
        ::SetLastError(error != 0 ? error : kErrorMrMidNotFound);
        return 0;
    }
    uint32_t count = length < capacity - 1 ? length : capacity - 1;
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = text[i];
    buffer[count] = '\0';
    LocalFree(text);
    return count;
}

}  // namespace

ModuleHandle ProgramModule() {
    return GetModuleHandleA(nullptr);
}

// No FORMAT_MESSAGE_IGNORE_INSERTS here: without arguments, a message that needs an
// insert yields no text.
uint32_t FormatModuleMessage(ModuleHandle module, uint32_t code, char* buffer, uint32_t capacity) {
    return FormatWith(FORMAT_MESSAGE_FROM_HMODULE, module, code, buffer, capacity);
}

uint32_t FormatSystemMessage(uint32_t code, char* buffer, uint32_t capacity) {
    return FormatWith(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, buffer, capacity);
}

uint32_t FormatExceptionMessage(uint32_t code, char* buffer, uint32_t capacity) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) {
        if (buffer != nullptr && capacity != 0) buffer[0] = '\0';
        return 0;
    }
    return FormatWith(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll, code, buffer,
                      capacity);
}

}  // namespace VOs
