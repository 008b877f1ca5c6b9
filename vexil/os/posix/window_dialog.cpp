// Dialogs in GTK windows, laid out from the program's dialog templates. Dialog units are
// converted with the metrics of the dialog's font as the system converts them: the
// horizontal base is the average width of the 52 letters, the vertical base the font's
// height. The controls sit at fixed positions in a GtkLayout, which unlike a GtkFixed does
// not grow with its children: the window is exactly the size that the dialog says, so a
// dialog that shrinks itself cuts off what lies below, as on Windows.
//
// A dialog's rectangle is its content area on the screen, without the title bar: the
// heights that a handler takes from it and gives back then describe only what it shows.
#include <strings.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/os/errors.h"
#include "vexil/os/posix/window_gtk.h"

namespace VOs {

namespace {

// Stored for a control whose template id is 0xFFFFFFFF. Several controls may share it, so it does
// not single one out: FindControl returns the first of them.
constexpr uint32_t kNoId = 0xFFFF;
// The command that Enter sends when the dialog has no default push button. The handler gets it
// even if no control has this id.
constexpr uint32_t kIdOk = 1;
// Bounds the wait in WaitUntilSettled, since a window may never be given the exact size that was
// asked for.
constexpr auto kSettleTime = std::chrono::seconds(3);

// Declared ahead because each control points back to its dialog, while the dialog holds its
// controls by value.
struct DialogRecord;

// One control of a dialog. Its address serves both as the control's handle and as the data of its
// "clicked" signal, so a callback reaches the dialog and its handler from the control alone.
struct ControlRecord {
    DialogRecord* dialog;
    uint32_t id;
    ControlClass controlClass;
    uint32_t style;
    Gtk::Ptr widget;    // the child of the layout
    Gtk::Ptr focus;     // the widget that takes the keyboard, or null
    Gtk::Ptr textView;  // edit boxes
    // Set by MakeControlWidget for buttons other than group boxes. It decides how ApplyText writes
    // the label, whether Enter is left to GTK and whether GtkDialogClickButton accepts the
    // control.
    bool pushButton;
    // Relative to the content area. GtkWindowGetRect and GtkWindowMove convert to and from screen
    // positions by the value of Origin.
    int x, y, cx, cy;  // pixels within the dialog
    // The text as the caller gave it, with its '&' markers. For an edit box it is only the
    // starting text: later reads and writes go to the GTK buffer.
    char text[kTemplateTextSize];
};

// A dialog with all its controls in one heap block, linked into gDialogs from just before its
// handler's kInit call until GtkDialogDestroy. GTK's callbacks hold pointers into the block, so it
// must not move or be freed while they can still run.
struct DialogRecord {
    const Gtk::Api* gtk;
    DialogProc proc;
    void* parameter;
    Gtk::Ptr window;
    Gtk::Ptr header;
    Gtk::Ptr layout;
    // Installed for the whole screen, not just this window, so GtkDialogDestroy has to remove it
    // as well as drop the reference.
    Gtk::Ptr css;
    // Settled compares these with what GTK has allocated, so they must change together with the
    // layout's size request.
    int width, height;  // of the content, as last set
    // Set once, by GtkDialogEnd. From then on SendCommand no longer calls the handler, but the
    // record and its result stay until the dialog is destroyed.
    bool ended;
    intptr_t result;
    // The id of the first default push button in the template, or 0 for none.
    uint32_t defaultId;
    char caption[kTemplateTextSize];
    uint32_t controlCount;
    ControlRecord controls[kTemplateMaxControls];
    DialogRecord* next;
};

// The dialogs that exist; GTK runs on one thread, so no lock.
DialogRecord* gDialogs = nullptr;
// Numbers the style classes, so that no two dialogs' style sheets apply to each other's controls.
uint32_t gSerial = 0;

// A handle is the record's address. Resolve looks it up by comparison before anything reads
// through it, so a handle that is not in the list is refused without being dereferenced.
WindowHandle HandleOf(DialogRecord* dialog) {
    return reinterpret_cast<WindowHandle>(dialog);
}
// Control handles cannot be mistaken for their dialog's: the controls lie behind other fields of
// the record, so even the first has a different address.
WindowHandle HandleOf(ControlRecord* control) {
    return reinterpret_cast<WindowHandle>(control);
}

// The dialog or control that a handle names, or null (last error 1400).
bool Resolve(WindowHandle handle, DialogRecord** dialog, ControlRecord** control) {
    *dialog = nullptr;
    *control = nullptr;
    // A linear search through each dialog and its controls. When control stays null on success,
    // the handle named the dialog itself; callers use that to tell the two apart.
    for (DialogRecord* d = gDialogs; d != nullptr; d = d->next) {
        if (handle == HandleOf(d)) {
            *dialog = d;
            return true;
        }
        for (uint32_t i = 0; i < d->controlCount; ++i) {
            if (handle == HandleOf(&d->controls[i])) {
                *dialog = d;
                *control = &d->controls[i];
                return true;
            }
        }
    }
    SetLastError(kErrorInvalidWindowHandle);
    return false;
}

// For operations that only make sense on a whole dialog: a control's handle is refused with the
// same last error as an unknown one.
DialogRecord* ResolveDialog(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return nullptr;
    if (control != nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    return dialog;
}

// Multiplies in 64 bits and rounds to the nearest, halves away from zero. With 50 units, a base of
// 7 and a denominator of 4, the product is 350, and (350 + 2) / 4 gives 88; -50 gives -88. The
// denominator must be positive.
int MulDiv(int value, int numerator, int denominator) {
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// The target must be an array of kTemplateTextSize characters, as the caption and the control
// texts are. Longer texts are cut and null becomes an empty text.
void CopyText(char* to, const char* from) {
    snprintf(to, kTemplateTextSize, "%s", from == nullptr ? "" : from);
}

// A control's text with its '&' markers as GTK's '_' markers ("&&" is one '&', a '_' is
// doubled so that it shows).
void MnemonicLabel(const char* text, char* out, size_t capacity) {
    size_t o = 0;
    // One source character can produce two, so a turn starts only with room for both and the
    // terminator.
    for (const char* p = text; *p != '\0' && o + 2 < capacity; ++p) {
        if (*p == '&') {
            // For example "&Save_as && go" becomes "_Save__as & go". A single '&' at the very end
            // marks no letter and is dropped.
            if (p[1] == '&') {
                out[o++] = '&';
                ++p;
            } else if (p[1] != '\0') {
                out[o++] = '_';
            }
        } else if (*p == '_') {
            out[o++] = '_';
            out[o++] = '_';
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

// An edit box's text, with the caret at its start as a new text has it on Windows.
void SetEditText(const Gtk::Api& gtk, ControlRecord* control, const char* text) {
    // The text goes straight to the view's buffer, without the length limit of
    // ControlRecord::text.
    Gtk::Ptr buffer = gtk.gtk_text_view_get_buffer(control->textView);
    char* utf8 = Gtk::ToUtf8(gtk, text);
    gtk.gtk_text_buffer_set_text(buffer, utf8, -1);
    gtk.g_free(utf8);
    Gtk::TextIter start{};
    gtk.gtk_text_buffer_get_start_iter(buffer, &start);
    gtk.gtk_text_buffer_place_cursor(buffer, &start);
}

// Puts a control's text into its widget.
void ApplyText(ControlRecord* control) {
    const Gtk::Api& gtk = *control->dialog->gtk;
    // Twice the text size, because a label made only of '_' doubles in MnemonicLabel.
    char buffer[kTemplateTextSize * 2];
    if (control->controlClass == ControlClass::kEdit) {
        SetEditText(gtk, control, control->text);
        return;
    }
    // The buttons are created with mnemonics on, so their labels need GTK's markers. Frames and
    // labels are given plain text here, so their '&' markers are taken out instead.
    if (control->pushButton) {
        MnemonicLabel(control->text, buffer, sizeof buffer);
    } else {
        TemplateStripMnemonic(control->text, buffer, sizeof buffer);
    }
    char* utf8 = Gtk::ToUtf8(gtk, buffer);
    if (control->pushButton) {
        gtk.gtk_button_set_label(control->widget, utf8);
    } else if (control->controlClass == ControlClass::kButton) {
        // A null label removes the caption altogether, so that a group box without text has no
        // label widget in its top line.
        gtk.gtk_frame_set_label(control->widget, utf8[0] == '\0' ? nullptr : utf8);
    } else {
        gtk.gtk_label_set_text(control->widget, utf8);
    }
    gtk.g_free(utf8);
}

// The one way by which clicks, keys and closing reach the handler. Events that GTK still delivers
// after the dialog has ended are dropped here, so the handler sees no command after its own
// DialogEnd.
void SendCommand(DialogRecord* dialog, uint32_t id) {
    if (dialog->ended) return;
    dialog->proc(HandleOf(dialog), DialogMessage::kCommand, id, dialog->parameter);
}

// With duplicate ids the first in the template's order wins. It sets no last error; callers that
// need one set it themselves.
ControlRecord* FindControl(DialogRecord* dialog, uint32_t id) {
    for (uint32_t i = 0; i < dialog->controlCount; ++i) {
        if (dialog->controls[i].id == id) return &dialog->controls[i];
    }
    return nullptr;
}

// Maps GTK's focus widget back to a control. For an edit box the focus is the text view inside the
// scrolled window, so the match is on the recorded focus widget or on anything within the
// control's outer widget.
ControlRecord* FocusedControl(DialogRecord* dialog) {
    const Gtk::Api& gtk = *dialog->gtk;
    Gtk::Ptr focus = gtk.gtk_window_get_focus(dialog->window);
    if (focus == nullptr) return nullptr;
    for (uint32_t i = 0; i < dialog->controlCount; ++i) {
        ControlRecord& control = dialog->controls[i];
        if (control.focus == focus || gtk.gtk_widget_is_ancestor(focus, control.widget)) return &control;
    }
    return nullptr;
}

void OnClicked(Gtk::Ptr /*button*/, Gtk::Ptr data) {
    ControlRecord* control = static_cast<ControlRecord*>(data);
    SendCommand(control->dialog, control->id);
}

// Escape is the cancel command; Enter outside a push button (which GTK presses itself) is
// the default push button's command, or OK's id when there is none.
int OnKeyPress(Gtk::Ptr /*window*/, Gtk::EventKey* event, Gtk::Ptr data) {
    DialogRecord* dialog = static_cast<DialogRecord*>(data);
    // Returning 0 leaves the key to GTK, and 1 consumes it. Keys with a modifier held are left to
    // GTK, so only the bare Escape and Enter become commands.
    if ((event->state & Gtk::kModifierMask) != 0) return 0;
    if (event->keyval == Gtk::kKeyEscape) {
        SendCommand(dialog, kDialogCancelId);
        return 1;
    }
    if (event->keyval == Gtk::kKeyReturn || event->keyval == Gtk::kKeyKpEnter) {
        ControlRecord* focused = FocusedControl(dialog);
        // GTK then activates the focused button, whose "clicked" signal sends that button's id
        // through OnClicked. Sending a command here too would report the key twice.
        if (focused != nullptr && focused->pushButton) return 0;
        // This also covers Enter in an edit box: the key is consumed before the text view sees it,
        // so it adds no line break.
        SendCommand(dialog, dialog->defaultId != 0 ? dialog->defaultId : kIdOk);
        return 1;
    }
    return 0;
}

// Closing the window from outside (the window manager's close key) cancels, as on Windows.
int OnDelete(Gtk::Ptr /*window*/, Gtk::Ptr /*event*/, Gtk::Ptr data) {
    SendCommand(static_cast<DialogRecord*>(data), kDialogCancelId);
    // Consuming the event keeps GTK from destroying the window itself. Whether the dialog goes
    // away is left to the handler, which may ignore the cancel command.
    return 1;
}

// The template's face when the system has it, else the system's sans family.
void ChooseFamily(const Gtk::Api& gtk, const char* face, char* family, size_t capacity) {
    // The fallback is written first, so an empty face or one that is not found leaves a usable
    // family.
    snprintf(family, capacity, "Sans");
    if (face[0] == '\0') return;
    Gtk::Ptr* families = nullptr;
    int count = 0;
    gtk.pango_font_map_list_families(gtk.pango_cairo_font_map_get_default(), &families, &count);
    for (int i = 0; i < count; ++i) {
        // Compared without regard to case, since the template's spelling of the face may differ
        // from the font map's.
        if (strcasecmp(gtk.pango_font_family_get_name(families[i]), face) == 0) {
            // Only characters that need no quoting in the style sheet.
            size_t o = 0;
            for (const char* p = face; *p != '\0' && o + 1 < capacity; ++p) {
                if (*p != '"' && *p != '\\' && *p != '}' && *p != ';') family[o++] = *p;
            }
            family[o] = '\0';
            break;
        }
    }
    // Only the array belongs to the caller; the families in it remain Pango's.
    gtk.g_free(families);
}

// The dialog's font for its controls (not for the title bar), and push buttons that take
// the size that the template gives them instead of the theme's minimum.
void ApplyFont(DialogRecord* dialog, const DialogTemplate& t, const char* styleClass) {
    const Gtk::Api& gtk = *dialog->gtk;
    char family[64];
    ChooseFamily(gtk, t.fontName, family, sizeof family);
    // A size of 0 means that the template names none, and 8 points are used.
    unsigned points = t.pointSize != 0 ? t.pointSize : 8;
    // Rounded down to whole hundreds: 650 becomes 600. Values outside 100 to 900, such as 0,
    // become 400, the normal weight.
    unsigned weight = t.weight >= 100 && t.weight <= 900 ? t.weight / 100 * 100 : 400;
    char css[1024];
    snprintf(css, sizeof css,
             ".%s, .%s * { font-family: \"%s\"; font-size: %upt; font-weight: %u; font-style: %s; }\n"
             ".%s button { min-height: 0; min-width: 0; padding: 0 4px; }\n",
             styleClass, styleClass, family, points, weight, t.italic ? "italic" : "normal", styleClass);
    dialog->css = gtk.gtk_css_provider_new();
    gtk.gtk_css_provider_load_from_data(dialog->css, css, -1, nullptr);
    // The provider takes effect for every window on the screen, so it is the class name in its
    // selectors that limits it to this dialog.
    gtk.gtk_style_context_add_provider_for_screen(gtk.gdk_screen_get_default(), dialog->css,
                                                  Gtk::kStylePriorityApplication);
    // The class goes on the layout and not on the window, which leaves the header bar outside the
    // selectors.
    gtk.gtk_style_context_add_class(gtk.gtk_widget_get_style_context(dialog->layout), styleClass);
}

// The dialog base units of the layout's font.
void BaseUnits(const Gtk::Api& gtk, Gtk::Ptr layout, int* baseX, int* baseY) {
    // Measured through the layout widget, so its style class must already be set. The width of the
    // letters is divided by 52 with rounding: 340 pixels give (340 + 26) / 52 = 7. If nothing can
    // be measured, 6 by 13 is used.
    Gtk::Ptr text =
        gtk.gtk_widget_create_pango_layout(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    gtk.pango_layout_get_pixel_size(text, &width, &height);
    gtk.g_object_unref(text);
    *baseX = width > 0 ? (width + 26) / 52 : 6;
    *baseY = height > 0 ? height : 13;
}

// Builds the widget for the control's class and fills in pushButton, focus and textView to match.
// The caller sets the text afterwards, places the widget and shows it. A control that cannot take
// the keyboard keeps a null focus.
Gtk::Ptr MakeControlWidget(const Gtk::Api& gtk, ControlRecord* control) {
    uint32_t style = control->style;
    switch (control->controlClass) {
        case ControlClass::kButton: {
            uint32_t type = style & kButtonTypeMask;
            if (type == kButtonGroupBox) {
                // The caption sits on the frame's top line, a little in from its left end.
                Gtk::Ptr frame = gtk.gtk_frame_new(nullptr);
                gtk.gtk_frame_set_label_align(frame, 0.02f, 0.5f);
                return frame;
            }
            // Every button type but the group box is handled as a push button.
            control->pushButton = true;
            Gtk::Ptr button = gtk.gtk_button_new_with_mnemonic("");
            control->focus = button;
            return button;
        }
        case ControlClass::kEdit: {
            // The scrolled window is the control's outer widget, which is sized, moved and shown;
            // the text view inside takes the text and the keyboard.
            Gtk::Ptr scrolled = gtk.gtk_scrolled_window_new(nullptr, nullptr);
            bool multiLine = (style & kEditMultiLine) != 0;
            // The external policy shows no bar yet does not force the box to grow with its
            // content, so a single line can run on past the right edge. Text of several lines
            // wraps and needs no horizontal scrolling.
            gtk.gtk_scrolled_window_set_policy(
                scrolled, multiLine ? Gtk::kPolicyNever : Gtk::kPolicyExternal,
                (style & kStyleVScroll) != 0 ? Gtk::kPolicyAlways : Gtk::kPolicyExternal);
            // A scroll bar that is always there, as the system draws an edit box's.
            gtk.gtk_scrolled_window_set_overlay_scrolling(scrolled, 0);
            if ((style & kStyleBorder) != 0)
                gtk.gtk_scrolled_window_set_shadow_type(scrolled, Gtk::kShadowIn);
            Gtk::Ptr view = gtk.gtk_text_view_new();
            gtk.gtk_text_view_set_editable(view, (style & kEditReadOnly) == 0);
            gtk.gtk_text_view_set_cursor_visible(view, 1);
            // Tab then moves on to the next control instead of putting a tab character into the
            // text.
            gtk.gtk_text_view_set_accepts_tab(view, 0);
            if (multiLine) gtk.gtk_text_view_set_wrap_mode(view, Gtk::kWrapWordChar);
            gtk.gtk_text_view_set_left_margin(view, 2);
            gtk.gtk_text_view_set_right_margin(view, 2);
            gtk.gtk_container_add(scrolled, view);
            // GtkDialogCreate shows only the outer widget, so the inner view has to be shown here.
            gtk.gtk_widget_show(view);
            control->textView = view;
            control->focus = view;
            return scrolled;
        }
        default: {
            Gtk::Ptr label = gtk.gtk_label_new("");
            // The alignment places the text as a block within the control, while the justification
            // lines up the rows of a wrapped text with each other; centered and right-aligned
            // statics need both.
            uint32_t type = style & kStaticTypeMask;
            float xalign = type == kStaticCenter ? 0.5f : type == kStaticRight ? 1.0f : 0.0f;
            gtk.gtk_label_set_xalign(label, xalign);
            gtk.gtk_label_set_yalign(label, 0.0f);
            gtk.gtk_label_set_justify(label, type == kStaticCenter  ? Gtk::kJustifyCenter
                                             : type == kStaticRight ? Gtk::kJustifyRight
                                                                    : Gtk::kJustifyLeft);
            // Only the static types up to kStaticRight wrap; the types above it stay on one line.
            if (type <= kStaticRight) gtk.gtk_label_set_line_wrap(label, 1);
            return label;
        }
    }
}

// True once the layout is mapped and has exactly the size last asked for. Before that, rectangles
// read from the screen could still be those of an earlier state.
bool Settled(DialogRecord* dialog) {
    const Gtk::Api& gtk = *dialog->gtk;
    if (!gtk.gtk_widget_get_mapped(dialog->layout)) return false;
    Gtk::Allocation allocation{};
    gtk.gtk_widget_get_allocation(dialog->layout, &allocation);
    return allocation.width == dialog->width && allocation.height == dialog->height;
}

// Handles GTK's events until the dialog is on the screen at its size, for a while at most.
void WaitUntilSettled(DialogRecord* dialog) {
    const Gtk::Api& gtk = *dialog->gtk;
    // The steady clock keeps a change of the system's time from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    while (!Settled(dialog) && std::chrono::steady_clock::now() < deadline) {
        if (gtk.gtk_events_pending()) {
            gtk.gtk_main_iteration_do(0);
        } else {
            // With no event pending it sleeps for a millisecond, rather than blocking in GTK, so
            // that the deadline is noticed even if no event ever comes.
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

// The content area's position on the screen; 0, 0 before the window exists there.
void Origin(DialogRecord* dialog, int* left, int* top) {
    const Gtk::Api& gtk = *dialog->gtk;
    *left = 0;
    *top = 0;
    // The layout's own window is asked, not the toplevel's, so the result leaves out the title
    // bar.
    Gtk::Ptr window = gtk.gtk_widget_get_window(dialog->layout);
    if (window != nullptr) gtk.gdk_window_get_origin(window, left, top);
}

// Sends a key to the dialog's window through GTK's own handling of key events.
void SendKeyEvent(DialogRecord* dialog, int type, unsigned keyval, uint32_t character) {
    const Gtk::Api& gtk = *dialog->gtk;
    Gtk::Ptr display = gtk.gdk_display_get_default();
    Gtk::EventKey* event = static_cast<Gtk::EventKey*>(gtk.gdk_event_new(type));
    // gdk_event_free drops a reference to the window and frees the string, so the event needs a
    // reference and a copy of its own.
    event->window = gtk.g_object_ref(gtk.gtk_widget_get_window(dialog->window));
    event->sendEvent = 0;
    event->time = 0;
    event->state = 0;
    event->keyval = keyval;
    char text[2] = {static_cast<char>(character), '\0'};
    // Only printable characters carry text. Enter, Escape and Tab come with character 0 and an
    // empty string.
    event->string = gtk.g_strdup(character != 0 ? text : "");
    event->length = character != 0 ? 1 : 0;
    // Key bindings (Tab) look the key up by its code.
    Gtk::KeymapKey* keys = nullptr;
    int count = 0;
    if (gtk.gdk_keymap_get_entries_for_keyval(gtk.gdk_keymap_get_for_display(display), keyval, &keys,
                                              &count) &&
        count > 0) {
        // The first key that produces the symbol is taken. If the keymap has none, the event goes
        // out with the symbol alone.
        event->hardwareKeycode = static_cast<uint16_t>(keys[0].keycode);
        event->group = static_cast<uint8_t>(keys[0].group);
    }
    gtk.g_free(keys);
    // GTK expects an input event to name its device, and a newly made event has none.
    gtk.gdk_event_set_device(event, gtk.gdk_seat_get_keyboard(gtk.gdk_display_get_default_seat(display)));
    gtk.gtk_main_do_event(event);
    gtk.gdk_event_free(event);
}

}  // namespace

WindowHandle GtkDialogCreate(const Gtk::Api& gtk, const DialogTemplate& t, DialogProc proc, void* parameter) {
    if (proc == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The C heap, as for every record of the layer's windows (window.cpp).
    DialogRecord* dialog = static_cast<DialogRecord*>(calloc(1, sizeof(DialogRecord)));
    if (dialog == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // The record starts zeroed, so only what differs from that is set: the dialog has not ended,
    // has no default button, and its controls have no focus widgets.
    dialog->gtk = &gtk;
    dialog->proc = proc;
    dialog->parameter = parameter;
    CopyText(dialog->caption, t.caption);

    dialog->window = gtk.gtk_window_new(Gtk::kWindowToplevel);
    char* caption = Gtk::ToUtf8(gtk, t.caption);
    gtk.gtk_window_set_title(dialog->window, caption);
    // The title bar is the dialog's own: a caption and no buttons, so no close button and
    // no window menu, with or without a window manager.
    dialog->header = gtk.gtk_header_bar_new();
    gtk.gtk_header_bar_set_title(dialog->header, caption);
    gtk.gtk_header_bar_set_show_close_button(dialog->header, 0);
    gtk.g_free(caption);
    gtk.gtk_window_set_titlebar(dialog->window, dialog->header);
    gtk.gtk_widget_show(dialog->header);
    gtk.gtk_window_set_resizable(dialog->window, 0);
    gtk.gtk_window_set_deletable(dialog->window, 0);
    gtk.gtk_window_set_modal(dialog->window, 1);
    gtk.gtk_window_set_type_hint(dialog->window, Gtk::kTypeHintDialog);
    gtk.gtk_window_set_position(dialog->window, Gtk::kWindowPositionCenter);

    dialog->layout = gtk.gtk_layout_new(nullptr, nullptr);
    gtk.gtk_container_add(dialog->window, dialog->layout);
    char styleClass[32];
    snprintf(styleClass, sizeof styleClass, "vexil-dialog-%u", ++gSerial);
    // The order matters: the font must be on the layout before BaseUnits measures it, and the base
    // units must be known before any size or position is converted.
    ApplyFont(dialog, t, styleClass);
    int baseX = 0;
    int baseY = 0;
    BaseUnits(gtk, dialog->layout, &baseX, &baseY);
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height. With a base of 7 by 15, 200 by 100 units become 350 by 188 pixels.
    dialog->width = MulDiv(t.cx, baseX, 4);
    dialog->height = MulDiv(t.cy, baseY, 8);
    gtk.gtk_widget_set_size_request(dialog->layout, dialog->width, dialog->height);

    Gtk::Ptr focusChain = nullptr;
    // Controls beyond the record's array are left out.
    dialog->controlCount = t.controlCount < kTemplateMaxControls ? t.controlCount : kTemplateMaxControls;
    for (uint32_t i = 0; i < dialog->controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        ControlRecord* control = &dialog->controls[i];
        control->dialog = dialog;
        // The all-ones 32-bit id is reduced to its 16-bit form, so it is 0xFFFF that GtkWindowId
        // reports and FindControl looks for.
        control->id = c.id == 0xFFFFFFFF ? kNoId : c.id;
        control->controlClass = c.controlClass;
        control->style = c.style;
        control->x = MulDiv(c.x, baseX, 4);
        control->y = MulDiv(c.y, baseY, 8);
        control->cx = MulDiv(c.cx, baseX, 4);
        control->cy = MulDiv(c.cy, baseY, 8);
        CopyText(control->text, c.text);
        control->widget = MakeControlWidget(gtk, control);
        // Must follow MakeControlWidget, as the kind of label depends on the pushButton flag set
        // there.
        ApplyText(control);
        gtk.gtk_widget_set_size_request(control->widget, control->cx, control->cy);
        gtk.gtk_layout_put(dialog->layout, control->widget, control->x, control->y);
        if (control->pushButton) {
            Connect(gtk, control->widget, "clicked", OnClicked, control);
            // Only the first default button counts. It is made the default after it was put into
            // the layout, because GTK looks for the toplevel window above the widget to record it
            // there.
            if ((c.style & kButtonTypeMask) == kButtonDefPush && dialog->defaultId == 0) {
                dialog->defaultId = control->id;
                gtk.gtk_widget_set_can_default(control->widget, 1);
                gtk.gtk_widget_grab_default(control->widget);
            }
        }
        if (control->focus != nullptr) {
            // Tab visits the tab stops in the template's order.
            if ((c.style & kStyleTabStop) != 0) {
                // The chain holds the layout's own children; a scrolled window passes the focus on
                // to its text view.
                focusChain = gtk.g_list_append(focusChain, control->widget);
            } else if (control->pushButton) {
                // A push button that is no tab stop cannot take the focus at all, even when
                // clicked. An edit box that is no tab stop is merely passed over by Tab and can
                // still be clicked into.
                gtk.gtk_widget_set_can_focus(control->widget, 0);
            }
        }
        if ((c.style & kStyleDisabled) != 0) gtk.gtk_widget_set_sensitive(control->widget, 0);
        if ((c.style & kStyleVisible) != 0) gtk.gtk_widget_show(control->widget);
    }
    // GTK keeps its own copy of the list, so this one is freed right after.
    gtk.gtk_container_set_focus_chain(dialog->layout, focusChain);
    gtk.g_list_free(focusChain);

    Connect(gtk, dialog->window, "key-press-event", OnKeyPress, dialog);
    Connect(gtk, dialog->window, "delete-event", OnDelete, dialog);
    // Linked before the handler is first called: the handler's calls on the dialog and its
    // controls go through Resolve, which finds only what is in this list.
    dialog->next = gDialogs;
    gDialogs = dialog;

    // As on Windows, the handler sees the dialog before it is shown.
    if (!proc(HandleOf(dialog), DialogMessage::kInit, 0, parameter)) {
        // A handler that returns false leaves the focus to the dialog: it goes to the first tab
        // stop that is shown and enabled after the handler's changes. A handler that returns true
        // keeps the focus it has set.
        for (uint32_t i = 0; i < dialog->controlCount; ++i) {
            ControlRecord& control = dialog->controls[i];
            if (control.focus != nullptr && (control.style & kStyleTabStop) != 0 &&
                gtk.gtk_widget_get_visible(control.widget) && gtk.gtk_widget_get_sensitive(control.widget)) {
                gtk.gtk_widget_grab_focus(control.focus);
                break;
            }
        }
    }
    gtk.gtk_widget_show(dialog->layout);
    // The handler may have ended the dialog during kInit; then it never appears. The handle is
    // returned all the same, so GtkDialogRunModal can fetch the result, and the caller still has
    // to have the dialog destroyed.
    if (!dialog->ended) {
        gtk.gtk_widget_show(dialog->window);
        gtk.gtk_window_present(dialog->window);
        WaitUntilSettled(dialog);
    }
    return HandleOf(dialog);
}

// Runs the dialog until its handler ends it, then destroys it, so the handle is no longer valid
// after the call. It returns -1 for an unknown handle, which looks the same as a dialog ended with
// -1.
intptr_t GtkDialogRunModal(WindowHandle handle) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return -1;
    // Each turn blocks until GTK has an event. The events of the program's other GTK windows are
    // served here too.
    while (!dialog->ended)
        dialog->gtk->gtk_main_iteration_do(1);
    // Read before the destruction frees the record.
    intptr_t result = dialog->result;
    GtkDialogDestroy(handle);
    return result;
}

// Serves the events that are waiting, without blocking, and tells whether the dialog still runs.
// It returns false for an ended dialog and for an unknown handle, and it destroys nothing.
bool GtkDialogPump(WindowHandle handle) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    while (!dialog->ended && gtk.gtk_events_pending())
        gtk.gtk_main_iteration_do(0);
    return !dialog->ended;
}

void GtkDialogDestroy(WindowHandle handle) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return;
    const Gtk::Api& gtk = *dialog->gtk;
    // Unlinked first, so that calls made with the handle during the events below fail in Resolve.
    // Walking the links instead of the records treats the head of the list like any other place.
    for (DialogRecord** link = &gDialogs; *link != nullptr; link = &(*link)->next) {
        if (*link == dialog) {
            *link = dialog->next;
            break;
        }
    }
    gtk.gtk_widget_destroy(dialog->window);
    gtk.gtk_style_context_remove_provider_for_screen(gtk.gdk_screen_get_default(), dialog->css);
    // The screen held a reference of its own, given up by the removal; this drops the one from
    // creation.
    gtk.g_object_unref(dialog->css);
    // Sends the removal to the display and handles what follows from it now, since the program may
    // not run GTK's loop again for a long time.
    gtk.gdk_display_flush(gtk.gdk_display_get_default());
    while (gtk.gtk_events_pending())
        gtk.gtk_main_iteration_do(0);
    // Freed last, after the remaining events, because the signal connections carry pointers into
    // the record.
    free(dialog);
}

// Normally called by the handler itself, from within GTK's event handling. It therefore only marks
// the end and leaves the record for GtkDialogRunModal or GtkDialogDestroy to free. The first
// result stands; later calls change nothing.
void GtkDialogEnd(WindowHandle handle, intptr_t result) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr || dialog->ended) return;
    // Set before the window is hidden, so that events caused by the hiding reach no handler.
    dialog->ended = true;
    dialog->result = result;
    // The dialog leaves the screen at once, as an ended dialog does on Windows.
    dialog->gtk->gtk_widget_hide(dialog->window);
}

// Writes the result only when the dialog has ended. False can also mean an unknown handle, in
// which case the last error is set.
bool GtkDialogHasEnded(WindowHandle handle, intptr_t* result) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr || !dialog->ended) return false;
    if (result != nullptr) *result = dialog->result;
    return true;
}

WindowHandle GtkDialogItem(WindowHandle handle, uint32_t id) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return nullptr;
    ControlRecord* control = FindControl(dialog, id);
    if (control == nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    return HandleOf(control);
}

// Returns 0 for a dialog's own handle as well as for an unknown one; only the latter sets the last
// error.
uint32_t GtkWindowId(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control) || control == nullptr) return 0;
    return control->id;
}

// Plays a key press and release as if typed, so the key takes the same path through OnKeyPress and
// GTK's bindings. It takes Enter, Escape, Tab and printable ASCII; other codes are refused. True
// means that the key was delivered, not that anything acted on it.
bool GtkDialogPressKey(WindowHandle handle, uint32_t key) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    unsigned keyval = 0;
    uint32_t character = 0;
    if (key == '\r') {
        keyval = Gtk::kKeyReturn;
    } else if (key == 0x1B) {
        keyval = Gtk::kKeyEscape;
    } else if (key == '\t') {
        keyval = Gtk::kKeyTab;
    } else if (key >= 0x20 && key < 0x7F) {
        keyval = gtk.gdk_unicode_to_keyval(key);
        character = key;
    } else {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // The toplevel has no window on the display before it is first realized, and without one there
    // is nowhere to send the event.
    if (dialog->ended || gtk.gtk_widget_get_window(dialog->window) == nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    SendKeyEvent(dialog, Gtk::kEventKeyPress, keyval, character);
    // The press may already have ended the dialog, for instance with Escape; no release is sent
    // then.
    if (!dialog->ended) SendKeyEvent(dialog, Gtk::kEventKeyRelease, keyval, character);
    return true;
}

bool GtkDialogClickButton(WindowHandle handle, uint32_t id) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    ControlRecord* control = FindControl(dialog, id);
    // Only what a person could click: a push button that is shown and enabled.
    if (control == nullptr || !control->pushButton || dialog->ended ||
        !gtk.gtk_widget_get_visible(control->widget) || !gtk.gtk_widget_get_sensitive(control->widget)) {
        SetLastError(kErrorInvalidWindowHandle);
        return false;
    }
    // Emits "clicked" directly, so the handler has run its command by the time this returns.
    gtk.gtk_button_clicked(control->widget);
    return true;
}

bool GtkWindowGetRect(WindowHandle handle, WindowRect* rect) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (rect == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!Resolve(handle, &dialog, &control)) return false;
    int left = 0;
    int top = 0;
    Origin(dialog, &left, &top);
    // A control's rectangle comes from its recorded place. With the origin at 300, 200 and a
    // control at 10, 20 of 75 by 23 pixels, the result is 310, 220, 385, 243.
    if (control != nullptr) {
        *rect = {left + control->x, top + control->y, left + control->x + control->cx,
                 top + control->y + control->cy};
        return true;
    }
    // What the window has on the screen once it is there, else what it was given.
    int width = dialog->width;
    int height = dialog->height;
    const Gtk::Api& gtk = *dialog->gtk;
    if (gtk.gtk_widget_get_mapped(dialog->layout)) {
        Gtk::Allocation allocation{};
        gtk.gtk_widget_get_allocation(dialog->layout, &allocation);
        width = allocation.width;
        height = allocation.height;
    }
    *rect = {left, top, left + width, top + height};
    return true;
}

// The counterpart of GtkWindowGetRect: left and top are screen positions of the content area or of
// the control, so a rectangle read there can be changed and passed back.
bool GtkWindowMove(WindowHandle handle, int32_t left, int32_t top, int32_t width, int32_t height) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return false;
    // Also keeps -1 from reaching the size request, where GTK takes it to mean the widget's
    // natural size.
    if (width < 0 || height < 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const Gtk::Api& gtk = *dialog->gtk;
    int originLeft = 0;
    int originTop = 0;
    Origin(dialog, &originLeft, &originTop);
    if (control != nullptr) {
        // With the origin at 300, a left of 320 puts the control at x = 20.
        control->x = left - originLeft;
        control->y = top - originTop;
        control->cx = width;
        control->cy = height;
        gtk.gtk_layout_move(dialog->layout, control->widget, control->x, control->y);
        gtk.gtk_widget_set_size_request(control->widget, width, height);
        return true;
    }
    // GTK moves the window by its outer position, while left and top mean the content, so the
    // window is shifted by the difference: outer 290, origin 300 and left 320 give 310. Until the
    // layout is mapped only the size is taken over.
    if (gtk.gtk_widget_get_mapped(dialog->layout) && (left != originLeft || top != originTop)) {
        int windowLeft = 0;
        int windowTop = 0;
        gtk.gtk_window_get_position(dialog->window, &windowLeft, &windowTop);
        gtk.gtk_window_move(dialog->window, windowLeft + left - originLeft, windowTop + top - originTop);
    }
    // The window is not resizable by a person, so it takes the size of its content.
    dialog->width = width;
    dialog->height = height;
    gtk.gtk_widget_set_size_request(dialog->layout, width, height);
    return true;
}

bool GtkWindowSetText(WindowHandle handle, const char* text) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    if (control == nullptr) {
        // Kept in the record because GtkWindowGetText reads the caption from there, not from GTK.
        CopyText(dialog->caption, text);
        char* utf8 = Gtk::ToUtf8(gtk, text);
        gtk.gtk_window_set_title(dialog->window, utf8);
        gtk.gtk_header_bar_set_title(dialog->header, utf8);
        gtk.g_free(utf8);
        return true;
    }
    if (control->controlClass == ControlClass::kEdit) {
        // An edit box holds texts of any length: straight into its buffer.
        SetEditText(gtk, control, text);
        return true;
    }
    CopyText(control->text, text);
    ApplyText(control);
    return true;
}

