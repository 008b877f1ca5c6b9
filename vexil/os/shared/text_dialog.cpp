// Dialogs and message boxes without a window: records made from the template, shown as
// text. Storage comes from the C heap, not from the memory manager: this layer lies below
// it, and the error display may run while the manager reports its own fault.
#include "vexil/os/shared/text_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vexil/os/debug.h"
#include "vexil/os/errors.h"

namespace VOs {

namespace {

// Runs a dialog as heap records instead of a window: the caller's handler works on it through
// window handles, and its state is printed to standard error. Creation links the record into a
// locked global list, where later operations look a handle up before reading through it. Typed
// answers and keys become commands for the handler, which ends the dialog through the same handle
// calls, and the run loop then returns the stored result. The lock guards the list, not the
// records, so a dialog must outlive the calls made on it. Message boxes reuse the printing and
// line reading but keep no record.
struct TextDialog;

// The address of this record is the control's window handle, so a control must stay at the same
// place for as long as its dialog lives.
struct TextControl {
    // Lets an operation that is given only a control's handle reach the dialog, as setting the
    // focus does.
    TextDialog* owner;
    ControlClass controlClass;
    uint32_t id;
    uint32_t style;
    WindowRect rect;  // dialog units, in the dialog's coordinates
    char* text;       // C heap, never null once made
    // This flag and the next start from the style bits; later changes go here only, so ask these
    // fields and not style for the current state.
    bool visible;
    bool enabled;
};

// Made by calloc and released by free, so no constructor or destructor runs: members must be plain
// data that is valid when all zero. The controls are embedded, so one block holds every handle of
// the dialog except for the texts.
struct TextDialog {
    DialogProc proc;
    void* parameter;
    char caption[kTemplateTextSize];
    // The bottom edge limits what the interactive view shows, so a handler can reveal lower
    // controls by making the dialog taller.
    WindowRect rect;
    // Only the first count entries of controls are filled in; every loop and handle test stops
    // there.
    uint32_t count;
    TextControl controls[kTemplateMaxControls];
    // Points into controls of this same dialog, or is null when no control has the keyboard.
    TextControl* focus;
    // Set by TextDialogEnd, or by TextDialogRun when it gives up; result has no meaning before
    // that.
    bool ended;
    intptr_t result;
    TextDialog* next;
};

// The live text dialogs, so that a handle can be told apart from a system window.
std::mutex gListLock;
// Head of a singly linked list, newest dialog first; read and change it and the next links only
// under gListLock.
TextDialog* gDialogs = nullptr;

// Null counts as the empty string, so a null return means only that memory ran out. The caller
// owns the copy and must release it with free.
char* CopyToHeap(const char* text) {
    size_t length = text != nullptr ? strlen(text) : 0;
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    if (length != 0) memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Compares addresses without reading through the handle, so a foreign or stale handle gives null
// instead of a bad access. The lock is dropped on return and does not keep the dialog alive.
TextDialog* DialogOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(gListLock);
    for (TextDialog* dialog = gDialogs; dialog != nullptr; dialog = dialog->next) {
        if (window == reinterpret_cast<WindowHandle>(dialog)) return dialog;
    }
    return nullptr;
}

// The control that a handle names, or null (also for the dialog itself).
TextControl* ControlOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(gListLock);
    auto* address = reinterpret_cast<TextControl*>(window);
    for (TextDialog* dialog = gDialogs; dialog != nullptr; dialog = dialog->next) {
        // A range test is enough because the controls lie in one array inside the dialog. The
        // dialog's own address lies before that array, so it cannot be taken for a control.
        if (address >= dialog->controls && address < dialog->controls + dialog->count) return address;
    }
    return nullptr;
}

// Group boxes are also of class kButton, so the class alone does not decide: the type bits of the
// style must say push or default push.
bool IsPushButton(const TextControl& control) {
    if (control.controlClass != ControlClass::kButton) return false;
    uint32_t type = control.style & kButtonTypeMask;
    return type == kButtonPush || type == kButtonDefPush;
}

bool IsDefaultButton(const TextControl& control) {
    return IsPushButton(control) && (control.style & kButtonTypeMask) == kButtonDefPush;
}

void Output(const char* text) {
    fputs(text, stderr);
    // When debug output already goes to standard error, a second write would show each text twice.
    if (!DebugOutputIsStandardError()) DebugOutput(text);
}

// Writes text with each of its lines indented, CR LF and CR made plain line ends.
void OutputBlock(const char* text, const char* indent) {
    // Text is gathered here and passed on at each line end or when the buffer is full, so longer
    // lines go out in pieces with nothing lost.
    char line[1024];
    uint32_t used = 0;
    bool atStart = true;
    auto flush = [&]() {
        line[used] = '\0';
        Output(line);
        used = 0;
    };
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') {
            // Drops the CR of a CR LF pair, so the LF that follows ends the line once; a lone CR
            // becomes a line end below.
            if (p[1] == '\n') continue;
        }
        if (atStart) {
            for (const char* i = indent; *i != '\0'; ++i) {
                // Keeps two bytes spare: used is at most 1022 after a store, so the closing line
                // end fits at index 1022 and the terminator at 1023.
                if (used + 2 >= sizeof(line)) flush();
                line[used++] = *i;
            }
            atStart = false;
        }
        char c = *p == '\r' ? '\n' : *p;
        if (used + 2 >= sizeof(line)) flush();
        line[used++] = c;
        if (c == '\n') {
            flush();
            atStart = true;
        }
    }
    // Text that does not finish with a line end gets one; text that does is not given a second. An
    // empty text prints nothing.
    if (!atStart) line[used++] = '\n';
    flush();
}

