// Folder separators of the library's paths. Paths are written with '\'; on POSIX both '\'
// and '/' separate folders when a path is read, and the separator that code inserts is '/'.
// On Windows only '\' is inserted, and a drive colon ends a folder part too.
#pragma once
#include <cstdint>

// The platform's values, from the traits folder of the layer that the build selects.
#include <vexil_path_traits.h>

namespace VOs {

// The library's path buffers: 260 characters, the terminating zero included.
inline constexpr uint32_t kPathCapacity = 260;

// The separator that code inserts between a folder and a name.
inline constexpr char kPathSeparator = PathTraits::kSeparator;

// True for every character that separates folders when a path is read.
constexpr bool IsPathSeparator(char character) {
    return character == PathTraits::kSeparator || character == PathTraits::kOtherSeparator;
}

// True for a drive colon, which ends a folder part where the system has drives.
constexpr bool IsDriveSeparator(char character) {
    return PathTraits::kHasDrives && character == ':';
}

// The absolute form of path, as the system's full-path call makes it: a relative path is
// taken from the current folder, "." parts go and each ".." takes the part before it away
// (never past the root); the file system is not asked whether the parts exist. False with
// 206 when the result does not fit in capacity characters (the terminating zero included),
// 87 for an empty path or no buffer; out is then empty.
bool FullPathName(const char* path, char* out, uint32_t capacity);

}  // namespace VOs
