// Message boxes in GTK windows of our own: the caption in a title bar without buttons, the
// icon and the text, and the buttons at the bottom right, the default one focused so that
// Enter takes it. Escape (or closing the window) answers Cancel, or OK for a box with OK
// alone; a Yes/No box can only be answered with its buttons, as on Windows.
#include "vexil/os/posix/window_gtk.h"

namespace VOs {

namespace {

struct BoxState {
    bool done;
    int32_t answer;
    int32_t escapeAnswer;  // 0: Escape does nothing
};

struct BoxButton {
    BoxState* state;
    int32_t answer;
    const char* label;
};

void OnBoxClicked(Gtk::Ptr /*button*/, Gtk::Ptr data) {
    BoxButton* button = static_cast<BoxButton*>(data);
    button->state->answer = button->answer;
    button->state->done = true;
}

void Escape(BoxState* state) {
    if (state->escapeAnswer == 0) return;
    state->answer = state->escapeAnswer;
    state->done = true;
}

int OnBoxKeyPress(Gtk::Ptr /*window*/, Gtk::EventKey* event, Gtk::Ptr data) {
    if (event->keyval != Gtk::kKeyEscape || (event->state & Gtk::kModifierMask) != 0) return 0;
    Escape(static_cast<BoxState*>(data));
    return 1;
}

int OnBoxDelete(Gtk::Ptr /*window*/, Gtk::Ptr /*event*/, Gtk::Ptr data) {
    Escape(static_cast<BoxState*>(data));
    return 1;
}

}  // namespace

int32_t GtkMessageBox(const Gtk::Api& gtk, const BoxRequest& request) {
    BoxState state{false, 0, 0};
    BoxButton buttons[3];
    uint32_t count = 0;
    auto add = [&](int32_t answer, const char* label) { buttons[count++] = {&state, answer, label}; };
    switch (request.buttons) {
        case BoxButtons::kOkCancel:
            add(kAnswerOk, "_OK");
            add(kAnswerCancel, "_Cancel");
            state.escapeAnswer = kAnswerCancel;
            break;
        case BoxButtons::kYesNo:
            add(kAnswerYes, "_Yes");
            add(kAnswerNo, "_No");
            break;
        case BoxButtons::kYesNoCancel:
            add(kAnswerYes, "_Yes");
            add(kAnswerNo, "_No");
            add(kAnswerCancel, "_Cancel");
            state.escapeAnswer = kAnswerCancel;
            break;
        case BoxButtons::kOk:
        default:
            add(kAnswerOk, "_OK");
            state.escapeAnswer = kAnswerOk;
            break;
    }
    uint32_t defaultIndex = request.defaultButton < count ? request.defaultButton : 0;

    Gtk::Ptr window = gtk.gtk_window_new(Gtk::kWindowToplevel);
    char* caption = Gtk::ToUtf8(gtk, request.caption);
    gtk.gtk_window_set_title(window, caption);
    Gtk::Ptr header = gtk.gtk_header_bar_new();
    gtk.gtk_header_bar_set_title(header, caption);
    gtk.gtk_header_bar_set_show_close_button(header, 0);
    gtk.g_free(caption);
    gtk.gtk_window_set_titlebar(window, header);
    gtk.gtk_window_set_resizable(window, 0);
    gtk.gtk_window_set_deletable(window, 0);
    gtk.gtk_window_set_type_hint(window, Gtk::kTypeHintDialog);
    gtk.gtk_window_set_position(window, Gtk::kWindowPositionCenter);
    // Task-modal or not, the box keeps the program's other windows from input while it is up.
    gtk.gtk_window_set_modal(window, 1);
    if (request.topMost) gtk.gtk_window_set_keep_above(window, 1);
    Gtk::Ptr owner = request.owner != nullptr ? GtkToplevel(request.owner) : nullptr;
    if (owner != nullptr) gtk.gtk_window_set_transient_for(window, owner);

    Gtk::Ptr content = gtk.gtk_box_new(Gtk::kOrientationVertical, 16);
    gtk.gtk_container_set_border_width(content, 16);
    gtk.gtk_container_add(window, content);
    Gtk::Ptr message = gtk.gtk_box_new(Gtk::kOrientationHorizontal, 16);
    gtk.gtk_box_pack_start(content, message, 1, 1, 0);
    if (request.icon != BoxIcon::kNone) {
        Gtk::Ptr image = gtk.gtk_image_new_from_icon_name(
            request.icon == BoxIcon::kError ? "dialog-error" : "dialog-warning", Gtk::kIconSizeDialog);
        gtk.gtk_widget_set_valign(image, Gtk::kAlignStart);
        gtk.gtk_box_pack_start(message, image, 0, 0, 0);
    }
    char* text = Gtk::ToUtf8(gtk, request.text);
    Gtk::Ptr label = gtk.gtk_label_new(text);
    gtk.g_free(text);
    gtk.gtk_label_set_xalign(label, 0.0f);
    gtk.gtk_label_set_yalign(label, 0.0f);
    gtk.gtk_label_set_line_wrap(label, 1);
    gtk.gtk_label_set_max_width_chars(label, 72);
    gtk.gtk_box_pack_start(message, label, 1, 1, 0);

    Gtk::Ptr row = gtk.gtk_box_new(Gtk::kOrientationHorizontal, 8);
    gtk.gtk_box_set_homogeneous(row, 1);
    gtk.gtk_widget_set_halign(row, Gtk::kAlignEnd);
    gtk.gtk_box_pack_start(content, row, 0, 0, 0);
    Gtk::Ptr defaultButton = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        Gtk::Ptr button = gtk.gtk_button_new_with_mnemonic(buttons[i].label);
        gtk.gtk_widget_set_size_request(button, 88, -1);
        gtk.gtk_box_pack_start(row, button, 1, 1, 0);
        Connect(gtk, button, "clicked", OnBoxClicked, &buttons[i]);
        if (i == defaultIndex) defaultButton = button;
    }
    Connect(gtk, window, "key-press-event", OnBoxKeyPress, &state);
    Connect(gtk, window, "delete-event", OnBoxDelete, &state);
    gtk.gtk_widget_show_all(window);
    gtk.gtk_widget_set_can_default(defaultButton, 1);
    gtk.gtk_widget_grab_default(defaultButton);
    gtk.gtk_widget_grab_focus(defaultButton);
    // Brought to the front whether or not the caller asked: a box that nobody sees blocks
    // the program.
    gtk.gtk_window_present(window);

    while (!state.done)
        gtk.gtk_main_iteration_do(1);
    gtk.gtk_widget_destroy(window);
    gtk.gdk_display_flush(gtk.gdk_display_get_default());
    while (gtk.gtk_events_pending())
        gtk.gtk_main_iteration_do(0);
    return state.answer;
}

}  // namespace VOs
