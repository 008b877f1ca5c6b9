// Inside the layer, on every platform: a dialog without a window. Its controls are records
// made from the template; the dialog's handler runs against them as against a window, and
// the result is shown as text. Unattended runs use it everywhere (the texts go to standard
// error and the debugger output, and the default push button is pressed); on POSIX it is
// also the dialog of a program without GTK or a display, asked on the terminal.
//
// The window operations of window.h pass a handle of a text dialog (or of one of its
// controls) here: each layer's window file asks TextDialogOwns first.
#pragma once
#include <cstdint>

#include "vexil/os/shared/dialog_template.h"
#include "vexil/os/window.h"

namespace VOs {

// Makes the dialog from a template and delivers kInit. Null when no memory can be had.
WindowHandle TextDialogCreate(const DialogTemplate& dialogTemplate, DialogProc proc, void* parameter);
void TextDialogDestroy(WindowHandle dialog);
// True for a text dialog or any of its controls.
bool TextDialogOwns(WindowHandle window);

// Writes the dialog as text: the caption, then every visible control that has a text, in
// reading order (top to bottom, left to right): statics as they stand, group boxes as
// headings, edit boxes in full, push buttons as one row "[ OK ]  [ Show Details >> ]". To
// standard error and the debugger output.
void TextDialogWrite(WindowHandle dialog);

// Runs the dialog to its end and returns its result. ask: the caller has found a terminal
// on standard input. Then the dialog is written as far as its current height reaches (as
// on a screen), the enabled, visible push buttons are offered by their '&' keys, and the
// chosen one's command is sent (Enter: the default push button; end of input: Enter, then
// the cancel id), again until the handler ends the dialog. Without ask the whole dialog is
// written once and the default push button's command (or the cancel id when there is
// none) is sent; a handler that does not end the dialog then gets -1.
intptr_t TextDialogRun(WindowHandle dialog, bool ask);

// The window operations on text dialogs (same contracts as in window.h).
void TextDialogEnd(WindowHandle dialog, intptr_t result);
bool TextDialogHasEnded(WindowHandle dialog, intptr_t* result);
WindowHandle TextDialogItem(WindowHandle dialog, uint32_t id);
uint32_t TextDialogId(WindowHandle window);
bool TextDialogPressKey(WindowHandle dialog, uint32_t key);
bool TextDialogClickButton(WindowHandle dialog, uint32_t id);
// Dialog-unit rectangles (the dialog at 0, 0), moved in the same units.
bool TextDialogGetRect(WindowHandle window, WindowRect* rect);
bool TextDialogMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height);
bool TextDialogSetText(WindowHandle window, const char* text);
uint32_t TextDialogGetText(WindowHandle window, char* buffer, uint32_t capacity);
void TextDialogShow(WindowHandle window, bool show);
bool TextDialogIsVisible(WindowHandle window);
void TextDialogEnable(WindowHandle window, bool enable);
bool TextDialogIsEnabled(WindowHandle window);
void TextDialogSetFocus(WindowHandle window);
WindowHandle TextDialogFocus(WindowHandle dialog);

// Writes a message box as text to standard error and the debugger output; with ask (a
// terminal on standard input) asks for one of its buttons by its first letter and returns
// that answer; Enter, the end of input, or no ask give the default button's answer.
int32_t TextMessageBox(const BoxRequest& request, bool ask);

}  // namespace VOs
