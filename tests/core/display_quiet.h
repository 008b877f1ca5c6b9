// Death tests of modules that end the process through the critical-error display: the
// display shows no window and writes no error log, and a handler puts the display's summary
// line ("file(line) : error N: text") first on standard error, where the tests look for it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "common/unattended.h"
#include "vexil/core/verr.h"
#include "vexil/core/vsettings.h"

namespace DisplayTest {

inline int SummaryToStandardError(uint32_t code, const char* errorText, const char* location, int32_t line,
                                  const char* /*extra*/) {
    if (line > 0) {
        fprintf(stderr, "%s(%d) : error %u: %s\n", location, line, code & 0xFFFF, errorText);
    } else {
        fprintf(stderr, "%s : error %u: %s\n", location, code & 0xFFFF, errorText);
    }
    fflush(stderr);
    // Let the display go on: unattended, it terminates as the box's default button does.
    return 1;
}

// For the life of a test (a member of its fixture).
class QuietDisplay {
  public:
    QuietDisplay() {
        noLogs_ = VSettings::Get(VSettings::kNoErrorLogFiles);
        VSettings::Set(VSettings::kNoErrorLogFiles, 1);
        VErr::AddHandler(SummaryToStandardError);
    }
    ~QuietDisplay() {
        VErr::RemoveHandler(SummaryToStandardError);
        VSettings::Set(VSettings::kNoErrorLogFiles, noLogs_);
    }
    QuietDisplay(const QuietDisplay&) = delete;
    QuietDisplay& operator=(const QuietDisplay&) = delete;

  private:
    test_window::UnattendedScope unattended_;
    uint32_t noLogs_ = 0;
};

}  // namespace DisplayTest
