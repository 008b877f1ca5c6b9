// tvx append: the shippable patch program, a runner with its payload archive behind it.
#pragma once
#include <cstdio>
#include <string>

namespace Tvx {

// Writes out = the runner's bytes, zeros up to the next 512-byte boundary, then the archive
// file as it is (a strong-signature block after it included), with the runner's file mode.
// The result is checked as the runner will check it before it replaces out: it must open as
// an archive, pass the runner's rule on signatures with the keys and policy read out of the
// runner's own resources (printed with their fingerprints), and hold "daskell.lst".
// Otherwise it is refused and nothing is left behind, unless force is set, which writes it
// all the same with a warning. A runner that already carries an archive is refused in the
// same way: the first archive in a file is the one that is read, so the program would run the
// old payload. A runner without a trust record is refused whatever force says: nothing tells
// which keys it checks with. A runner that trusts the development keys is warned about.
// On success one line names what was written. What it prints goes to report, warnings and
// refusals to standard error.
// Exit status: 0 written, 1 refused or failed.
int RunAppend(const std::string& runner, const std::string& archive, const std::string& out, bool force,
              std::FILE* report = stdout);

}  // namespace Tvx
