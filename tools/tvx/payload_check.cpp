// The payload's own faults, found with the runner's reading of lines, command words and
// arguments (runner/script.h) and the texts that its commands log for them.
#include "tools/tvx/payload_check.h"

#include <cstring>
#include <string>

#include "runner/script.h"
#include "tools/tvx/inspect.h"
#include "vexil/os/path.h"

namespace Tvx {

namespace {

// The runner's texts for a missing first and second argument of each command.
struct ArgumentTexts {
    ScriptCommand command;
    const char* first;
    const char* second;  // null: the command takes one argument
};

constexpr ArgumentTexts kArgumentTexts[] = {
    {ScriptCommand::kDelete, "ERROR: invalid argument to delete command", nullptr},
    {ScriptCommand::kExtract, "ERROR: invalid argument to EXTRACT command", nullptr},
    {ScriptCommand::kExecute, "ERROR: invalid argument to EXECUTE command", nullptr},
    {ScriptCommand::kBackup, "ERROR: invalid source argument to backup command",
     "ERROR: invalid destination folder argument to backup command"},
    {ScriptCommand::kMustExist, "ERROR: invalid argument to MUSTEXIST command", nullptr},
    {ScriptCommand::kMakeFolder, "ERROR: invalid argument to MAKEFOLDER command", nullptr},
};

}  // namespace

void ForEachScriptLine(char* text, const std::function<void(uint32_t number, char* line)>& visit) {
    // The runner skips blank lines and runs of line ends; the numbers count the line ends of
    // the text before each line (CR LF, LF and a lone CR), as an editor numbers lines. They
    // are counted in a copy, since the reading cuts the text up.
    const std::string original = text;
    size_t counted = 0;
    uint32_t number = 1;
    for (char* cursor = text; cursor != nullptr;) {
        char* line = TakeScriptLine(&cursor);
        for (const auto offset = static_cast<size_t>(line - text); counted < offset; ++counted) {
            const char c = original[counted];
            if (c == '\n' || (c == '\r' && original[counted + 1] != '\n')) ++number;
        }
        char word[kCommandWordSize];
        TakeCommandWord(line, word);
        if (word[0] != '\0') visit(number, line);
    }
}

std::string PayloadLineProblem(VFile::HVARCHIVE archive, const char* line) {
    char word[kCommandWordSize];
    const char* rest = TakeCommandWord(line, word);
    const ScriptCommand command = FindCommand(word);
    if (command == ScriptCommand::kUnknown)
        return std::string("ERROR: unknown command '") + word + "' in daskell script";
    for (const ArgumentTexts& texts : kArgumentTexts) {
        if (texts.command != command) continue;
        char first[VOs::kPathCapacity];
        if (!TakeArgument(&rest, first)) return texts.first;
        char second[VOs::kPathCapacity];
        if (texts.second != nullptr && !TakeArgument(&rest, second)) return texts.second;
        if (command == ScriptCommand::kMakeFolder) {
            char resolved[VOs::kPathCapacity];
            if (!ResolveFolderArgument(first, resolved))
                return std::string("ERROR: unable to create directory '") + first +
                       "': it lies above the game folder";
        }
        if (command == ScriptCommand::kExtract) {
            VFile::HVFILE stored = nullptr;
            if (VFile::OpenFile(archive, first, 0, &stored) == 0)
                return std::string("ERROR: unable to load file '") + first + "' from patch archive";
            VFile::CloseFile(stored);
        }
    }
    return "";
}

bool FindScriptProblems(VFile::HVARCHIVE archive, std::vector<ScriptProblem>* problems, std::string* error) {
    char* text = nullptr;
    uint32_t size = 0;
    if (VFile::LoadFile(archive, kScriptName, reinterpret_cast<void**>(&text), &size, 1, 0, nullptr) == 0) {
        *error = LibraryError(std::string("\"") + kScriptName + "\" cannot be loaded");
        return false;
    }
    ForEachScriptLine(text, [&](uint32_t number, char* line) {
        std::string message = PayloadLineProblem(archive, line);
        if (!message.empty()) problems->push_back({number, message});
    });
    VFile::UnloadFile(text);
    return true;
}

std::string ScriptProblemsText(VFile::HVARCHIVE archive) {
    std::vector<ScriptProblem> problems;
    std::string error;
    if (!FindScriptProblems(archive, &problems, &error) || problems.empty()) return "";
    std::string text = "the script fails in every game folder:";
    for (const ScriptProblem& problem : problems)
        text += (&problem == &problems.front() ? " line " : "; line ") + std::to_string(problem.line) + ": " +
                problem.message;
    return text;
}

}  // namespace Tvx
