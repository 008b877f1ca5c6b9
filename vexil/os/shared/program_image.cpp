// Which first bytes make a program file on each system. Both sides compile the rules of both,
// so that a tool on one system can tell what a runner of the other one would start.
#include <cstring>

#include "vexil/os/process.h"

namespace VOs {

namespace {

bool EndsWithI(const char* text, const char* tail) {
    const size_t length = std::strlen(text);
    const size_t tailLength = std::strlen(tail);
    if (length < tailLength) return false;
    for (size_t i = 0; i < tailLength; ++i) {
        char a = text[length - tailLength + i];
        char b = tail[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool ProgramImageAccepted(ProgramSystem system, const char* path, const void* head, uint32_t size) {
    const auto* bytes = static_cast<const unsigned char*>(head);
    if (system == ProgramSystem::kWindows) {
        // Command scripts go to the command interpreter, whatever they hold.
        if (path != nullptr && (EndsWithI(path, ".bat") || EndsWithI(path, ".cmd"))) return true;
        return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
    }
    if (size >= 4 && std::memcmp(bytes,
                                 "\x7F"
                                 "ELF",
                                 4) == 0)
        return true;
    return size >= 2 && bytes[0] == '#' && bytes[1] == '!';
}

}  // namespace VOs
