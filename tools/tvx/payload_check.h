// What a payload's script shows wrong by itself, whatever game folder it meets: the lines
// that the runner fails on in every folder. tvx append refuses such a payload and tvx check
// names them before it goes through the script.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vexil/archive/vfile.h"

namespace Tvx {

// A failing line: its number in the script (lines counted as an editor counts them: CR LF,
// LF and a lone CR each end one) and what the runner logs for it.
struct ScriptProblem {
    uint32_t line;
    std::string message;
};

// Goes through a script's text (zero-terminated, cut into lines in place) as the runner
// reads it, calling each line that holds a command word with its number.
void ForEachScriptLine(char* text, const std::function<void(uint32_t number, char* line)>& visit);

// The argument problem of a command line that the payload alone shows, or empty: an unknown
// command word, an argument that is missing (or too long to be a path), a MakeFolder above
// the game folder, an Extract of a name that the archive does not hold. In the runner's words.
std::string PayloadLineProblem(VFile::HVARCHIVE archive, const char* line);

// Loads the archive's "daskell.lst" and lists every line with such a problem. False when the
// script cannot be loaded (*error says why); the runner then has nothing to run.
bool FindScriptProblems(VFile::HVARCHIVE archive, std::vector<ScriptProblem>* problems, std::string* error);
// The same as one sentence for a refusal ("the script fails in every game folder: line 2:
// ...; line 5: ..."), or empty when there is none (or no script, which the caller reports).
std::string ScriptProblemsText(VFile::HVARCHIVE archive);

}  // namespace Tvx
