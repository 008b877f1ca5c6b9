// Driver utilities: the logged registry wrappers. The driver reaches the registry only
// through these; every failure that matters goes into the patch log with the system's text.
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"

namespace {

constexpr uint32_t kRegistryErrorTextSize = 256;

bool ValidNames(const char* key, const char* valueName) {
    if (key != nullptr && valueName != nullptr) return true;
    VErr::SetLastError(VOs::kErrorInvalidParameter);
    return false;
}

// Logs the failure and leaves its code as the last error for the caller.
void ReportAndKeepError(const char* key, const char* valueName, bool saving) {
    uint32_t code = VOs::GetLastError();
    ReportRegistryError(key, valueName, saving);
    VErr::SetLastError(code);
}

}  // namespace

void ReportRegistryError(const char* key, const char* valueName, bool saving) {
    if (!ValidNames(key, valueName)) return;
    uint32_t code = VOs::GetLastError();
    char text[kRegistryErrorTextSize] = "";
    if (code != 0) {
        // The system's text keeps its line end, so the entry ends with an empty line.
        if (!VErr::GetErrorText(code, text, sizeof(text)) || text[0] == '\0')
            VStr::Printf(text, sizeof(text), "error 0x%08x", code);
    }
    LogPrintf("Registry error %s key '%s\\%s'\n%s\n\n", saving ? "saving" : "loading", key, valueName, text);
}

int LoadRegString(const char* key, const char* valueName, uint32_t flags, char* buffer, uint32_t size,
                  bool reportMissing) {
    if (!ValidNames(key, valueName) || buffer == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // The local machine's value first, then the hives that the caller's flags name.
    if (VReg::LoadString(key, valueName, flags | VReg::kLocalMachine, buffer, size)) return 1;
    if (VReg::LoadString(key, valueName, flags, buffer, size)) return 1;
    buffer[0] = '\0';
    // A value that is simply absent is reported only on request; any other failure always.
    if (reportMissing || VOs::GetLastError() != VOs::kErrorFileNotFound)
        ReportAndKeepError(key, valueName, false);
    return 0;
}

int SaveRegData(const char* key, const char* valueName, uint32_t flags, const void* data, uint32_t size) {
    if (!ValidNames(key, valueName) || data == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (VReg::SaveData(key, valueName, flags, data, size)) return 1;
    ReportAndKeepError(key, valueName, true);
    return 0;
}

int SaveRegString(const char* key, const char* valueName, uint32_t flags, const char* text) {
    if (!ValidNames(key, valueName) || text == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (VReg::SaveString(key, valueName, flags, text)) return 1;
    ReportAndKeepError(key, valueName, true);
    return 0;
}

int SaveRegNumber(const char* key, const char* valueName, uint32_t flags, uint32_t number) {
    if (!ValidNames(key, valueName)) return 0;
    if (VReg::SaveValue(key, valueName, flags, number)) return 1;
    ReportAndKeepError(key, valueName, true);
    return 0;
}
