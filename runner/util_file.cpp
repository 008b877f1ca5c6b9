// The run's temporary files.
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

// Opens only with create-new, so a name taken again after the delete fails instead of being
// overwritten.
VOs::FileHandle CreateTemporaryFile(const char* path) {
    VOs::FileHandle file = VOs::FileOpen(path, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
    if (file != nullptr || VOs::GetLastError() != VOs::kErrorFileExists) return file;
    if (!VOs::FileDelete(path)) {
        // Replaces the delete's own error, so the caller sees that the name is taken.
        VErr::SetLastError(VOs::kErrorFileExists);
        return nullptr;
    }
    return VOs::FileOpen(path, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
}
