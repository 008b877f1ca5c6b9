// What the process's standard error is connected to.
#pragma once

namespace VOs {

// True when standard error is a terminal (a console on Windows), where a line that is
// rewritten in place reads as progress; false for a file, a pipe or no stream at all, where
// the same bytes would only clutter what is kept.
bool StandardErrorIsTerminal();

}  // namespace VOs
