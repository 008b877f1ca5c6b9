// tvx check: what a patch program's script would do in a game folder, without doing it.
#pragma once
#include <string>

namespace Tvx {

// Opens the program as the runner opens itself, authenticates it with the keys and policy of
// the runner (read out of the program itself, or out of runner when that is given, for an
// archive not yet appended; printed with their fingerprints) and goes through its
// "daskell.lst" line by line against gameFolder, as the runner would, writing nothing. Every
// line prints a verdict: ok, warning (the runner logs a warning and goes on) or error (the
// runner fails there and runs nothing after it); then the programs that would be started.
// The effects of earlier lines count for later ones (a file that Extract writes exists for a
// later MustExist, a folder that Backup creates for a later copy).
// Exit status: 0 when the run would succeed (warnings included), 1 when it would fail.
int RunCheck(const std::string& program, const std::string& gameFolder, const std::string& runner);

}  // namespace Tvx
