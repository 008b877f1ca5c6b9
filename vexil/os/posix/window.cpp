// The layer's windows on POSIX: GTK when a display opens, else the terminal; unattended, a
// text dialog that nobody is asked. Every operation on a window passes the handles of text
// dialogs to their own functions, the rest to the GTK dialogs.
#include "vexil/os/window.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "vexil/os/errors.h"
#include "vexil/os/posix/window_gtk.h"
#include "vexil/os/shared/text_dialog.h"

namespace VOs {

namespace {

std::atomic<bool> gUnattended{false};
std::atomic<WindowHandle> gMainWindow{nullptr};

// Templates are large for a stack and come from the C heap, not from the memory manager:
// this layer lies below it, and a box may be shown while the manager reports its own fault.
struct TemplateHolder {
    DialogTemplate* dialogTemplate = static_cast<DialogTemplate*>(calloc(1, sizeof(DialogTemplate)));
    ~TemplateHolder() { free(dialogTemplate); }
};

bool TerminalCanAnswer() {
    return isatty(STDIN_FILENO) != 0;
}

// Runs a dialog as text to its end: asked on the terminal when ask is set.
intptr_t RunTextDialog(const DialogTemplate& dialogTemplate, DialogProc proc, void* parameter, bool ask) {
    WindowHandle dialog = TextDialogCreate(dialogTemplate, proc, parameter);
    if (dialog == nullptr) return -1;
    intptr_t result = TextDialogRun(dialog, ask);
    TextDialogDestroy(dialog);
    return result;
}

}  // namespace

void SetUnattended(bool unattended) {
    gUnattended = unattended;
}

bool IsUnattended() {
    return gUnattended;
}

int32_t ShowMessageBox(const BoxRequest& request) {
    if (IsUnattended()) return TextMessageBox(request, false);
    if (const Gtk::Api* gtk = Gtk::Open()) return GtkMessageBox(*gtk, request);
    return TextMessageBox(request, TerminalCanAnswer());
}

void SetMainWindow(WindowHandle window) {
    gMainWindow = window;
}

WindowHandle VisibleMainWindow() {
    WindowHandle window = gMainWindow;
    return window != nullptr && WindowIsVisible(window) ? window : nullptr;
}

intptr_t DialogShowModal(uint32_t resourceId, DialogProc proc, void* parameter) {
    TemplateHolder holder;
    DialogTemplate* dialogTemplate = holder.dialogTemplate;
    if (proc == nullptr || dialogTemplate == nullptr) {
        SetLastError(proc == nullptr ? kErrorInvalidParameter : kErrorNotEnoughMemory);
        return -1;
    }
    if (!LoadDialogTemplate(resourceId, dialogTemplate)) return -1;
    if (IsUnattended()) return RunTextDialog(*dialogTemplate, proc, parameter, false);
    if (const Gtk::Api* gtk = Gtk::Open()) {
        WindowHandle dialog = GtkDialogCreate(*gtk, *dialogTemplate, proc, parameter);
        return dialog != nullptr ? GtkDialogRunModal(dialog) : -1;
    }
    return RunTextDialog(*dialogTemplate, proc, parameter, TerminalCanAnswer());
}

WindowHandle DialogCreate(uint32_t resourceId, DialogProc proc, void* parameter) {
    TemplateHolder holder;
    DialogTemplate* dialogTemplate = holder.dialogTemplate;
    if (proc == nullptr || dialogTemplate == nullptr) {
        SetLastError(proc == nullptr ? kErrorInvalidParameter : kErrorNotEnoughMemory);
        return nullptr;
    }
    if (!LoadDialogTemplate(resourceId, dialogTemplate)) return nullptr;
    // Unattended the dialog exists only as records, which nobody sees.
    if (IsUnattended()) return TextDialogCreate(*dialogTemplate, proc, parameter);
    const Gtk::Api* gtk = Gtk::Open();
    if (gtk == nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    return GtkDialogCreate(*gtk, *dialogTemplate, proc, parameter);
}

bool DialogPump(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) return !TextDialogHasEnded(dialog, nullptr);
    return GtkDialogPump(dialog);
}

void DialogDestroy(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) {
        TextDialogDestroy(dialog);
        return;
    }
    GtkDialogDestroy(dialog);
}

