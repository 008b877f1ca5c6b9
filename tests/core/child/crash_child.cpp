// The program that the crash-report tests start: it installs the crash handler and crashes.
//   crash_child write         writes through a null pointer
//   crash_child divide        divides by zero
//   crash_child trap          runs an illegal instruction
//   crash_child display-dies  writes through a null pointer, and the display's handler
//                             crashes as well
// It never shows anything: the display takes its default answer.
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/os/window.h"

// Not in the anonymous namespace, so that the compiler cannot prove it null and put a trap
// in place of the write.
volatile int* gCrashTarget = nullptr;
volatile int gCrashDivisor = 0;

namespace {

// Named in the tests' expectations of the stack trace. The faults are the point: the
// undefined-behaviour checker must not report them first.
__attribute__((noinline, no_sanitize("undefined"))) void CrashChildWriteThroughNull(int value) {
    *gCrashTarget = value;
}

__attribute__((noinline, no_sanitize("undefined"))) int CrashChildDivide() {
    return 10 / gCrashDivisor;
}

int CrashingHandler(uint32_t, const char*, const char*, int32_t, const char*) {
    CrashChildWriteThroughNull(2);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    VOs::SetUnattended(true);
    VErr::InstallCrashHandler();
    if (std::strcmp(argv[1], "divide") == 0) return CrashChildDivide();
    if (std::strcmp(argv[1], "trap") == 0) __builtin_trap();
    if (std::strcmp(argv[1], "display-dies") == 0) VErr::AddHandler(CrashingHandler);
    CrashChildWriteThroughNull(1);
    return 3;
}
