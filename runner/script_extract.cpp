// Extract: a stored file of the patch archive written over its game file.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace Script {

namespace {

// Writes data to the target through a file beside it, which replaces the target only when it
// is complete and closed: a failed write leaves the old file as it was.
int WriteWholeFile(const char* target, const void* data, uint32_t size) {
    char partial[kPathSize + sizeof kPartialSuffix];
    VStr::Copy(partial, target, sizeof partial);
    VStr::Append(partial, kPartialSuffix, sizeof partial);
    VOs::FileHandle file = nullptr;
    uint32_t attributes = 0;
    if (VOs::FileGetAttributes(target, &attributes) &&
        (attributes & (VOs::kAttrDirectory | VOs::kAttrReadOnly)) != 0) {
        // What creating the target itself would have met: it may not be replaced.
        VErr::SetLastError(VOs::kErrorAccessDenied);
    } else if (std::strlen(partial) >= kPathSize) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
    } else {
        file = VOs::FileOpen(partial, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateAlways);
    }
    if (file == nullptr) {
        LogPrintf("ERROR: unable to create file '%s'\n%s\n\n", target, LastErrorText());
        return 0;
    }
    uint32_t written = 0;
    if (!VOs::FileWrite(file, data, size, &written) || written != size) {
        if (VOs::GetLastError() == VOs::kErrorSuccess) VErr::SetLastError(VOs::kErrorDiskFull);
        LogPrintf("ERROR: unable to write file '%s'\n%s\n\n", target, LastErrorText());
        VOs::FileClose(file);
        VOs::FileDelete(partial);
        return 0;
    }
    if (!VOs::FileClose(file) || !VOs::FileMove(partial, target, true)) {
        LogPrintf("ERROR: unable to output file '%s'\n%s\n\n", target, LastErrorText());
        VOs::FileDelete(partial);
        return 0;
    }
    return 1;
}

}  // namespace

int CommandExtract(const char* rest) {
    char argument[kArgumentSize];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to EXTRACT command\n\n");
        return 0;
    }
    void* data = nullptr;
    uint32_t size = 0;
    if (!VFile::LoadFile(gArchive, argument, &data, &size, 0, 0, nullptr)) {
        LogPrintf("ERROR: unable to load file '%s' from patch archive\n%s\n\n", argument, LastErrorText());
        return 0;
    }
    char path[kPathSize];
    int result = 0;
    if (!GamePath(path, argument)) {
        LogPrintf("ERROR: unable to create file '%s'\n%s\n\n", argument, LastErrorText());
    } else {
        result = WriteWholeFile(path, data, size);
    }
    VMem::Free(data, "daskell", __LINE__);
    return result;
}

}  // namespace Script
