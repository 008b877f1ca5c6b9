// Crash reports: minidumps of the process, where the system writes them.
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"

namespace VErr {

int ReportWriteMinidump(VOs::FileHandle file, const VOs::ExceptionPointers* exception, uint32_t textCount,
                        const char* const* texts) {
    if (!Internal::ReportBegin()) return 0;
    bool written = false;
    if (DebugLibraryPrepare() && VOs::DebugHelpCanWriteMinidumps())
        written = VOs::DebugWriteMinidump(file, exception, textCount, texts);
    DebugLibraryRelease();
    Internal::ReportEnd();
    return written ? 1 : 0;
}

}  // namespace VErr
