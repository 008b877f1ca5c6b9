// The run sequence: the instance check, the run, and the library's start-up, shut-down and
// exit handler.
#include "runner/daskell.h"

#include <cstdio>
#include <cstdlib>

#include "runner/locator.h"
#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/util.h"
#include "vexil/archive/vfile.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_report.h"
#include "vexil/core/vlog.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/instance.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace {

constexpr char kOwnWindowClass[] = "Daskell Fake Window Class";
constexpr char kOwnEventName[] = "Daskell Check For Other Instances";
constexpr char kUpdaterWindowClass[] = "VelquinWndClass";
constexpr char kUpdaterEventName[] = "Velquin Check For Other Instances";
// The library's diagnostic switches live under this key below the maker's root.
constexpr char kInternalKey[] = "Internal";
constexpr char kNoMinidumpsValue[] = "No Minidumps";

uint32_t gExitCode;
bool gExitHandlerArmed;
bool gExitHandlerEntered;

// The exit handler must come after every other piece of the run time's exit work: static
// destructors still free memory, and the memory manager goes away in the handler. Exit work
// runs in the reverse order of its registration, so the handler is registered before any
// other static object of the program is constructed, and LibraryShutdown only arms it.
struct ExitHandlerRegistration {
    ExitHandlerRegistration() { std::atexit(LibraryExitHandler); }
};
[[gnu::init_priority(101)]] ExitHandlerRegistration gExitHandlerRegistration;

}  // namespace

void LibraryStartup() {
    // Crash reports: "No Minidumps" under "Internal"; a missing value means minidumps are
    // written where the system can write them.
    uint32_t noMinidumps = 0;
    if (!VReg::LoadValue(kInternalKey, kNoMinidumpsValue, 0, &noMinidumps)) noMinidumps = 0;
    VErr::SetNoMinidumps(noMinidumps != 0);
    // Handles that are never released are reported to the debugger output, not the display.
    VSettings::Set(VSettings::kHandleReportsToDebugger, 1);
    // Archive data that cannot be read or is corrupt fails the read, and the run logs it and
    // ends with the error dialog that holds this run's log. The reader's own critical-error
    // box would end the process before that log is written.
    VSettings::Set(VSettings::kHideCorruptData, 1);
}

InstanceCheck CheckOtherInstances() {
    // This program's own event stays open: it marks this instance until the process ends.
    bool found = false;
    if (!FindOtherInstance(kOwnWindowClass, kOwnEventName, nullptr, &found))
        return InstanceCheck::kCannotTell;
    if (found) return InstanceCheck::kOtherInstance;
    // The updater's event is only looked at, never held.
    void* updaterEvent = nullptr;
    if (!FindOtherInstance(kUpdaterWindowClass, kUpdaterEventName, &updaterEvent, &found))
        return InstanceCheck::kCannotTell;
    if (updaterEvent != nullptr) VOs::NamedEventClose(updaterEvent);
    return found ? InstanceCheck::kOtherInstance : InstanceCheck::kAlone;
}

int RunPatch() {
    char gameFolder[VOs::kPathCapacity] = "";
    const int found = LocateGame(gameFolder, sizeof(gameFolder));
    // The log file goes where the search ended: the game folder, or after a failed search the
    // folder that the registry named.
    LogSetFolder(gameFolder);
    if (!found) return 0;
    // A list of archives: one path, then the zero that ends the list. The buffer has one
    // byte more than the path may use, so that closing zero is always there.
    char archiveList[VOs::kPathCapacity + 1] = {};
    if (!GetExecutablePath(archiveList, VOs::kPathCapacity)) return 0;
    if (!WriteHandOff(archiveList, gameFolder)) return 0;
    return RunScripts(archiveList, gameFolder);
}

void LibraryShutdown() {
    // This program starts none of the other library services (regions, windows, events,
    // command line, file map), so there is nothing of theirs to release.
    VFile::Shutdown();
    VComp::Destroy();
    gExitHandlerArmed = true;
}

void SetExitCode(uint32_t exitCode) {
    gExitCode = exitCode;
}

void LibraryExitHandler() {
    if (!gExitHandlerArmed || gExitHandlerEntered) return;
    gExitHandlerEntered = true;
    // The process ends below without the run time's last steps: flush its streams now.
    std::fflush(nullptr);
    // A display from here on must not call back into modules that are gone.
    VErr::SetExtraTextCallback(nullptr);
    VMemDestroy();
    VErr::Teardown();
    // The log-file module is torn down last, reporting every log handle never closed.
    VLog::Teardown();
    VOs::ExitProcess(gExitCode);
}