uint32_t GtkWindowGetText(WindowHandle handle, char* buffer, uint32_t capacity) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    // Set before the handle is looked up, so a failed call leaves an empty string in the buffer.
    buffer[0] = '\0';
    if (!Resolve(handle, &dialog, &control)) return 0;
    const Gtk::Api& gtk = *dialog->gtk;
    const char* text = control == nullptr ? dialog->caption : control->text;
    char* edit = nullptr;
    if (control != nullptr && control->controlClass == ControlClass::kEdit) {
        // Reading the GTK buffer includes what the user has typed. The property comes as an
        // allocated copy, freed below; for the other controls edit stays null, which g_free
        // accepts.
        gtk.g_object_get(gtk.gtk_text_view_get_buffer(control->textView), "text", &edit, nullptr);
        text = edit != nullptr ? edit : "";
    }
    size_t length = strlen(text);
    // Keeps room for the terminator. With a capacity of 8, "Continue" is cut to "Continu" and 7 is
    // returned: the count is of what was copied, not of the full text.
    if (length > capacity - 1) length = capacity - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    gtk.g_free(edit);
    return static_cast<uint32_t>(length);
}

// Changes only the widget's own flag. Hiding a dialog does not end it, and controls that were
// hidden stay so when their dialog is shown again.
void GtkWindowShow(WindowHandle handle, bool show) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return;
    const Gtk::Api& gtk = *dialog->gtk;
    Gtk::Ptr widget = control != nullptr ? control->widget : dialog->window;
    if (show) {
        gtk.gtk_widget_show(widget);
    } else {
        gtk.gtk_widget_hide(widget);
    }
}

