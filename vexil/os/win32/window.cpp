// Windows and controls on Windows: user32. A handle is the window's HWND itself. Every call
// asks TextDialogOwns first: an unattended process's dialogs have no window, and their
// handles (and those of their controls) go to the text dialog (shared/text_dialog.h).
//
// Message boxes: window_box.cpp; dialogs, their loop and their input: window_dialog.cpp.
#include <windows.h>

#include <atomic>
#include <climits>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/shared/text_dialog.h"
#include "vexil/os/window.h"

namespace VOs {

namespace {

// ERROR_INVALID_WINDOW_HANDLE, user32's own error for a handle that names no window.

std::atomic<bool> gUnattended{false};
std::atomic<WindowHandle> gMainWindow{nullptr};

HWND Native(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

WindowHandle Handle(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

bool IsChildStyle(HWND window) {
    return (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CHILD) != 0;
}

}  // namespace

void SetUnattended(bool unattended) {
    gUnattended.store(unattended);
}

bool IsUnattended() {
    return gUnattended.load();
}

void SetMainWindow(WindowHandle window) {
    gMainWindow.store(window);
}

WindowHandle VisibleMainWindow() {
    WindowHandle window = gMainWindow.load();
    if (window == nullptr) return nullptr;
    if (TextDialogOwns(window)) return TextDialogIsVisible(window) ? window : nullptr;
    HWND native = Native(window);
    return IsWindow(native) && IsWindowVisible(native) ? window : nullptr;
}

WindowHandle DialogItem(WindowHandle dialog, uint32_t id) {
    if (TextDialogOwns(dialog)) return TextDialogItem(dialog, id);
    if (dialog == nullptr) return nullptr;
    return Handle(GetDlgItem(Native(dialog), static_cast<int>(id)));
}

uint32_t WindowId(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogId(window);
    HWND native = Native(window);
    // A top-level window keeps its menu where a control keeps its id.
    if (native == nullptr || !IsWindow(native) || !IsChildStyle(native)) return 0;
    return static_cast<uint32_t>(GetDlgCtrlID(native));
}

bool WindowGetRect(WindowHandle window, WindowRect* rect) {
    if (rect == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (TextDialogOwns(window)) return TextDialogGetRect(window, rect);
    RECT native{};
    if (!GetWindowRect(Native(window), &native)) return false;
    *rect = {native.left, native.top, native.right, native.bottom};
    return true;
}

bool WindowMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height, bool repaint) {
    if (TextDialogOwns(window)) return TextDialogMove(window, left, top, width, height);
    HWND native = Native(window);
    if (native == nullptr || !IsWindow(native)) {
        ::SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    // The position is in screen coordinates, as WindowGetRect gives it; a control is placed
    // in its parent's client coordinates.
    POINT origin{left, top};
    if (IsChildStyle(native)) {
        HWND parent = GetParent(native);
        if (parent != nullptr) MapWindowPoints(HWND_DESKTOP, parent, &origin, 1);
    }
    return MoveWindow(native, origin.x, origin.y, width, height, repaint ? TRUE : FALSE) != 0;
}

bool WindowSetText(WindowHandle window, const char* text) {
    if (TextDialogOwns(window)) return TextDialogSetText(window, text);
    return SetWindowTextA(Native(window), text != nullptr ? text : "") != 0;
}

uint32_t WindowGetText(WindowHandle window, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return 0;
    }
    if (TextDialogOwns(window)) return TextDialogGetText(window, buffer, capacity);
    buffer[0] = '\0';
    int size = capacity > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    int length = GetWindowTextA(Native(window), buffer, size);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(length);
}

void WindowShow(WindowHandle window, bool show) {
    if (TextDialogOwns(window)) {
        TextDialogShow(window, show);
        return;
    }
    if (window != nullptr) ShowWindow(Native(window), show ? SW_SHOW : SW_HIDE);
}

bool WindowIsVisible(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogIsVisible(window);
    return window != nullptr && IsWindowVisible(Native(window)) != 0;
}

void WindowEnable(WindowHandle window, bool enable) {
    if (TextDialogOwns(window)) {
        TextDialogEnable(window, enable);
        return;
    }
    if (window != nullptr) EnableWindow(Native(window), enable ? TRUE : FALSE);
}

bool WindowIsEnabled(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogIsEnabled(window);
    return window != nullptr && IsWindowEnabled(Native(window)) != 0;
}

void WindowSetFocus(WindowHandle window) {
    if (TextDialogOwns(window)) {
        TextDialogSetFocus(window);
        return;
    }
    if (window != nullptr) SetFocus(Native(window));
}

WindowHandle DialogFocus(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) return TextDialogFocus(dialog);
    if (dialog == nullptr) return nullptr;
    HWND focus = GetFocus();
    return focus != nullptr && IsChild(Native(dialog), focus) ? Handle(focus) : nullptr;
}

bool WindowScrollsVertically(WindowHandle window) {
    // A text dialog writes an edit box's text in full: nothing scrolls there.
    if (TextDialogOwns(window) || window == nullptr) return false;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(Native(window), SB_VERT, &info)) return false;
    // A range set without a page (the old SetScrollRange form) scrolls whenever it is one.
    if (info.nPage == 0) return info.nMax > info.nMin;
    return static_cast<int64_t>(info.nMax) - info.nMin + 1 > static_cast<int64_t>(info.nPage);
}

bool WindowSetClassIcon(WindowHandle dialog, uint32_t iconId) {
    // A text dialog shows no icon.
    if (TextDialogOwns(dialog)) return true;
    HWND native = Native(dialog);
    if (native == nullptr || !IsWindow(native)) {
        ::SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    if (iconId > 0xFFFF) {
        ::SetLastError(kErrorResourceNameNotFound);
        return false;
    }
    HICON icon = LoadIconA(static_cast<HINSTANCE>(ProgramModule()),
                           reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(iconId)));
    if (icon == nullptr) return false;
    // The class's previous icon may have been none, so only a set last error tells failure.
    ::SetLastError(kErrorSuccess);
    if (SetClassLongPtrA(native, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon)) == 0 &&
        ::GetLastError() != kErrorSuccess)
        return false;
    // The class icon serves windows made from now on; the open one takes it at once.
    SendMessageA(native, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    return true;
}

}  // namespace VOs
