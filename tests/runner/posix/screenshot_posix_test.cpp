// Not a test: the critical-error box that scripts/screenshots photographs for the
// documentation, shown by the display exactly as the runner would show it. Disabled, so that
// no test run shows it; the script runs it with --gtest_also_run_disabled_tests under Xvfb,
// from a copy of this program named as the runner, and answers it with Enter (the display
// then ends the process with exit code 1).
#include <gtest/gtest.h>

#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/core/vsettings.h"

namespace {

TEST(WindowPosixScreenshot, DISABLED_MessageBox) {
    // The box only: no error log files beside the program.
    VSettings::Set(VSettings::kNoErrorLogFiles, 1);
    // What the archive reader reports for a file whose data fails its check.
    VErr::DisplayError(VEXIL_ERROR_FILE_CORRUPT, "Maps/Frostmere.w", VErr::kLocationFile, nullptr, false, 1);
    ADD_FAILURE() << "the display returned from a non-recoverable error";
}

}  // namespace
