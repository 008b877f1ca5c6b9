// The development keys for the tests that sign with tvx, and whether this build carries their
// public halves (a build configured with other keys skips what needs them).
#pragma once
#include <string>

#include "common/shell.h"

#if !defined(VEXIL_TVX_PATH) || !defined(VEXIL_DEV_KEYS) || !defined(VEXIL_BUILD_STRONG_PUBLIC_KEY)
#error "the build gives the path of the tvx tool, of the development keys and of this build's keys"
#endif

namespace tvx_keys {

inline std::string DevKey(const std::string& name) {
    return std::string(VEXIL_DEV_KEYS) + "/" + name;
}

inline bool BuildHasDevKeys() {
    return test_shell::ReadAll(VEXIL_BUILD_STRONG_PUBLIC_KEY) ==
               test_shell::ReadAll(DevKey("strong-public.bin")) &&
           test_shell::ReadAll(VEXIL_BUILD_WEAK_PUBLIC_KEY) ==
               test_shell::ReadAll(DevKey("weak-public.blob"));
}

}  // namespace tvx_keys
