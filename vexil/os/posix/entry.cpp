// The program's entry on POSIX. The memory manager must run before any static constructor
// of the program, because those may already allocate; .preinit_array runs before the
// executable's own initialisers.
#include "vexil/core/vmem.h"

extern "C" void VexilStaticEntryPoint() {
    VMem::Initialize();
}

namespace {
[[gnu::used, gnu::section(".preinit_array")]] void (*const gPreinit)() = VexilStaticEntryPoint;
}
