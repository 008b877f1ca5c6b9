// The Daskell runner's main function. Everything it needs is built in; the one argument it
// reads is the unattended switch of automated installs (runner/command_line.h).
#include "runner/command_line.h"
#include "runner/daskell.h"
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/archive/vfile.h"
#include "vexil/os/errors.h"
#include "vexil/os/instance.h"

int main(int argc, char** argv) {
    ReadCommandLine(argc, argv);
    LibraryStartup();
    // No system box for a missing drive or medium: such reads simply fail.
    VOs::SetFailCriticalErrors();
    // A failed read of the archive fails at once: never retried, asked about or shown.
    VFile::SetReadErrorHandling(0, nullptr);

    uint32_t exitCode = 0;
    InstanceCheck instances = CheckOtherInstances();
    // Another copy or the updater runs: end quietly, logging and writing nothing.
    if (instances != InstanceCheck::kOtherInstance) {
        // Kept before the header's own calls change the last error.
        uint32_t guardError = VOs::GetLastError();
        LogWriteHeader();
        bool failed = true;
        if (instances == InstanceCheck::kCannotTell) {
            // Another copy may be patching this folder: a failed run, not one alone.
            LogPrintf("ERROR: Unable to check for other instances\n%s\n\n", ErrorText(guardError));
        } else {
            failed = RunPatch() == 0;
        }
        // On failure this shows the error dialog with the run's log.
        LogFinish(failed);
        exitCode = failed ? 1 : 0;
    }
    SetExitCode(exitCode);
    LibraryShutdown();
    return static_cast<int>(exitCode);
}
