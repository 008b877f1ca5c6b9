// Path separators on Windows, read by vexil/os/path.h: only '\' separates folders, and a
// drive colon ends a folder part.
#pragma once

namespace VOs::PathTraits {

inline constexpr char kSeparator = '\\';
inline constexpr char kOtherSeparator = '\\';
inline constexpr bool kHasDrives = true;

}  // namespace VOs::PathTraits
