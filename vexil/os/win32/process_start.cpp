// Starting programs on Windows: the system does it all.
#include <windows.h>

#include <cstring>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace VOs {

// Starts a program, waits for it and lets go of it, reporting failure as false with the reason in
// the thread's last error. ProcessStart keeps the two handles the system returns in an allocated
// record, and that record is what callers pass to ProcessWait and at last to ProcessClose. Closing
// does not end the program: it gives up the two handles and frees the record, which must not be
// used afterwards.
struct ProcessObject {
    HANDLE process;
    HANDLE thread;
};

namespace {
constexpr const char* kTag = "VOs::Process";
}

bool ProcessStart(char* commandLine, const char* folder, ProcessHandle* out) {
    if (out != nullptr) *out = nullptr;
    if (commandLine == nullptr || out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    // A zeroed start-up record of the 32-bit system's size.
    static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOA) == 68);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof(info));
    // Priority class 0: the normal class.
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &info))
        return false;
    auto* process =
        static_cast<ProcessObject*>(VMem::Alloc(sizeof(ProcessObject), kTag, __LINE__, VMem::kZeroFill));
    process->process = info.hProcess;
    process->thread = info.hThread;
    *out = process;
    return true;
}

bool ProcessWait(ProcessHandle process, uint32_t milliseconds) {
    if (process == nullptr) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD result = WaitForSingleObject(process->process, milliseconds);
    if (result == WAIT_OBJECT_0) return true;
    // A timeout sets no last error by itself, so one is named here; a wait that fails keeps the
    // system's own code.
    if (result == WAIT_TIMEOUT) ::SetLastError(kErrorWaitTimeout);
    return false;
}

void ProcessClose(ProcessHandle process) {
    if (process == nullptr) return;
    CloseHandle(process->thread);
    CloseHandle(process->process);
    VMem::Free(process, kTag, __LINE__);
}

}  // namespace VOs
