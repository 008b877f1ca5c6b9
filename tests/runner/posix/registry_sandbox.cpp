/*
 * Points VEXIL_REGISTRY at a given folder and later puts back the value it had, or removes the
 * variable if it had none.
 */
#include <cstdlib>
#include <string>

#include "runner/registry_sandbox.h"

namespace {
bool gHadOld;
std::string gOld;
}  // namespace

void UseRegistryFolder(const std::string& folder) {
    const char* old = std::getenv("VEXIL_REGISTRY");
    gHadOld = old != nullptr;
    if (gHadOld) gOld = old;
    setenv("VEXIL_REGISTRY", folder.c_str(), 1);
}

void RestoreRegistryFolder() {
    if (gHadOld)
        setenv("VEXIL_REGISTRY", gOld.c_str(), 1);
    else
        unsetenv("VEXIL_REGISTRY");
}
