// Shared by the POSIX debugging-library files only.
#pragma once
#include <cstdint>

namespace VOs {

// The running program's image path (/proc/self/exe); false and empty when it cannot be read.
bool ExecutableImagePath(char* buffer, uint32_t capacity);
// A module's image path as the dynamic linker names it; the program's own (an empty name)
// is the executable's path.
void ModuleImagePath(const char* name, char* buffer, uint32_t capacity);

}  // namespace VOs
