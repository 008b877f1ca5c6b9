// Finds the runner's error dialog as a person would see it, for the end-to-end cases under
// Wine with a display. Windows only: it drives another process's windows through user32.
//
//   dialog_probe read [TIMEOUT_MS]
//       Waits up to TIMEOUT_MS (default 30000) for a top-level dialog with the caption
//       "Quorvane Daskell v2.73" to be shown. Prints one line
//           show=<0|1> hide=<0|1>
//       (its "Show Details" and "Hide Details" buttons visible or not), then the text of the
//       details box (control 1001) as it stands, bytes unchanged.
//   dialog_probe close [TIMEOUT_MS]
//       Clicks the dialog's OK button and waits until the dialog is gone.
//
// Exit status: 0 done, 1 no such dialog within the time-out, 2 anything else (a message on
// standard error).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char kCaption[] = "Quorvane Daskell v2.73";
// The class of every dialog made from a dialog resource.
constexpr const char kDialogClass[] = "#32770";
constexpr int kDetailsId = 1001;
constexpr int kOkId = 2;
constexpr int kShowId = 1002;
constexpr int kHideId = 1003;
// A cross-process message gets this long before the dialog counts as hung.
constexpr UINT kMessageTimeoutMs = 5000;
constexpr DWORD kPollMs = 50;

// A dialog exists before its handler has filled it; it is shown once it has.
HWND WaitForDialog(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND dialog = FindWindowA(kDialogClass, kCaption);
        if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(kPollMs);
    }
}

bool IsItemVisible(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && IsWindowVisible(item);
}

int Read(HWND dialog) {
    HWND details = GetDlgItem(dialog, kDetailsId);
    if (details == nullptr) {
        std::fprintf(stderr, "dialog_probe: the dialog has no control %d\n", kDetailsId);
        return 2;
    }
    DWORD_PTR length = 0;
    if (SendMessageTimeoutA(details, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length) ==
        0) {
        std::fprintf(stderr, "dialog_probe: no answer to WM_GETTEXTLENGTH: %lu\n", GetLastError());
        return 2;
    }
    // The length may be an upper bound; the copy is cut to the buffer and terminated.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutA(details, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                            SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied) == 0) {
        std::fprintf(stderr, "dialog_probe: no answer to WM_GETTEXT: %lu\n", GetLastError());
        return 2;
    }
    text.resize(std::strlen(text.c_str()));

    // The text's CR LF line ends go out as they are.
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("show=%d hide=%d\n", IsItemVisible(dialog, kShowId) ? 1 : 0,
                IsItemVisible(dialog, kHideId) ? 1 : 0);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

int Close(HWND dialog, DWORD timeoutMs) {
    HWND ok = GetDlgItem(dialog, kOkId);
    if (ok == nullptr) {
        std::fprintf(stderr, "dialog_probe: the dialog has no OK button\n");
        return 2;
    }
    // Posted, not sent: the click ends the dialog's loop, which need not answer first.
    if (!PostMessageA(ok, BM_CLICK, 0, 0)) {
        std::fprintf(stderr, "dialog_probe: cannot click OK: %lu\n", GetLastError());
        return 2;
    }
    DWORD start = GetTickCount();
    while (IsWindow(dialog)) {
        if (GetTickCount() - start >= timeoutMs) {
            std::fprintf(stderr, "dialog_probe: the dialog is still open after OK\n");
            return 2;
        }
        Sleep(kPollMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fprintf(stderr, "usage: dialog_probe read|close [TIMEOUT_MS]\n");
        return 2;
    }
    DWORD timeoutMs = 30000;
    if (argc == 3) {
        char* end = nullptr;
        unsigned long value = std::strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0') {
            std::fprintf(stderr, "dialog_probe: not a time-out: %s\n", argv[2]);
            return 2;
        }
        timeoutMs = static_cast<DWORD>(value);
    }
    HWND dialog = WaitForDialog(timeoutMs);
    if (dialog == nullptr) {
        std::fprintf(stderr, "dialog_probe: no dialog \"%s\" shown within %lu ms\n", kCaption, timeoutMs);
        return 1;
    }
    return std::strcmp(argv[1], "read") == 0 ? Read(dialog) : Close(dialog, timeoutMs);
}
