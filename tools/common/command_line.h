// The command-line conventions of the native tools: exit statuses, the --help footer that
// documents them, and the --version line.
#pragma once

#ifndef DASKELL_TOOLS_VERSION
#error "the build gives the project's version"
#endif

namespace Tools {

// Every tool exits with one of these, whatever its parser would have chosen.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char kExitStatusFooter[] =
    "Exit status: 0 on success, 1 when the command failed, 2 for a bad command line.";

// The version of the project that the tool was built from.
inline constexpr const char kVersion[] = DASKELL_TOOLS_VERSION;

}  // namespace Tools