bool GtkWindowIsVisible(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    // A control is visible only while its dialog is.
    bool visible = gtk.gtk_widget_get_visible(dialog->window) != 0;
    // GTK's flag belongs to the widget alone and stays set when its window is hidden, so both have
    // to be asked.
    if (control != nullptr) visible = visible && gtk.gtk_widget_get_visible(control->widget);
    return visible;
}

// Disabling a dialog makes all its controls unresponsive but leaves their own settings as they
// are, so enabling it again brings back the earlier state.
void GtkWindowEnable(WindowHandle handle, bool enable) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return;
    dialog->gtk->gtk_widget_set_sensitive(control != nullptr ? control->widget : dialog->window, enable);
}

bool GtkWindowIsEnabled(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return false;
    // This is the widget's own setting: an enabled control in a disabled dialog still reports
    // true.
    return dialog->gtk->gtk_widget_get_sensitive(control != nullptr ? control->widget : dialog->window) != 0;
}

// Does nothing for a dialog's handle or for a control that takes no keyboard, such as a label or a
// group box. For an edit box the focus goes to the inner text view.
void GtkWindowSetFocus(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control) || control == nullptr || control->focus == nullptr) return;
    dialog->gtk->gtk_widget_grab_focus(control->focus);
}

WindowHandle GtkDialogFocus(WindowHandle handle) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return nullptr;
    ControlRecord* control = FocusedControl(dialog);
    // Null without a last error when no control has the focus.
    return control != nullptr ? HandleOf(control) : nullptr;
}

