// The code address of a call site, for stack walks that start in the caller's own frame.
#include <cstdint>

#include "vexil/os/debughelp.h"

namespace VOs {

// Never inlined: the return address must be the caller's.
__attribute__((noinline)) uintptr_t DebugCallerAddress() {
    return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

}  // namespace VOs
