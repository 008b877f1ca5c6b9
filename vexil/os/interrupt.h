// Tidying up when a program is interrupted (Ctrl-C, a closed terminal, a kill), so that a
// tool working in a temporary folder removes it rather than leave it behind.
#pragma once

namespace VOs {

using InterruptCleanup = void (*)(void* context);

// From now on an interrupt (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: the console's Ctrl-C,
// Ctrl-Break, close, log-off and shut-down events) runs cleanup(context) on a thread of its
// own, in ordinary code (it may allocate, take locks and remove files), and then ends the
// process as the interrupt would have ended it (POSIX: killed by that signal). The program's
// other threads run on meanwhile.
//
// POSIX delivers those signals to that thread only if every other thread blocks them: call
// this before the program starts any thread (threads started later inherit the block).
// One cleanup per process: a second call replaces the first. Returns false, with the last
// error set, when the system refuses.
bool CleanUpOnInterrupt(InterruptCleanup cleanup, void* context);

// No cleanup any more: an interrupt ends the process at once, as before. While a cleanup
// runs, this waits for it to end (and the process then ends), so that what the cleanup
// works on may be freed once this returns. A program that ends by itself while a cleanup
// runs waits for it in the same way.
void NoCleanUpOnInterrupt();

}  // namespace VOs
