// Dialogs on Windows: the program's dialog resources, made by the dialog manager of user32.
// One static dialog procedure hands the handler its three kinds of message; the handler and
// its start parameter travel as a window property of the dialog. Unattended, a dialog is a
// text dialog made from the same template (shared/text_dialog.h), and its handle goes there
// in every call.
//
// Input for tests is given as a person gives it: keys are posted to the focused control
// and the thread's messages are pumped through IsDialogMessage, so that Enter, Escape and
// Tab reach the dialog manager (or a control that wants them) as from a keyboard; a click
// is BM_CLICK on the button.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/shared/dialog_template.h"
#include "vexil/os/shared/text_dialog.h"
#include "vexil/os/window.h"

namespace VOs {

namespace {

// What the dialog procedure needs of a dialog. Modal: on DialogShowModal's stack. Modeless:
// C heap (the layer lies below the memory manager), freed by DialogDestroy.
struct DialogContext {
    DialogProc proc;
    void* parameter;
    bool modeless;
    bool ended;
    intptr_t result;
};

constexpr char kContextProperty[] = "VexilDialogContext";
// More messages than one pump ever has for a dialog; a bound against a window that keeps
// posting to itself.
constexpr int kPumpLimit = 10000;

HWND Native(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

WindowHandle Handle(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

HINSTANCE Program() {
    return static_cast<HINSTANCE>(ProgramModule());
}

DialogContext* ContextOf(HWND dialog) {
    if (dialog == nullptr) return nullptr;
    return static_cast<DialogContext*>(GetPropA(dialog, kContextProperty));
}

INT_PTR CALLBACK DialogRouter(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* context = reinterpret_cast<DialogContext*>(lParam);
        if (context == nullptr) return TRUE;
        if (!SetPropA(dialog, kContextProperty, context)) {
            // Without its context the handler could never be reached: the dialog fails.
            context->ended = true;
            context->result = -1;
            if (!context->modeless) EndDialog(dialog, -1);
            ::SetLastError(kErrorNotEnoughMemory);
            return FALSE;
        }
        bool focusSet = context->proc(Handle(dialog), DialogMessage::kInit, 0, context->parameter);
        // TRUE asks the system to put the focus on the first control; the handler's true
        // means that it has placed it.
        return focusSet ? FALSE : TRUE;
    }
    // Messages before WM_INITDIALOG (the font, creation) have no context yet.
    DialogContext* context = ContextOf(dialog);
    if (context == nullptr) return FALSE;
    if (message == WM_COMMAND) {
        bool handled =
            context->proc(Handle(dialog), DialogMessage::kCommand, LOWORD(wParam), context->parameter);
        return handled ? TRUE : FALSE;
    }
    // Everything else is left to the system, whatever the handler says.
    context->proc(Handle(dialog), DialogMessage::kOther, 0, context->parameter);
    if (message == WM_NCDESTROY) RemovePropA(dialog, kContextProperty);
    return FALSE;
}

bool ResourceName(uint32_t resourceId, LPCSTR* name) {
    if (resourceId == 0 || resourceId > 0xFFFF) {
        ::SetLastError(kErrorResourceNameNotFound);
        return false;
    }
    *name = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(resourceId));
    return true;
}

// The dialog's template made into a text dialog (kInit delivered), or null.
WindowHandle CreateTextDialog(uint32_t resourceId, DialogProc proc, void* parameter) {
    // About 34 KB: from the heap, not from a stack that may be a worker thread's.
    auto* dialogTemplate = static_cast<DialogTemplate*>(std::calloc(1, sizeof(DialogTemplate)));
    if (dialogTemplate == nullptr) {
        ::SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    WindowHandle dialog = nullptr;
    if (LoadDialogTemplate(resourceId, dialogTemplate))
        dialog = TextDialogCreate(*dialogTemplate, proc, parameter);
    DWORD error = ::GetLastError();
    std::free(dialogTemplate);
    ::SetLastError(error);
    return dialog;
}

// Handles the thread's pending messages without waiting: those for the dialog pass the
// dialog manager first. Counts the characters that the keyboard translation made.
void PumpPending(HWND dialog, uint32_t* characters) {
    MSG message;
    for (int i = 0; i < kPumpLimit && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.message == WM_QUIT) {
            // Not ours to take: left for the loop that waits for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (message.message == WM_CHAR && characters != nullptr) ++*characters;
        if (!IsWindow(dialog) || !IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// Where a key goes: the control with the keyboard focus, or the dialog itself.
HWND KeyTarget(HWND dialog) {
    HWND focus = GetFocus();
    if (focus != nullptr && (focus == dialog || IsChild(dialog, focus))) return focus;
    return dialog;
}

bool IsPushButton(HWND window) {
    char name[16];
    if (GetClassNameA(window, name, sizeof(name)) == 0 || lstrcmpiA(name, "Button") != 0) return false;
    DWORD type = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & kButtonTypeMask;
    return type == kButtonPush || type == kButtonDefPush;
}

}  // namespace

intptr_t DialogShowModal(uint32_t resourceId, DialogProc proc, void* parameter) {
    if (proc == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return -1;
    }
    if (IsUnattended()) {
        WindowHandle dialog = CreateTextDialog(resourceId, proc, parameter);
        if (dialog == nullptr) return -1;
        intptr_t result = TextDialogRun(dialog, false);
        TextDialogDestroy(dialog);
        return result;
    }
    LPCSTR name = nullptr;
    if (!ResourceName(resourceId, &name)) return -1;
    DialogContext context{proc, parameter, false, false, 0};
    INT_PTR result =
        DialogBoxParamA(Program(), name, nullptr, DialogRouter, reinterpret_cast<LPARAM>(&context));
    return static_cast<intptr_t>(result);
}

WindowHandle DialogCreate(uint32_t resourceId, DialogProc proc, void* parameter) {
    if (proc == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // Unattended the dialog exists only as records, which nobody sees.
    if (IsUnattended()) return CreateTextDialog(resourceId, proc, parameter);
    LPCSTR name = nullptr;
    if (!ResourceName(resourceId, &name)) return nullptr;
    auto* context = static_cast<DialogContext*>(std::calloc(1, sizeof(DialogContext)));
    if (context == nullptr) {
        ::SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    *context = {proc, parameter, true, false, 0};
    HWND dialog =
        CreateDialogParamA(Program(), name, nullptr, DialogRouter, reinterpret_cast<LPARAM>(context));
    if (dialog == nullptr || ContextOf(dialog) == nullptr) {
        DWORD error = ::GetLastError();
        if (dialog != nullptr) DestroyWindow(dialog);
        std::free(context);
        ::SetLastError(error != kErrorSuccess ? error : kErrorNotEnoughMemory);
        return nullptr;
    }
    // The templates are not visible by themselves; a modal dialog is shown by its loop.
    if (!context->ended) ShowWindow(dialog, SW_SHOW);
    return Handle(dialog);
}

bool DialogPump(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) return !TextDialogHasEnded(dialog, nullptr);
    HWND native = Native(dialog);
    if (native == nullptr || !IsWindow(native)) {
        ::SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    PumpPending(native, nullptr);
    if (!IsWindow(native)) return false;
    DialogContext* context = ContextOf(native);
    return context == nullptr || !context->ended;
}

void DialogDestroy(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) {
        TextDialogDestroy(dialog);
        return;
    }
    HWND native = Native(dialog);
    if (native == nullptr || !IsWindow(native)) return;
    DialogContext* context = ContextOf(native);
    // The handler sees the destruction's messages, so the context outlives the window.
    DestroyWindow(native);
    if (context != nullptr && context->modeless) std::free(context);
}

void DialogEnd(WindowHandle dialog, intptr_t result) {
    if (TextDialogOwns(dialog)) {
        TextDialogEnd(dialog, result);
        return;
    }
    HWND native = Native(dialog);
    if (native == nullptr) return;
    DialogContext* context = ContextOf(native);
    if (context != nullptr) {
        context->ended = true;
        context->result = result;
        if (context->modeless) {
            // No loop of the system's to end: the dialog goes out of sight as a modal one
            // does, and DialogDestroy removes it.
            ShowWindow(native, SW_HIDE);
            return;
        }
    }
    EndDialog(native, result);
}

bool DialogHasEnded(WindowHandle dialog, intptr_t* result) {
    if (TextDialogOwns(dialog)) return TextDialogHasEnded(dialog, result);
    DialogContext* context = ContextOf(Native(dialog));
    if (context == nullptr || !context->ended) return false;
    if (result != nullptr) *result = context->result;
    return true;
}

bool DialogPressKey(WindowHandle dialog, uint32_t key) {
    if (TextDialogOwns(dialog)) return TextDialogPressKey(dialog, key);
    HWND native = Native(dialog);
    UINT virtualKey = 0;
    UINT modifiers = 0;
    bool character = false;
    switch (key) {
        case '\r':
            virtualKey = VK_RETURN;
            break;
        case 0x1B:
            virtualKey = VK_ESCAPE;
            break;
        case '\t':
            virtualKey = VK_TAB;
            break;
        default: {
            if (key < 0x20 || key >= 0x7F) {
                ::SetLastError(kErrorInvalidParameter);
                return false;
            }
            character = true;
            // The key of the keyboard layout that types it, and the shift keys it needs;
            // none (-1) when the layout has no such key, which leaves the character alone.
            SHORT scan = VkKeyScanA(static_cast<CHAR>(key));
            if (scan != -1) {
                virtualKey = LOBYTE(scan);
                modifiers = HIBYTE(scan);
            }
            break;
        }
    }
    // Nobody can type into a dialog that has gone.
    if (native == nullptr || !IsWindow(native) || DialogHasEnded(dialog, nullptr)) {
        ::SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    UINT scanCode = virtualKey != 0 ? MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC) : 0;
    LPARAM down = static_cast<LPARAM>(1u | (scanCode & 0xFFu) << 16);
    LPARAM up = static_cast<LPARAM>(static_cast<ULONG_PTR>(down) | 1u << 30 | 1u << 31);

    // The shift keys held, in the thread's key state that the translation reads.
    BYTE saved[256];
    bool held = modifiers != 0 && GetKeyboardState(saved);
    if (held) {
        BYTE state[256];
        memcpy(state, saved, sizeof(state));
        if ((modifiers & 1) != 0) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
        if ((modifiers & 2) != 0) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
        if ((modifiers & 4) != 0) state[VK_MENU] = state[VK_LMENU] = 0x80;
        SetKeyboardState(state);
    }
    // The key goes down: the dialog manager takes Enter, Escape and Tab unless the focused
    // control wants them, and the translation makes the character of any other key.
    uint32_t characters = 0;
    if (virtualKey != 0) {
        PostMessageA(KeyTarget(native), WM_KEYDOWN, virtualKey, down);
        PumpPending(native, &characters);
    }
    // A character that no key of the layout made arrives as the character alone.
    if (character && characters == 0 && IsWindow(native)) {
        PostMessageA(KeyTarget(native), WM_CHAR, key, down);
        PumpPending(native, nullptr);
    }
    if (held) SetKeyboardState(saved);
    if (virtualKey != 0 && IsWindow(native)) {
        PostMessageA(KeyTarget(native), WM_KEYUP, virtualKey, up);
        PumpPending(native, nullptr);
    }
    return true;
}

bool DialogClickButton(WindowHandle dialog, uint32_t id) {
    if (TextDialogOwns(dialog)) return TextDialogClickButton(dialog, id);
    HWND native = Native(dialog);
    HWND button = native != nullptr ? GetDlgItem(native, static_cast<int>(id)) : nullptr;
    // Only what a person could click: a push button that is shown and enabled, in a dialog
    // that has not ended.
    if (button == nullptr || !IsPushButton(button) || !IsWindowVisible(button) || !IsWindowEnabled(button) ||
        DialogHasEnded(dialog, nullptr)) {
        ::SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    // A click activates the window it lands in; BM_CLICK may be lost in an inactive dialog.
    if (GetActiveWindow() != native) SetActiveWindow(native);
    SendMessageA(button, BM_CLICK, 0, 0);
    PumpPending(native, nullptr);
    return true;
}

}  // namespace VOs
