// Windows that the library shows a person: message boxes, and dialogs laid out by the
// program's dialog resources.
//
// Windows: user32, with the dialog templates of the program's .rc. POSIX: GTK 3, loaded at
// run time (no link-time dependency, so a program starts where GTK is missing), when a
// display can be opened; the same dialog templates are laid out from their dialog units,
// converted with the font's metrics. Without GTK or a display, the terminal: the texts go
// to standard error, and a question is answered from standard input when that is a
// terminal, otherwise with the default answer.
//
// An unattended process (SetUnattended) shows nothing anywhere: the texts go to standard
// error and the debugger output, a box takes its default answer and a dialog closes as its
// default push button would close it.
#pragma once
#include <cstdint>

#include "vexil/os/window_handle.h"

namespace VOs {

// Unattended runs: set once, early, by a program's main; read by every call below.
void SetUnattended(bool unattended);
bool IsUnattended();

// ---- Message boxes -------------------------------------------------------------------

enum class BoxButtons : uint32_t { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class BoxIcon : uint32_t { kNone, kError, kWarning };

// Answers, with the system's numbers.
inline constexpr int32_t kAnswerOk = 1;
inline constexpr int32_t kAnswerCancel = 2;
inline constexpr int32_t kAnswerYes = 6;
inline constexpr int32_t kAnswerNo = 7;

struct BoxRequest {
    const char* text = "";
    const char* caption = "";
    BoxButtons buttons = BoxButtons::kOk;
    BoxIcon icon = BoxIcon::kNone;
    uint32_t defaultButton = 0;  // 0-based position among the buttons, left to right
    bool topMost = false;
    bool foreground = false;
    bool taskModal = false;
    WindowHandle owner = nullptr;  // null: no owner
};

// Shows the box and returns the answer. The default button's answer when nothing can be
// shown or asked (unattended, no terminal to answer from, or the system refused the box:
// last error set then).
int32_t ShowMessageBox(const BoxRequest& request);

// The program's main window, which boxes may be owned by. Programs with a window layer
// register theirs; null when none is registered or it is not visible.
void SetMainWindow(WindowHandle window);
WindowHandle VisibleMainWindow();

// ---- Dialogs ------------------------------------------------------------------------

enum class DialogMessage : uint32_t {
    kInit,     // the dialog has been created; parameter is the start parameter
    kCommand,  // a control sent a command (a button pressed, Enter or Escape): commandId
    kOther,    // anything else, always left to the system
};

// A dialog's handler. Returns true when it handled the message. For kInit, true means that
// the handler has set the keyboard focus itself, so the system leaves it where it is.
using DialogProc = bool (*)(WindowHandle dialog, DialogMessage message, uint32_t commandId, void* parameter);

// The cancel id: Escape sends it; Enter sends the id of the default push button.
inline constexpr uint32_t kDialogCancelId = 2;

// Shows the dialog resource id of the program modally, with no owner, and returns when the
// handler has ended it: the result given to DialogEnd. -1 when it could not be shown (last
// error set). Unattended (or on a terminal that cannot answer) the texts go out as above
// and the default push button's command is sent.
intptr_t DialogShowModal(uint32_t resourceId, DialogProc proc, void* parameter);

// The same dialog without its own loop, for tests and hosts that run their own: created,
// shown, kInit delivered. Null when it cannot be shown (last error set; POSIX: 1400 when no
// display can be opened). DialogPump handles the events that are pending without waiting
// and returns false once the dialog has ended; DialogDestroy destroys it either way.
WindowHandle DialogCreate(uint32_t resourceId, DialogProc proc, void* parameter);
bool DialogPump(WindowHandle dialog);
void DialogDestroy(WindowHandle dialog);

// Called by a handler: the dialog ends with result once the handler returns.
void DialogEnd(WindowHandle dialog, intptr_t result);
// True once DialogEnd was called; result (may be null) is what it was given.
bool DialogHasEnded(WindowHandle dialog, intptr_t* result);

// The control with the given id, or null.
WindowHandle DialogItem(WindowHandle dialog, uint32_t id);
// The id of a control; 0 for the dialog itself or null.
uint32_t WindowId(WindowHandle window);

// Input as a person gives it, for tests: a key pressed while the dialog has the keyboard
// ('\r' Enter, 0x1B Escape, '\t' Tab, or a printable character typed into the focused
// control), and a click on a push button. Both are handled before they return.
bool DialogPressKey(WindowHandle dialog, uint32_t key);
bool DialogClickButton(WindowHandle dialog, uint32_t id);

// ---- Windows and controls -----------------------------------------------------------

// Screen coordinates in pixels; right and bottom are exclusive.
struct WindowRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

bool WindowGetRect(WindowHandle window, WindowRect* rect);
bool WindowMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height, bool repaint);
bool WindowSetText(WindowHandle window, const char* text);
// The text, cut to capacity - 1 characters and terminated; its length.
uint32_t WindowGetText(WindowHandle window, char* buffer, uint32_t capacity);
void WindowShow(WindowHandle window, bool show);
bool WindowIsVisible(WindowHandle window);
void WindowEnable(WindowHandle window, bool enable);
bool WindowIsEnabled(WindowHandle window);
void WindowSetFocus(WindowHandle window);
// The control of the dialog that has the keyboard focus, or null.
WindowHandle DialogFocus(WindowHandle dialog);
// Whether a multi-line edit box holds more lines than it shows, so that it scrolls.
bool WindowScrollsVertically(WindowHandle window);
// Sets the program's icon resource iconId as the icon of the dialog's window class (POSIX:
// of the dialog's window).
bool WindowSetClassIcon(WindowHandle dialog, uint32_t iconId);

}  // namespace VOs
