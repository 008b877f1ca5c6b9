// Driver utilities: the instance guard.
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"
#include "vexil/os/instance.h"
#include "vexil/os/time.h"

namespace {

// How long another instance's window is looked for: 8 tries, 250 ms apart.
constexpr int kWindowTries = 8;
constexpr uint32_t kWindowTryInterval = 250;

}  // namespace

int FindOtherInstance(const char* windowClass, const char* eventName, void** handlePlace, bool* found) {
    if (handlePlace != nullptr) *handlePlace = nullptr;
    if (found != nullptr) *found = false;
    if (windowClass == nullptr || eventName == nullptr || found == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // Without a place for it, the handle stays open for the life of the process and marks
    // this instance.
    VOs::NamedEvent event = VOs::NamedEventCreate(eventName);
    if (event == nullptr) return 0;
    if (handlePlace != nullptr) *handlePlace = event;
    if (VOs::GetLastError() != VOs::kErrorAlreadyExists) return 1;

    *found = true;
    for (int attempt = 0; attempt < kWindowTries; ++attempt) {
        VOs::Sleep(kWindowTryInterval);
        VOs::WindowHandle window = VOs::FindWindowOfClass(windowClass);
        if (window != nullptr) {
            VOs::BringWindowForward(window);
            break;
        }
    }
    return 1;
}
