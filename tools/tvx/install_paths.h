// Where tvx finds the files that `cmake --install` puts beside it. The places are those of the
// install layout (cmake/InstallLayout.cmake), taken relative to the folder of the running
// tvx, so that a kit installed under any prefix, or unpacked from its package anywhere, finds
// its own files.
#pragma once
#include <string>

namespace Tvx {

// The Windows runner installed with the kit, <bindir>/../share/daskell/runner/Daskell.exe as
// seen from this tvx: the runner of a patch program when none is named. The path is given
// whether or not the file is there (a kit installed without the Windows build has none).
// False when the path of the running program cannot be found.
bool DefaultRunnerPath(std::string* path);

}  // namespace Tvx
