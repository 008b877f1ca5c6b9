// The library's part of the executable's entry point: the log-file module's locks, then the
// memory manager, both before any static constructor, which may already allocate or log.
#include "vexil/core/vlog.h"
#include "vexil/core/vmem.h"
#include "vexil/os/entry.h"

extern "C" void VexilLibraryEntry() {
    VLog::Startup();
    VMem::Initialize();
}
