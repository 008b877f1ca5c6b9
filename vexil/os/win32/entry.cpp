// The executable's entry point on Windows. The library starts first (the log-file module's
// locks and the memory manager), then the run time's own start-up, which runs the static
// constructors and calls main.
#include "vexil/os/entry.h"

extern "C" int mainCRTStartup();
extern "C" int WinMainCRTStartup();

extern "C" int VexilStaticEntryPoint() {
    VexilLibraryEntry();
    return mainCRTStartup();
}

// The same for programs without a console window.
extern "C" int VexilStaticEntryPointGui() {
    VexilLibraryEntry();
    return WinMainCRTStartup();
}
