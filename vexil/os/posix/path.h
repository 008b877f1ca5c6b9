// Inside the POSIX layer: the library's paths turned into the system's.
#pragma once
#include <cstdint>

namespace VOs {

// Copies path into out with every '\' turned into '/'. False (206) when it does not fit,
// (87) for null.
bool NativePath(const char* path, char* out, uint32_t capacity);

inline constexpr uint32_t kNativePathCapacity = 4096;

}  // namespace VOs
