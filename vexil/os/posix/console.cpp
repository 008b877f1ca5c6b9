/*
 * Tells whether standard error goes to a terminal, by asking isatty.
 */
#include "vexil/os/console.h"

#include <unistd.h>

namespace VOs {

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

}  // namespace VOs