bool GtkWindowScrollsVertically(WindowHandle handle) {
    DialogRecord* dialog = nullptr;
    ControlRecord* control = nullptr;
    if (!Resolve(handle, &dialog, &control)) return false;
    if (control == nullptr || control->controlClass != ControlClass::kEdit) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    Gtk::Ptr adjustment = gtk.gtk_scrolled_window_get_vadjustment(control->widget);
    double page = gtk.gtk_adjustment_get_page_size(adjustment);
    // Upper is the height of the whole text and page the part in view. The half pixel absorbs
    // fractions: with a page of 200, an upper of 200.3 does not scroll and one of 260 does. A page
    // of 0, before the box has a size, counts as not scrolling.
    return page > 0 && gtk.gtk_adjustment_get_upper(adjustment) > page + 0.5;
}

bool GtkWindowSetClassIcon(WindowHandle handle, uint32_t iconId) {
    DialogRecord* dialog = ResolveDialog(handle);
    if (dialog == nullptr) return false;
    const Gtk::Api& gtk = *dialog->gtk;
    Gtk::Ptr list = GtkLoadIconList(gtk, iconId);
    if (list == nullptr) return false;
    gtk.gtk_window_set_icon_list(dialog->window, list);
    // GTK has taken its own references to the icons, so the ones that came with the list are
    // dropped before the list itself is freed.
    for (Gtk::List* item = static_cast<Gtk::List*>(list); item != nullptr; item = item->next) {
        gtk.g_object_unref(item->data);
    }
    gtk.g_list_free(list);
    return true;
}

// Gives the message box its owner window. Only handles of dialogs in the list match; others,
// controls included, give null, and unlike Resolve it leaves the last error alone, as a box
// without an owner is no failure.
Gtk::Ptr GtkToplevel(WindowHandle handle) {
    for (DialogRecord* d = gDialogs; d != nullptr; d = d->next) {
        if (handle == HandleOf(d)) return d->window;
    }
    return nullptr;
}

}  // namespace VOs
