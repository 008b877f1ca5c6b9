// Groups of registry changes on Windows: the system writes each change itself and offers no
// grouping, so a group changes nothing there.
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace VOs {

bool RegistryBeginChanges(uint32_t hive) {
    if (hive == kHiveCurrentUser || hive == kHiveLocalMachine) return true;
    SetLastError(kErrorInvalidParameter);
    return false;
}

bool RegistryEndChanges(uint32_t hive) {
    if (hive == kHiveCurrentUser || hive == kHiveLocalMachine) return true;
    SetLastError(kErrorInvalidParameter);
    return false;
}

}  // namespace VOs
