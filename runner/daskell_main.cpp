// The Daskell runner's main function. Everything it needs is built in; the one argument it
// reads is the unattended switch of automated installs (runner/command_line.h).
#include "runner/command_line.h"
#include "runner/daskell.h"
#include "runner/logfile.h"
#include "vexil/os/instance.h"

int main(int argc, char** argv) {
    ReadCommandLine(argc, argv);
    LibraryStartup();
    // No system box for a missing drive or medium: such reads simply fail.
    VOs::SetFailCriticalErrors();

    uint32_t exitCode = 0;
    // Another copy or the updater runs: end quietly, logging and writing nothing.
    if (!CheckOtherInstances()) {
        LogWriteHeader();
        bool failed = RunPatch() == 0;
        // On failure this shows the error dialog with the run's log.
        LogFinish(failed);
        exitCode = failed ? 1 : 0;
    }
    SetExitCode(exitCode);
    LibraryShutdown();
    return static_cast<int>(exitCode);
}
