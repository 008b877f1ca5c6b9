// The thread's last error: the system's own.
#include <windows.h>

#include "vexil/os/errors.h"

namespace VOs {

uint32_t GetLastError() {
    return ::GetLastError();
}
void SetLastError(uint32_t code) {
    ::SetLastError(code);
}

}  // namespace VOs