void ButtonLabel(const TextControl& control, char* buffer, uint32_t capacity) {
    char plain[kTemplateTextSize];
    TemplateStripMnemonic(control.text, plain, sizeof(plain));
    snprintf(buffer, capacity, "[ %s ]", plain);
}

// The controls in reading order: top to bottom, then left to right.
uint32_t ReadingOrder(const TextDialog& dialog, const TextControl** order) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < dialog.count; ++i)
        order[count++] = &dialog.controls[i];
    // Insertion sort with strict comparisons, so controls at the same position keep their template
    // order. For example, (top 10, left 50), (5, 0), (10, 20) become (5, 0), (10, 20), (10, 50).
    // The caller's array must have room for dialog.count pointers.
    for (uint32_t i = 1; i < count; ++i) {
        const TextControl* current = order[i];
        uint32_t j = i;
        while (j > 0 && (order[j - 1]->rect.top > current->rect.top ||
                         (order[j - 1]->rect.top == current->rect.top &&
                          order[j - 1]->rect.left > current->rect.left))) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = current;
    }
    return count;
}

// Writes the dialog; with clip, only what lies inside its current height, as a person sees
// it on a screen.
void WriteView(const TextDialog& dialog, bool clip) {
    Output("\n");
    if (dialog.caption[0] != '\0') {
        Output("== ");
        Output(dialog.caption);
        Output(" ==\n");
    }
    const TextControl* order[kTemplateMaxControls];
    uint32_t count = ReadingOrder(dialog, order);
    // Neighbouring push buttons are collected here, so that they come out as one row when another
    // kind of control or the end follows.
    char buttons[1024] = "";
    size_t buttonsUsed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const TextControl& control = *order[i];
        if (!control.visible) continue;
        // A control that starts exactly at the bottom edge is left out too: with bottom 100, a top
        // of 99 is shown and a top of 100 is not.
        if (clip && control.rect.top >= dialog.rect.bottom) continue;
        if (IsPushButton(control)) {
            char label[kTemplateTextSize + 8];
            ButtonLabel(control, label, sizeof(label));
            int wrote = snprintf(buttons + buttonsUsed, sizeof(buttons) - buttonsUsed, "%s%s",
                                 buttonsUsed != 0 ? "  " : "", label);
            // snprintf returns the length it wanted, not what it stored. Measuring the stored text
            // keeps buttonsUsed below the buffer size, so the subtraction above cannot wrap when a
            // row is cut off.
            if (wrote > 0) buttonsUsed = strlen(buttons);
            continue;
        }
        // The pending row must go out before this control's text to keep the reading order. This
        // comes before the test for empty text, so even a control without text splits a row.
        if (buttonsUsed != 0) {
            OutputBlock(buttons, "  ");
            buttons[0] = '\0';
            buttonsUsed = 0;
        }
        if (control.text[0] == '\0') continue;
        if (control.controlClass == ControlClass::kButton) {
            // A group box's label heads what follows.
            char plain[kTemplateTextSize];
            TemplateStripMnemonic(control.text, plain, sizeof(plain));
            Output("-- ");
            Output(plain);
            Output(" --\n");
        } else if (control.controlClass == ControlClass::kEdit) {
            OutputBlock(control.text, "  | ");
        } else {
            char plain[kTemplateTextSize];
            TemplateStripMnemonic(control.text, plain, sizeof(plain));
            // Only a static's text has its mnemonic marks taken out; other classes may hold a
            // literal '&' and are printed unchanged.
            OutputBlock(control.controlClass == ControlClass::kStatic ? plain : control.text, "");
        }
    }
    if (buttonsUsed != 0) OutputBlock(buttons, "  ");
    fflush(stderr);
}

