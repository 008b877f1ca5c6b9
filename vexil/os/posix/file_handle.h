// A file handle of the POSIX layer is its descriptor plus one, so that descriptor 0 is not
// the null handle. Shared by the files and the mappings.
#pragma once
#include <cstdint>

#include "vexil/os/file.h"

namespace VOs {

inline int Descriptor(FileHandle file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
}
inline FileHandle Handle(int fd) {
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1);
}

}  // namespace VOs
