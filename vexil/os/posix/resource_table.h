// Inside the POSIX layer: the program's resources, a table that the build generates from the
// same list that gives the Windows executables their .rc (vexil/CMakeLists.txt).
#pragma once
#include <cstdint>

namespace VOs {

struct ResourceEntry {
    const char* type;  // digits for a numeric type, as the .rc writes it, else a name
    const char* name;  // the same
    const unsigned char* data;
    const unsigned* size;  // the embedded array's size, defined beside it
};

extern const ResourceEntry kProgramResources[];
extern const uint32_t kProgramResourceCount;

}  // namespace VOs
