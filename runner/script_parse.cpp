// Reading a script: its lines, command words and arguments, shared by the interpreter and
// by tools that read a script without running it.
#include <cstring>

#include "runner/script.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"

namespace {

constexpr char kLineEnds[] = "\r\n\x1A";
constexpr char kWordSeparators[] = " \t\r\n\x1A\"";
constexpr char kArgumentSeparators[] = "\t\r\n\x1A\"";
constexpr char kWhiteSpace[] = " \t\n\v\f\r";

struct CommandName {
    const char* name;
    ScriptCommand command;
};

// Compared in this order.
constexpr CommandName kCommands[] = {
    {"Delete", ScriptCommand::kDelete},       {"Extract", ScriptCommand::kExtract},
    {"Execute", ScriptCommand::kExecute},     {"Backup", ScriptCommand::kBackup},
    {"MustExist", ScriptCommand::kMustExist},
};

bool IsIn(char c, const char* set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

int NextArgument(const char** cursor, char* buffer, uint32_t size) {
    if (cursor == nullptr || *cursor == nullptr || buffer == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        if (buffer != nullptr && size != 0) buffer[0] = '\0';
        return 0;
    }
    while (IsIn(**cursor, kWhiteSpace))
        ++*cursor;
    VStr::Tokenize(cursor, buffer, size, kArgumentSeparators, nullptr);
    size_t length = std::strlen(buffer);
    while (length != 0 && IsIn(buffer[length - 1], kWhiteSpace))
        buffer[--length] = '\0';
    return length != 0;
}

char* TakeScriptLine(char** cursor) {
    char* line = *cursor;
    char* end = line;
    while (*end != '\0' && !IsIn(*end, kLineEnds))
        ++end;
    if (*end == '\0') {
        *cursor = nullptr;
        return line;
    }
    *end++ = '\0';
    while (IsIn(*end, kLineEnds))
        ++end;
    *cursor = end;
    return line;
}

const char* TakeCommandWord(const char* line, char* word) {
    const char* rest = line;
    VStr::Tokenize(&rest, word, kCommandWordSize, kWordSeparators, nullptr);
    return rest;
}

ScriptCommand FindCommand(const char* word) {
    for (const CommandName& entry : kCommands) {
        if (VStr::CompareI(word, entry.name, VStr::kNoLimit) == 0) return entry.command;
    }
    return ScriptCommand::kUnknown;
}
