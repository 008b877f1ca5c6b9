// Reading a script: its lines, command words and arguments, and the game paths that its
// arguments name; shared by the interpreter and by tools that read a script without running
// it, so that both take arguments and join paths by the same rules.
#include <cstring>
#include <initializer_list>

#include "runner/script.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace {

constexpr char kLineEnds[] = "\r\n\x1A";
constexpr char kWordSeparators[] = " \t\r\n\x1A\"";
constexpr char kArgumentSeparators[] = "\t\r\n\x1A\"";
constexpr char kWhiteSpace[] = " \t\n\v\f\r";

// Arguments are taken into twice the path size so that one too long to be a path is seen
// whole and refused, never cut into another path.
constexpr uint32_t kArgumentTakeSize = 2 * VOs::kPathCapacity;

struct CommandName {
    const char* name;
    ScriptCommand command;
};

// Compared in this order.
constexpr CommandName kCommands[] = {
    {"Delete", ScriptCommand::kDelete},       {"Extract", ScriptCommand::kExtract},
    {"Execute", ScriptCommand::kExecute},     {"Backup", ScriptCommand::kBackup},
    {"MustExist", ScriptCommand::kMustExist}, {"MakeFolder", ScriptCommand::kMakeFolder},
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

bool TakeArgument(const char** cursor, char* argument, bool* tooLong) {
    char taken[kArgumentTakeSize];
    const bool present = NextArgument(cursor, taken, sizeof taken) != 0;
    const bool fits = std::strlen(taken) < VOs::kPathCapacity;
    if (tooLong != nullptr) *tooLong = present && !fits;
    if (!present || !fits) {
        argument[0] = '\0';
        return false;
    }
    VStr::Copy(argument, taken, VOs::kPathCapacity);
    return true;
}

bool JoinGamePath(const ScriptRun& run, char* joined, const char* first, const char* second,
                  const char* third) {
    VStr::Copy(joined, run.gameFolder, kGamePathJoinSize);
    for (const char* part : {first, second, third}) {
        if (part != nullptr) PathJoin(joined, part, kGamePathJoinSize);
    }
    // One separator throughout: on POSIX the script's backslashes become the '/' that the
    // joins insert, so that the log names paths as the system does.
    for (char* at = joined; *at != '\0'; ++at) {
        if (VOs::IsPathSeparator(*at)) *at = VOs::kPathSeparator;
    }
    if (std::strlen(joined) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    return true;
}

bool GamePath(const ScriptRun& run, char* out, const char* first, const char* second, const char* third) {
    char joined[kGamePathJoinSize];
    const bool fits = JoinGamePath(run, joined, first, second, third);
    VStr::Copy(out, fits ? joined : "", VOs::kPathCapacity);
    return fits;
}