void DialogEnd(WindowHandle dialog, intptr_t result) {
    if (TextDialogOwns(dialog)) {
        TextDialogEnd(dialog, result);
        return;
    }
    GtkDialogEnd(dialog, result);
}

bool DialogHasEnded(WindowHandle dialog, intptr_t* result) {
    if (TextDialogOwns(dialog)) return TextDialogHasEnded(dialog, result);
    return GtkDialogHasEnded(dialog, result);
}

WindowHandle DialogItem(WindowHandle dialog, uint32_t id) {
    if (TextDialogOwns(dialog)) return TextDialogItem(dialog, id);
    return GtkDialogItem(dialog, id);
}

uint32_t WindowId(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogId(window);
    return GtkWindowId(window);
}

bool DialogPressKey(WindowHandle dialog, uint32_t key) {
    if (TextDialogOwns(dialog)) return TextDialogPressKey(dialog, key);
    return GtkDialogPressKey(dialog, key);
}

bool DialogClickButton(WindowHandle dialog, uint32_t id) {
    if (TextDialogOwns(dialog)) return TextDialogClickButton(dialog, id);
    return GtkDialogClickButton(dialog, id);
}

bool WindowGetRect(WindowHandle window, WindowRect* rect) {
    if (TextDialogOwns(window)) return TextDialogGetRect(window, rect);
    return GtkWindowGetRect(window, rect);
}

bool WindowMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height,
                bool /*repaint*/) {
    // GTK redraws what changes in any case.
    if (TextDialogOwns(window)) return TextDialogMove(window, left, top, width, height);
    return GtkWindowMove(window, left, top, width, height);
}

bool WindowSetText(WindowHandle window, const char* text) {
    if (TextDialogOwns(window)) return TextDialogSetText(window, text);
    return GtkWindowSetText(window, text);
}

uint32_t WindowGetText(WindowHandle window, char* buffer, uint32_t capacity) {
    if (TextDialogOwns(window)) return TextDialogGetText(window, buffer, capacity);
    return GtkWindowGetText(window, buffer, capacity);
}

void WindowShow(WindowHandle window, bool show) {
    if (TextDialogOwns(window)) {
        TextDialogShow(window, show);
        return;
    }
    GtkWindowShow(window, show);
}

bool WindowIsVisible(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogIsVisible(window);
    return GtkWindowIsVisible(window);
}

void WindowEnable(WindowHandle window, bool enable) {
    if (TextDialogOwns(window)) {
        TextDialogEnable(window, enable);
        return;
    }
    GtkWindowEnable(window, enable);
}

bool WindowIsEnabled(WindowHandle window) {
    if (TextDialogOwns(window)) return TextDialogIsEnabled(window);
    return GtkWindowIsEnabled(window);
}

void WindowSetFocus(WindowHandle window) {
    if (TextDialogOwns(window)) {
        TextDialogSetFocus(window);
        return;
    }
    GtkWindowSetFocus(window);
}

WindowHandle DialogFocus(WindowHandle dialog) {
    if (TextDialogOwns(dialog)) return TextDialogFocus(dialog);
    return GtkDialogFocus(dialog);
}

bool WindowScrollsVertically(WindowHandle window) {
    // Text shows in full: it never scrolls.
    if (TextDialogOwns(window)) return false;
    return GtkWindowScrollsVertically(window);
}

bool WindowSetClassIcon(WindowHandle dialog, uint32_t iconId) {
    // A text dialog has no icon to show.
    if (TextDialogOwns(dialog)) return true;
    return GtkWindowSetClassIcon(dialog, iconId);
}

}  // namespace VOs
