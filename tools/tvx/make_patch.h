// tvx make-patch: from two releases of a game folder to the patch program in one step.
#pragma once
#include <string>

#include "tools/tvx/diff.h"

namespace Tvx {

struct MakePatchOptions {
    DiffOptions diff;
    std::string runner;  // the runner program the payload is appended to; empty: the kit's Windows runner
    std::string weakKey;
    std::string strongKey;
};

// The steps an author would take by hand, with the tool's own functions and in a work folder
// beside out: tvx diff of the releases, tvx build of its manifest, tvx sign with the keys
// given (either or both), tvx append to the runner, and tvx check of the program against a
// copy of the old release. Only when the check says the run would succeed there does the
// program become out; otherwise, and on any failure before, nothing is left behind (an earlier
// out stays as it was). The steps print what they print on their own.
// Exit status: 0 written, 1 refused or failed.
int RunMakePatch(const std::string& oldFolder, const std::string& newFolder, const std::string& out,
                 const MakePatchOptions& options);

}  // namespace Tvx
