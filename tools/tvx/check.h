// tvx check: what a patch program's script would do in a game folder, without doing it.
#pragma once
#include <cstdio>
#include <string>

namespace Tvx {

// Looks for the game as the runner started from gameFolder would (its own locator: the game's
// program beside it, else the registry's install path, whose folder the script then runs in),
// opens the program as the runner opens itself, authenticates it with the keys and policy of
// the runner (read out of the program itself, or out of runner when that is given, for an
// archive not yet appended; printed with their fingerprints), names the script's lines that
// fail in every folder, and goes through its "daskell.lst" line by line as the runner would,
// writing nothing. Every line prints a verdict: ok, warning (the runner logs a warning and
// goes on) or error (the runner fails there and runs nothing after it), with the first line
// of each message that the runner logs for it ("logs:"); then the programs that would be
// started, by the rules of the runner's system (what the runner is: a Windows or a native
// program). The effects of earlier lines count for later ones (a file that Extract writes
// exists for a later MustExist, with the permissions of the file it replaced; a folder that
// Backup creates takes later copies). tests/e2e/check_agreement_cases.py holds it to real runs.
// Exit status: 0 when the run would succeed (warnings included), 1 when it would fail. The
// report goes to out; problems that stop the check to standard error.
int RunCheck(const std::string& program, const std::string& gameFolder, const std::string& runner,
             std::FILE* out = stdout);

}  // namespace Tvx
