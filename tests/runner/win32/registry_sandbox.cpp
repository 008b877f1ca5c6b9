#include <string>

#include "runner/registry_sandbox.h"

// The Wine prefix's registry is the test registry.
void UseRegistryFolder(const std::string& /*folder*/) {}
void RestoreRegistryFolder() {}