// A default button that is hidden or disabled is passed over, so the result can change as the
// handler works; callers must look again each time and be ready for null.
TextControl* DefaultButton(TextDialog& dialog) {
    for (uint32_t i = 0; i < dialog.count; ++i) {
        TextControl& control = dialog.controls[i];
        if (IsDefaultButton(control) && control.visible && control.enabled) return &control;
    }
    return nullptr;
}

// The handler may change any control or end the dialog during this call. It must not destroy the
// dialog from here, because the callers read the record afterwards.
void SendCommand(TextDialog& dialog, uint32_t id) {
    dialog.proc(reinterpret_cast<WindowHandle>(&dialog), DialogMessage::kCommand, id, dialog.parameter);
}

// Reads one line from standard input; false at its end.
bool ReadAnswer(char* buffer, uint32_t capacity) {
    if (fgets(buffer, static_cast<int>(capacity), stdin) == nullptr) return false;
    return true;
}

// Skips blanks and gives the first character with a to z raised to upper case, so "  yes" gives
// 'Y'. Zero means that the line was blank, which callers treat as Enter.
char FirstKey(const char* line) {
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (*p == '\r' || *p == '\n') return 0;
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return c;
    }
    return 0;
}

}  // namespace

// The caller owns the returned dialog and must give it to TextDialogDestroy, also after it has
// ended. The handler has already run once, for kInit, when this returns.
WindowHandle TextDialogCreate(const DialogTemplate& dialogTemplate, DialogProc proc, void* parameter) {
    if (proc == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto* dialog = static_cast<TextDialog*>(std::calloc(1, sizeof(TextDialog)));
    if (dialog == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    dialog->proc = proc;
    dialog->parameter = parameter;
    memcpy(dialog->caption, dialogTemplate.caption, sizeof(dialog->caption));
    dialog->rect = {0, 0, dialogTemplate.cx, dialogTemplate.cy};
    // Controls beyond the fixed array are left out.
    for (uint32_t i = 0; i < dialogTemplate.controlCount && i < kTemplateMaxControls; ++i) {
        const ControlTemplate& source = dialogTemplate.controls[i];
        TextControl& control = dialog->controls[i];
        control.owner = dialog;
        control.controlClass = source.controlClass;
        control.id = source.id;
        control.style = source.style;
        control.rect = {source.x, source.y, source.x + source.cx, source.y + source.cy};
        control.text = CopyToHeap(source.text);
        control.visible = (source.style & kStyleVisible) != 0;
        control.enabled = (source.style & kStyleDisabled) == 0;
        // Counted before the text is checked, so that the cleanup on failure covers this control;
        // freeing its null text does nothing.
        dialog->count = i + 1;
        if (control.text == nullptr) {
            TextDialogDestroy(reinterpret_cast<WindowHandle>(dialog));
            // Set after the cleanup, so that nothing done there can replace the error code.
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
    }
    {
        // Linked only when complete, but before kInit, since the handler's calls find the dialog
        // through the list. The block ends the lock first: the mutex is not recursive, and a
        // handler calling back in would otherwise lock it twice.
        std::lock_guard<std::mutex> guard(gListLock);
        dialog->next = gDialogs;
        gDialogs = dialog;
    }
    // The first control that takes the keyboard has it unless the handler says otherwise.
    for (uint32_t i = 0; i < dialog->count; ++i) {
        TextControl& control = dialog->controls[i];
        if ((control.style & kStyleTabStop) != 0 && control.visible && control.enabled) {
            dialog->focus = &control;
            break;
        }
    }
    auto* handle = reinterpret_cast<WindowHandle>(dialog);
    // Comes after the first focus is chosen, so a focus set by the handler stays in force.
    proc(handle, DialogMessage::kInit, 0, parameter);
    return handle;
}

// Reads through the handle without looking it up, since a half-made dialog is not in the list yet.
// The handle must therefore be null or a dialog that has not been destroyed.
void TextDialogDestroy(WindowHandle window) {
    auto* dialog = reinterpret_cast<TextDialog*>(window);
    if (dialog == nullptr) return;
    {
        // Unlinked before anything is freed, so a lookup on another thread cannot walk into
        // released memory.
        std::lock_guard<std::mutex> guard(gListLock);
        for (TextDialog** link = &gDialogs; *link != nullptr; link = &(*link)->next) {
            if (*link == dialog) {
                *link = dialog->next;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < dialog->count; ++i)
        std::free(dialog->controls[i].text);
    std::free(dialog);
}

bool TextDialogOwns(WindowHandle window) {
    return window != nullptr && (DialogOf(window) != nullptr || ControlOf(window) != nullptr);
}

void TextDialogWrite(WindowHandle window) {
    TextDialog* dialog = DialogOf(window);
    if (dialog != nullptr) WriteView(*dialog, false);
}

// A result of -1 can also mean a bad handle, in which case the last error is set to
// kErrorInvalidHandle.
intptr_t TextDialogRun(WindowHandle window, bool ask) {
    TextDialog* dialog = DialogOf(window);
    if (dialog == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    if (!ask) {
        WriteView(*dialog, false);
        TextControl* button = DefaultButton(*dialog);
        SendCommand(*dialog, button != nullptr ? button->id : kDialogCancelId);
        if (!dialog->ended) {
            dialog->ended = true;
            dialog->result = -1;
        }
        return dialog->result;
    }
    // A handler that ended the dialog during kInit makes this loop do nothing, and its result is
    // returned without a question.
    while (!dialog->ended) {
        WriteView(*dialog, true);
        char prompt[1024] = "Press";
        size_t used = strlen(prompt);
        // Looked up anew on each round, because the last command may have hidden or disabled
        // buttons.
        TextControl* fallback = DefaultButton(*dialog);
        for (uint32_t i = 0; i < dialog->count; ++i) {
            TextControl& control = dialog->controls[i];
            if (!IsPushButton(control) || !control.visible || !control.enabled) continue;
            char key = TemplateMnemonic(control.text);
            char plain[kTemplateTextSize];
            TemplateStripMnemonic(control.text, plain, sizeof(plain));
            // A button without a mnemonic cannot be chosen by key, so it is not offered; it can
            // still be the Enter choice.
            if (key == 0) continue;
            // "Press" is 5 characters long, so the first entry gets no comma and the later ones
            // do: "Press O for OK, C for Cancel".
            snprintf(prompt + used, sizeof(prompt) - used, "%s %c for %s", used > 5 ? "," : "", key, plain);
            used = strlen(prompt);
        }
        if (fallback != nullptr) {
            char plain[kTemplateTextSize];
            TemplateStripMnemonic(fallback->text, plain, sizeof(plain));
            snprintf(prompt + used, sizeof(prompt) - used, " (Enter: %s)", plain);
            used = strlen(prompt);
        }
        snprintf(prompt + used, sizeof(prompt) - used, ": ");
        Output(prompt);
        fflush(stderr);
        char line[256];
        // This choice stands for a blank line and for the end of input; a typed key replaces it
        // below.
        uint32_t id = fallback != nullptr ? fallback->id : kDialogCancelId;
        if (ReadAnswer(line, sizeof(line))) {
            // FirstKey gives upper case, and the comparison below is exact. When two usable
            // buttons share a key, the first in template order gets the command.
            char key = FirstKey(line);
            if (key != 0) {
                bool found = false;
                for (uint32_t i = 0; i < dialog->count; ++i) {
                    TextControl& control = dialog->controls[i];
                    if (IsPushButton(control) && control.visible && control.enabled &&
                        TemplateMnemonic(control.text) == key) {
                        id = control.id;
                        found = true;
                        break;
                    }
                }
                // An unknown key asks again.
                if (!found) continue;
            }
        }
        SendCommand(*dialog, id);
        // The end of input can be seen together with a last line that has no line end, so that
        // answer's command is sent first. Without this step the loop would go on asking an input
        // that has nothing more to give.
        if (feof(stdin) && !dialog->ended) {
            // No more answers can come: end as Escape would, or give up.
            SendCommand(*dialog, kDialogCancelId);
            if (!dialog->ended) {
                dialog->ended = true;
                dialog->result = -1;
            }
        }
    }
    return dialog->result;
}

// Only records the outcome; the dialog stays in the list and its controls stay readable until it
// is destroyed. A second call replaces the result.
void TextDialogEnd(WindowHandle window, intptr_t result) {
    TextDialog* dialog = DialogOf(window);
    if (dialog == nullptr) return;
    dialog->ended = true;
    dialog->result = result;
}

bool TextDialogHasEnded(WindowHandle window, intptr_t* result) {
    TextDialog* dialog = DialogOf(window);
    if (dialog == nullptr || !dialog->ended) return false;
    if (result != nullptr) *result = dialog->result;
    return true;
}

// When several controls share an id, the first in template order is returned.
WindowHandle TextDialogItem(WindowHandle window, uint32_t id) {
    TextDialog* dialog = DialogOf(window);
    if (dialog == nullptr) return nullptr;
    for (uint32_t i = 0; i < dialog->count; ++i) {
        if (dialog->controls[i].id == id) return reinterpret_cast<WindowHandle>(&dialog->controls[i]);
    }
    return nullptr;
}

uint32_t TextDialogId(WindowHandle window) {
    TextControl* control = ControlOf(window);
    return control != nullptr ? control->id : 0;
}

// Returns true for keys that have no effect too; false means a bad handle or no memory.
bool TextDialogPressKey(WindowHandle window, uint32_t key) {
    TextDialog* dialog = DialogOf(window);
    if (dialog == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (key == 0x1B) {
        SendCommand(*dialog, kDialogCancelId);
    } else if (key == '\r') {
        TextControl* button = DefaultButton(*dialog);
        // A focused push button takes Enter ahead of the default button.
        if (dialog->focus != nullptr && IsPushButton(*dialog->focus)) button = dialog->focus;
        SendCommand(*dialog, button != nullptr ? button->id : 1);
    } else if (key == '\t') {
        // The next control in tab order that takes the keyboard.
        uint32_t start =
            dialog->focus != nullptr ? static_cast<uint32_t>(dialog->focus - dialog->controls) : 0;
        // Goes once around the array and ends at the starting control: with 4 controls and the
        // focus on 2 it tries 3, 0, 1, 2. With no controls the loop does not run, so the remainder
        // is never taken by zero.
        for (uint32_t step = 1; step <= dialog->count; ++step) {
            TextControl& control = dialog->controls[(start + step) % dialog->count];
            if ((control.style & kStyleTabStop) != 0 && control.visible && control.enabled) {
                dialog->focus = &control;
                break;
            }
        }
    } else if (dialog->focus != nullptr && dialog->focus->controlClass == ControlClass::kEdit &&
               (dialog->focus->style & kEditReadOnly) == 0 && key >= 0x20 && key < 0x7F) {
        size_t length = strlen(dialog->focus->text);
        // Room for the new character and the terminator: "abc" has length 3 and needs 5 bytes. On
        // failure the old block is still valid and still the control's text.
        auto* grown = static_cast<char*>(std::realloc(dialog->focus->text, length + 2));
        if (grown == nullptr) {
            SetLastError(kErrorNotEnoughMemory);
            return false;
        }
        grown[length] = static_cast<char>(key);
        grown[length + 1] = '\0';
        dialog->focus->text = grown;
    }
    return true;
}

// Fails when the id is missing or does not name a push button.
bool TextDialogClickButton(WindowHandle window, uint32_t id) {
    TextDialog* dialog = DialogOf(window);
    WindowHandle item = TextDialogItem(window, id);
    TextControl* control = ControlOf(item);
    if (dialog == nullptr || control == nullptr || !IsPushButton(*control)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A click on a hidden or disabled button is no error, but sends no command.
    if (!control->visible || !control->enabled) return true;
    SendCommand(*dialog, id);
    return true;
}

// A control's rectangle is relative to its dialog, not to the screen.
bool TextDialogGetRect(WindowHandle window, WindowRect* rect) {
    if (rect == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (TextDialog* dialog = DialogOf(window)) {
        *rect = dialog->rect;
        return true;
    }
    if (TextControl* control = ControlOf(window)) {
        *rect = control->rect;
        return true;
    }
    SetLastError(kErrorInvalidHandle);
    return false;
}

bool TextDialogMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height) {
    // The size becomes edges: left 10 and width 50 give right 60.
    WindowRect rect{left, top, left + width, top + height};
    if (TextDialog* dialog = DialogOf(window)) {
        dialog->rect = rect;
        return true;
    }
    if (TextControl* control = ControlOf(window)) {
        control->rect = rect;
        return true;
    }
    SetLastError(kErrorInvalidHandle);
    return false;
}

bool TextDialogSetText(WindowHandle window, const char* text) {
    // Copied before the old text is freed, so the caller may pass the control's own text. Null
    // sets an empty text.
    char* copy = CopyToHeap(text);
    if (copy == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    if (TextDialog* dialog = DialogOf(window)) {
        // The caption has a fixed size, so a longer text is cut; a control's text is kept whole.
        snprintf(dialog->caption, sizeof(dialog->caption), "%s", copy);
        std::free(copy);
        return true;
    }
    if (TextControl* control = ControlOf(window)) {
        std::free(control->text);
        control->text = copy;
        return true;
    }
    std::free(copy);
    SetLastError(kErrorInvalidHandle);
    return false;
}

// A return of 0 can mean an empty text or a failure; only a failure sets the last error.
uint32_t TextDialogGetText(WindowHandle window, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    const char* text = nullptr;
    if (TextDialog* dialog = DialogOf(window)) text = dialog->caption;
    if (TextControl* control = ControlOf(window)) text = control->text;
    if (text == nullptr) {
        buffer[0] = '\0';
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    size_t length = strlen(text);
    // Leaves room for the terminator: with capacity 4, "Hello" is stored as "Hel" and 3 is
    // returned.
    if (length > capacity - 1) length = capacity - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
}

// Has no effect on a dialog's own handle, as a text dialog always counts as visible.
void TextDialogShow(WindowHandle window, bool show) {
    if (TextControl* control = ControlOf(window)) control->visible = show;
}

bool TextDialogIsVisible(WindowHandle window) {
    if (DialogOf(window) != nullptr) return true;
    TextControl* control = ControlOf(window);
    return control != nullptr && control->visible;
}

void TextDialogEnable(WindowHandle window, bool enable) {
    if (TextControl* control = ControlOf(window)) control->enabled = enable;
}

bool TextDialogIsEnabled(WindowHandle window) {
    if (DialogOf(window) != nullptr) return true;
    TextControl* control = ControlOf(window);
    return control != nullptr && control->enabled;
}

// Takes the control's handle, not the dialog's, and does not ask whether the control is a tab
// stop, visible or enabled.
void TextDialogSetFocus(WindowHandle window) {
    if (TextControl* control = ControlOf(window)) control->owner->focus = control;
}

WindowHandle TextDialogFocus(WindowHandle window) {
    TextDialog* dialog = DialogOf(window);
    return dialog != nullptr ? reinterpret_cast<WindowHandle>(dialog->focus) : nullptr;
}

// Keeps everything on the stack and takes neither the dialog list nor its lock.
int32_t TextMessageBox(const BoxRequest& request, bool ask) {
    struct Button {
        const char* label;
        char key;
        int32_t answer;
    };
    Button buttons[3];
    uint32_t count = 0;
    switch (request.buttons) {
        case BoxButtons::kOk:
            buttons[count++] = {"OK", 'O', kAnswerOk};
            break;
        case BoxButtons::kOkCancel:
            buttons[count++] = {"OK", 'O', kAnswerOk};
            buttons[count++] = {"Cancel", 'C', kAnswerCancel};
            break;
        case BoxButtons::kYesNo:
            buttons[count++] = {"Yes", 'Y', kAnswerYes};
            buttons[count++] = {"No", 'N', kAnswerNo};
            break;
        case BoxButtons::kYesNoCancel:
            buttons[count++] = {"Yes", 'Y', kAnswerYes};
            buttons[count++] = {"No", 'N', kAnswerNo};
            buttons[count++] = {"Cancel", 'C', kAnswerCancel};
            break;
    }
    // A default outside the row falls back to the first button: for Yes and No, 1 gives No and 2
    // gives Yes.
    uint32_t chosen = request.defaultButton < count ? request.defaultButton : 0;

    Output("\n");
    const char* kind = request.icon == BoxIcon::kError     ? "Error"
                       : request.icon == BoxIcon::kWarning ? "Warning"
                                                           : "";
    char heading[kTemplateTextSize + 32];
    // The colon appears only between two non-empty parts: "== Setup: Error ==" with a caption, "==
    // Error ==" without one.
    snprintf(heading, sizeof(heading), "== %s%s%s ==\n", request.caption != nullptr ? request.caption : "",
             kind[0] != '\0' && request.caption != nullptr && request.caption[0] != '\0' ? ": " : "", kind);
    Output(heading);
    OutputBlock(request.text != nullptr ? request.text : "", "");
    char row[128] = "";
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        snprintf(row + used, sizeof(row) - used, "%s[ %s ]", i != 0 ? "  " : "", buttons[i].label);
        used = strlen(row);
    }
    OutputBlock(row, "  ");
    if (!ask) {
        fflush(stderr);
        return buttons[chosen].answer;
    }
    for (;;) {
        char prompt[256] = "Press";
        used = strlen(prompt);
        for (uint32_t i = 0; i < count; ++i) {
            snprintf(prompt + used, sizeof(prompt) - used, "%s %c for %s", i != 0 ? "," : "", buttons[i].key,
                     buttons[i].label);
            used = strlen(prompt);
        }
        snprintf(prompt + used, sizeof(prompt) - used, " (Enter: %s): ", buttons[chosen].label);
        Output(prompt);
        fflush(stderr);
        char line[256];
        // The end of input must return here, since asking again could never bring an answer.
        if (!ReadAnswer(line, sizeof(line))) return buttons[chosen].answer;
        char key = FirstKey(line);
        if (key == 0) return buttons[chosen].answer;
        // A key that matches no button leaves this loop and the question is put again.
        for (uint32_t i = 0; i < count; ++i) {
            if (buttons[i].key == key) return buttons[i].answer;
        }
    }
}

}  // namespace VOs
