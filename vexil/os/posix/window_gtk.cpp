// GTK 3 for the layer's windows, opened on first use. Loading it at run time keeps the
// program free of a link-time dependency, so that it starts where GTK is missing and falls
// back to the terminal there.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "vexil/os/posix/window_gtk.h"
#include "vexil/os/sync.h"

namespace VOs::Gtk {

namespace {

struct State {
    Once once{};
    Api api{};
    bool open = false;
    pthread_t thread{};
};

State& GetState() {
    static State state;
    return state;
}

bool HasDisplayName() {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

bool Load(Api* api) {
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    // dlsym on the library's handle also finds its dependencies' symbols (GDK, Pango,
    // GLib).
    bool complete = true;
#define VEXIL_GTK_LOAD(ret, name, args)                               \
    api->name = reinterpret_cast<ret(*) args>(dlsym(library, #name)); \
    complete = complete && api->name != nullptr;
    VEXIL_GTK_FUNCTIONS(VEXIL_GTK_LOAD)
#undef VEXIL_GTK_LOAD
    // The library stays loaded for the process: its windows and threads may outlive any
    // one call.
    if (!complete) return false;
    // GTK would otherwise set the process's locale from the environment, which changes how
    // the C library formats and compares for the whole program.
    api->gtk_disable_setlocale();
    return api->gtk_init_check(nullptr, nullptr) != 0;
}

}  // namespace

const Api* Open() {
    State& state = GetState();
    CallOnce(&state.once, [&state] {
        if (!HasDisplayName()) return;
        state.open = Load(&state.api);
        state.thread = pthread_self();
    });
    if (!state.open || !pthread_equal(state.thread, pthread_self())) return nullptr;
    return &state.api;
}

char* ToUtf8(const Api& gtk, const char* text) {
    if (text == nullptr) return gtk.g_strdup("");
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t length = strlen(text);
    // Every byte becomes at most two.
    char* out = static_cast<char*>(malloc(length * 2 + 1));
    if (out == nullptr) return gtk.g_strdup("");
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        unsigned char c = in[i];
        size_t count = c < 0x80             ? 1
                       : (c & 0xE0) == 0xC0 ? 2
                       : (c & 0xF0) == 0xE0 ? 3
                       : (c & 0xF8) == 0xF0 ? 4
                                            : 0;
        bool valid = count != 0 && i + count <= length;
        uint32_t code = 0;
        if (valid && count > 1) {
            code = c & (0x7F >> count);
            for (size_t k = 1; k < count && valid; ++k) {
                valid = (in[i + k] & 0xC0) == 0x80;
                code = code << 6 | (in[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and values past Unicode are not UTF-8.
            static const uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = valid && code >= kLowest[count] && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000);
        }
        if (valid) {
            memcpy(out + o, in + i, count);
            o += count;
            i += count;
        } else {
            out[o++] = static_cast<char>(0xC0 | c >> 6);
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    out[o] = '\0';
    char* copy = gtk.g_strdup(out);
    free(out);
    return copy;
}

}  // namespace VOs::Gtk
