// The executable's entry point on Windows. The memory manager starts first, then the run
// time's own start-up, which runs the static constructors and calls main.
#include "vexil/core/vmem.h"

extern "C" int mainCRTStartup();
extern "C" int WinMainCRTStartup();

extern "C" int VexilStaticEntryPoint() {
    VMem::Initialize();
    return mainCRTStartup();
}

// The same for programs without a console window.
extern "C" int VexilStaticEntryPointGui() {
    VMem::Initialize();
    return WinMainCRTStartup();
}
