// The program's entry on POSIX. The library's start-up (the log-file module's locks and the
// memory manager) must run before any static constructor of the program, because those may
// already allocate; .preinit_array runs before the executable's own initialisers.
#include "vexil/os/entry.h"

extern "C" void VexilStaticEntryPoint() {
    VexilLibraryEntry();
}

namespace {
[[gnu::used, gnu::section(".preinit_array")]] void (*const gPreinit)() = VexilStaticEntryPoint;
}
