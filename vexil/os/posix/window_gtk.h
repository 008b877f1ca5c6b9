// Inside the POSIX layer: GTK 3, loaded at run time, and the layer's windows built on it.
//
// The program has no link-time dependency on GTK: the entry points are looked up with dlsym
// on first use and called through the table below, declared here with opaque pointers (the
// few GTK records that the layer fills are declared beside them). GTK is used only when a
// display is named (DISPLAY or WAYLAND_DISPLAY) and opens, and only from the thread that
// opened it; every other caller gets the terminal.
#pragma once
#include <cstdint>

#include "vexil/os/shared/dialog_template.h"
#include "vexil/os/window.h"

namespace VOs {

namespace Gtk {

using Ptr = void*;
using Callback = void (*)();

struct Allocation {
    int x, y, width, height;
};
struct List {
    Ptr data;
    List* next;
    List* prev;
};
struct KeymapKey {
    unsigned keycode;
    int group;
    int level;
};
// Room for a GtkTextIter (80 bytes on 64-bit systems), which GTK fills.
struct TextIter {
    alignas(8) unsigned char opaque[128];
};
// GdkEventKey of GDK 3.
struct EventKey {
    int type;
    Ptr window;
    int8_t sendEvent;
    uint32_t time;
    unsigned state;
    unsigned keyval;
    int length;
    char* string;
    uint16_t hardwareKeycode;
    uint8_t group;
    unsigned isModifier : 1;
};

inline constexpr int kEventKeyPress = 8;
inline constexpr int kEventKeyRelease = 9;
inline constexpr unsigned kKeyReturn = 0xFF0D;
inline constexpr unsigned kKeyKpEnter = 0xFF8D;
inline constexpr unsigned kKeyEscape = 0xFF1B;
inline constexpr unsigned kKeyTab = 0xFF09;
inline constexpr unsigned kModifierMask = 0x1 | 0x4 | 0x8;  // Shift, Control, Alt
inline constexpr int kWindowToplevel = 0;
inline constexpr int kWindowPositionCenter = 1;
inline constexpr int kPolicyAlways = 0;
inline constexpr int kPolicyNever = 2;
inline constexpr int kPolicyExternal = 3;
inline constexpr int kShadowIn = 1;
inline constexpr int kWrapWordChar = 3;
inline constexpr int kJustifyLeft = 0;
inline constexpr int kJustifyRight = 1;
inline constexpr int kJustifyCenter = 2;
inline constexpr int kOrientationHorizontal = 0;
inline constexpr int kOrientationVertical = 1;
inline constexpr int kAlignEnd = 2;
inline constexpr int kAlignStart = 1;
inline constexpr int kIconSizeDialog = 6;
inline constexpr int kTypeHintDialog = 1;
inline constexpr unsigned kStylePriorityApplication = 600;
inline constexpr int kColorspaceRgb = 0;

#define VEXIL_GTK_FUNCTIONS(X)                                                           \
    X(void, gtk_disable_setlocale, ())                                                   \
    X(int, gtk_init_check, (int*, char***))                                              \
    X(int, gtk_events_pending, ())                                                       \
    X(int, gtk_main_iteration_do, (int))                                                 \
    X(void, gtk_main_do_event, (Ptr))                                                    \
    X(Ptr, gtk_window_new, (int))                                                        \
    X(void, gtk_window_set_title, (Ptr, const char*))                                    \
    X(void, gtk_window_set_titlebar, (Ptr, Ptr))                                         \
    X(void, gtk_window_set_resizable, (Ptr, int))                                        \
    X(void, gtk_window_set_modal, (Ptr, int))                                            \
    X(void, gtk_window_set_position, (Ptr, int))                                         \
    X(void, gtk_window_set_deletable, (Ptr, int))                                        \
    X(void, gtk_window_set_keep_above, (Ptr, int))                                       \
    X(void, gtk_window_set_icon_list, (Ptr, Ptr))                                        \
    X(void, gtk_window_set_type_hint, (Ptr, int))                                        \
    X(void, gtk_window_set_transient_for, (Ptr, Ptr))                                    \
    X(void, gtk_window_present, (Ptr))                                                   \
    X(Ptr, gtk_window_get_focus, (Ptr))                                                  \
    X(void, gtk_window_move, (Ptr, int, int))                                            \
    X(void, gtk_window_get_position, (Ptr, int*, int*))                                  \
    X(Ptr, gtk_header_bar_new, ())                                                       \
    X(void, gtk_header_bar_set_title, (Ptr, const char*))                                \
    X(void, gtk_header_bar_set_show_close_button, (Ptr, int))                            \
    X(Ptr, gtk_layout_new, (Ptr, Ptr))                                                   \
    X(void, gtk_layout_put, (Ptr, Ptr, int, int))                                        \
    X(void, gtk_layout_move, (Ptr, Ptr, int, int))                                       \
    X(void, gtk_container_add, (Ptr, Ptr))                                               \
    X(void, gtk_container_set_focus_chain, (Ptr, Ptr))                                   \
    X(void, gtk_widget_set_size_request, (Ptr, int, int))                                \
    X(void, gtk_widget_show, (Ptr))                                                      \
    X(void, gtk_widget_hide, (Ptr))                                                      \
    X(int, gtk_widget_get_visible, (Ptr))                                                \
    X(int, gtk_widget_get_mapped, (Ptr))                                                 \
    X(void, gtk_widget_set_sensitive, (Ptr, int))                                        \
    X(int, gtk_widget_get_sensitive, (Ptr))                                              \
    X(void, gtk_widget_grab_focus, (Ptr))                                                \
    X(void, gtk_widget_set_can_default, (Ptr, int))                                      \
    X(void, gtk_widget_grab_default, (Ptr))                                              \
    X(void, gtk_widget_set_can_focus, (Ptr, int))                                        \
    X(int, gtk_widget_is_ancestor, (Ptr, Ptr))                                           \
    X(void, gtk_widget_destroy, (Ptr))                                                   \
    X(Ptr, gtk_widget_get_window, (Ptr))                                                 \
    X(void, gtk_widget_get_allocation, (Ptr, Allocation*))                               \
    X(void, gtk_widget_queue_draw, (Ptr))                                                \
    X(Ptr, gtk_widget_create_pango_layout, (Ptr, const char*))                           \
    X(Ptr, gtk_widget_get_style_context, (Ptr))                                          \
    X(void, gtk_style_context_add_class, (Ptr, const char*))                             \
    X(Ptr, gtk_css_provider_new, ())                                                     \
    X(int, gtk_css_provider_load_from_data, (Ptr, const char*, long, Ptr*))              \
    X(void, gtk_style_context_add_provider_for_screen, (Ptr, Ptr, unsigned))             \
    X(void, gtk_style_context_remove_provider_for_screen, (Ptr, Ptr))                    \
    X(Ptr, gtk_label_new, (const char*))                                                 \
    X(void, gtk_label_set_text, (Ptr, const char*))                                      \
    X(void, gtk_label_set_xalign, (Ptr, float))                                          \
    X(void, gtk_label_set_yalign, (Ptr, float))                                          \
    X(void, gtk_label_set_line_wrap, (Ptr, int))                                         \
    X(void, gtk_label_set_justify, (Ptr, int))                                           \
    X(Ptr, gtk_button_new_with_mnemonic, (const char*))                                  \
    X(void, gtk_button_set_label, (Ptr, const char*))                                    \
    X(void, gtk_button_clicked, (Ptr))                                                   \
    X(Ptr, gtk_frame_new, (const char*))                                                 \
    X(void, gtk_frame_set_label, (Ptr, const char*))                                     \
    X(void, gtk_frame_set_label_align, (Ptr, float, float))                              \
    X(Ptr, gtk_scrolled_window_new, (Ptr, Ptr))                                          \
    X(void, gtk_scrolled_window_set_policy, (Ptr, int, int))                             \
    X(void, gtk_scrolled_window_set_shadow_type, (Ptr, int))                             \
    X(void, gtk_scrolled_window_set_overlay_scrolling, (Ptr, int))                       \
    X(Ptr, gtk_scrolled_window_get_vadjustment, (Ptr))                                   \
    X(double, gtk_adjustment_get_upper, (Ptr))                                           \
    X(double, gtk_adjustment_get_page_size, (Ptr))                                       \
    X(Ptr, gtk_text_view_new, ())                                                        \
    X(void, gtk_text_view_set_editable, (Ptr, int))                                      \
    X(void, gtk_text_view_set_cursor_visible, (Ptr, int))                                \
    X(void, gtk_text_view_set_wrap_mode, (Ptr, int))                                     \
    X(void, gtk_text_view_set_accepts_tab, (Ptr, int))                                   \
    X(void, gtk_text_view_set_left_margin, (Ptr, int))                                   \
    X(void, gtk_text_view_set_right_margin, (Ptr, int))                                  \
    X(Ptr, gtk_text_view_get_buffer, (Ptr))                                              \
    X(void, gtk_text_buffer_set_text, (Ptr, const char*, int))                           \
    X(void, gtk_text_buffer_get_start_iter, (Ptr, TextIter*))                            \
    X(void, gtk_text_buffer_place_cursor, (Ptr, const TextIter*))                        \
    X(Ptr, gtk_image_new_from_icon_name, (const char*, int))                             \
    X(Ptr, gtk_box_new, (int, int))                                                      \
    X(void, gtk_box_set_homogeneous, (Ptr, int))                                         \
    X(void, gtk_box_pack_start, (Ptr, Ptr, int, int, unsigned))                          \
    X(void, gtk_container_set_border_width, (Ptr, unsigned))                             \
    X(void, gtk_widget_set_halign, (Ptr, int))                                           \
    X(void, gtk_widget_set_valign, (Ptr, int))                                           \
    X(void, gtk_widget_show_all, (Ptr))                                                  \
    X(void, gtk_label_set_max_width_chars, (Ptr, int))                                   \
    X(Ptr, gdk_screen_get_default, ())                                                   \
    X(Ptr, gdk_event_new, (int))                                                         \
    X(void, gdk_event_free, (Ptr))                                                       \
    X(void, gdk_event_set_device, (Ptr, Ptr))                                            \
    X(Ptr, gdk_display_get_default, ())                                                  \
    X(void, gdk_display_flush, (Ptr))                                                    \
    X(Ptr, gdk_display_get_default_seat, (Ptr))                                          \
    X(Ptr, gdk_seat_get_keyboard, (Ptr))                                                 \
    X(Ptr, gdk_keymap_get_for_display, (Ptr))                                            \
    X(int, gdk_keymap_get_entries_for_keyval, (Ptr, unsigned, KeymapKey**, int*))        \
    X(unsigned, gdk_unicode_to_keyval, (uint32_t))                                       \
    X(int, gdk_window_get_origin, (Ptr, int*, int*))                                     \
    X(Ptr, gdk_pixbuf_new, (int, int, int, int, int))                                    \
    X(unsigned char*, gdk_pixbuf_get_pixels, (Ptr))                                      \
    X(int, gdk_pixbuf_get_rowstride, (Ptr))                                              \
    X(void, pango_layout_get_pixel_size, (Ptr, int*, int*))                              \
    X(Ptr, pango_cairo_font_map_get_default, ())                                         \
    X(void, pango_font_map_list_families, (Ptr, Ptr**, int*))                            \
    X(const char*, pango_font_family_get_name, (Ptr))                                    \
    X(unsigned long, g_signal_connect_data, (Ptr, const char*, Callback, Ptr, Ptr, int)) \
    X(Ptr, g_object_ref, (Ptr))                                                          \
    X(void, g_object_unref, (Ptr))                                                       \
    X(void, g_object_get, (Ptr, const char*, ...))                                       \
    X(void, g_free, (Ptr))                                                               \
    X(char*, g_strdup, (const char*))                                                    \
    X(Ptr, g_list_append, (Ptr, Ptr))                                                    \
    X(void, g_list_free, (Ptr))

struct Api {
#define VEXIL_GTK_SLOT(ret, name, args) ret(*name) args;
    VEXIL_GTK_FUNCTIONS(VEXIL_GTK_SLOT)
#undef VEXIL_GTK_SLOT
};

// GTK, opened on first use: null when there is no display to open, GTK cannot be loaded,
// or the caller is not the thread that opened it.
const Api* Open();

// Connects a signal handler (any function type) to an object.
template <typename F>
void Connect(const Api& gtk, Ptr object, const char* signal, F handler, Ptr data) {
    gtk.g_signal_connect_data(object, signal, reinterpret_cast<Callback>(handler), data, nullptr, 0);
}

// A copy of single-byte text as valid UTF-8 (bytes that are not part of a UTF-8 sequence are
// read as Latin-1), as GTK takes it; freed with g_free.
char* ToUtf8(const Api& gtk, const char* text);

}  // namespace Gtk

// The GTK dialogs of window.h, for handles that are not text dialogs.
WindowHandle GtkDialogCreate(const Gtk::Api& gtk, const DialogTemplate& dialogTemplate, DialogProc proc,
                             void* parameter);
intptr_t GtkDialogRunModal(WindowHandle dialog);
bool GtkDialogPump(WindowHandle dialog);
void GtkDialogDestroy(WindowHandle dialog);
void GtkDialogEnd(WindowHandle dialog, intptr_t result);
bool GtkDialogHasEnded(WindowHandle dialog, intptr_t* result);
WindowHandle GtkDialogItem(WindowHandle dialog, uint32_t id);
uint32_t GtkWindowId(WindowHandle window);
bool GtkDialogPressKey(WindowHandle dialog, uint32_t key);
bool GtkDialogClickButton(WindowHandle dialog, uint32_t id);
bool GtkWindowGetRect(WindowHandle window, WindowRect* rect);
bool GtkWindowMove(WindowHandle window, int32_t left, int32_t top, int32_t width, int32_t height);
bool GtkWindowSetText(WindowHandle window, const char* text);
uint32_t GtkWindowGetText(WindowHandle window, char* buffer, uint32_t capacity);
void GtkWindowShow(WindowHandle window, bool show);
bool GtkWindowIsVisible(WindowHandle window);
void GtkWindowEnable(WindowHandle window, bool enable);
bool GtkWindowIsEnabled(WindowHandle window);
void GtkWindowSetFocus(WindowHandle window);
WindowHandle GtkDialogFocus(WindowHandle dialog);
bool GtkWindowScrollsVertically(WindowHandle window);
bool GtkWindowSetClassIcon(WindowHandle dialog, uint32_t iconId);
// The toplevel GTK window of a dialog or control of ours; null for any other handle.
Gtk::Ptr GtkToplevel(WindowHandle window);

// A message box in a GTK window; the answer, or the default answer when GTK refused it.
int32_t GtkMessageBox(const Gtk::Api& gtk, const BoxRequest& request);

// The window icon from icon group resource iconId of the program: its images as pixbufs in
// a GList (free the pixbufs with g_object_unref and the list with g_list_free). Null when
// the resource is missing or holds no image that can be read (last error set).
Gtk::Ptr GtkLoadIconList(const Gtk::Api& gtk, uint32_t iconId);

// An icon image (resource type 3: a device-independent bitmap with its AND mask, the
// height counting both) as 32-bit RGBA rows, top row first: rgba holds width * height * 4
// bytes. False when the image is malformed or of a kind not read here (1812).
bool IconDecode(const unsigned char* data, uint32_t size, uint32_t maxSide, uint32_t* width, uint32_t* height,
                unsigned char* rgba, uint32_t rgbaCapacity);

}  // namespace VOs
