// Path separators on POSIX, read by vexil/os/path.h: '/' is inserted, '\' is read as one
// too because the library's paths are written with it. No drives.
#pragma once

namespace VOs::PathTraits {

inline constexpr char kSeparator = '/';
inline constexpr char kOtherSeparator = '\\';
inline constexpr bool kHasDrives = false;

}  // namespace VOs::PathTraits
