// The single-instance guard on Windows: named events and the window of another instance.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"

namespace VOs {

NamedEvent NamedEventCreate(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name);
    if (event == nullptr) return nullptr;
    // Callers tell a new event from an existing one by the last error alone.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) ::SetLastError(kErrorSuccess);
    return event;
}

bool NamedEventClose(NamedEvent event) {
    if (event == nullptr) {
        ::SetLastError(kErrorInvalidHandle);
        return false;
    }
    return CloseHandle(static_cast<HANDLE>(event)) != 0;
}

WindowHandle FindWindowOfClass(const char* windowClass) {
    if (windowClass == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return reinterpret_cast<WindowHandle>(FindWindowA(windowClass, nullptr));
}

void BringWindowForward(WindowHandle window) {
    if (window == nullptr) return;
    HWND popup = GetLastActivePopup(reinterpret_cast<HWND>(window));
    if (popup == nullptr) popup = reinterpret_cast<HWND>(window);
    HWND child = GetTopWindow(popup);
    SetForegroundWindow(popup);
    SetFocus(child != nullptr ? child : popup);
    ShowWindow(popup, SW_SHOWNORMAL);
}

void SetFailCriticalErrors() {
    SetErrorMode(SEM_FAILCRITICALERRORS);
}

}  // namespace VOs
