// The run sequence of the Daskell runner: the instance check, the run itself, and the
// library's start-up and shut-down around it.
#pragma once
#include <cstdint>

// Reads the library's start-up settings.
void LibraryStartup();
// What the instance check found. kCannotTell: a mark could be neither made nor looked at
// (last error set), so another copy may be running and this one must not patch.
enum class InstanceCheck { kAlone, kOtherInstance, kCannotTell };
// Whether another copy of this program, or the follow-on updater, is running. This
// instance's own mark stays set for the life of the process.
InstanceCheck CheckOtherInstances();
// The run: finds the game, writes the hand-off values and runs the scripts. Non-zero when
// every step succeeded; the first failing step ends it.
int RunPatch();
// Releases the library's modules in their fixed order and arms LibraryExitHandler.
void LibraryShutdown();
// The code with which LibraryExitHandler ends the process: what main returns.
void SetExitCode(uint32_t exitCode);
// The end of the process, once the run time's own exit work (exit handlers and static
// destructors) is done: tears the library down and ends the process with the exit code.
// Runs at most once, and only after LibraryShutdown has armed it.
void LibraryExitHandler();
