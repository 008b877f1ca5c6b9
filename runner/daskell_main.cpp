// The Daskell runner's main function. It takes no arguments: everything it needs is built in.
#include "runner/daskell.h"
#include "runner/logfile.h"
#include "vexil/os/instance.h"

int main() {
    LibraryStartup();
    // No system box for a missing drive or medium: such reads simply fail.
    VOs::SetFailCriticalErrors();
    // A failed read of an archive fails at once, never retried or shown: the archive
    // module's read-error handling is set to that here once the module exists.

    uint32_t exitCode = 0;
    // Another copy or the updater runs: end quietly, logging and writing nothing.
    if (!CheckOtherInstances()) {
        LogWriteHeader();
        bool failed = RunPatch() == 0;
        LogFinish(failed);
        exitCode = failed ? 1 : 0;
    }
    SetExitCode(exitCode);
    LibraryShutdown();
    return static_cast<int>(exitCode);
}
