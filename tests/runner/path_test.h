// Paths in the tests are written with '\'; Native turns them into the form that the
// driver writes on this platform.
#pragma once
#include <string>

#include "vexil/os/path.h"

inline std::string Native(std::string path) {
    for (char& character : path) {
        if (character == '\\') character = VOs::kPathSeparator;
    }
    return path;
}
