// Not tests: the windows that scripts/screenshots-win32 photographs for the documentation,
// shown by the layer exactly as the runner shows them. Disabled, so that no test run shows
// them; the script runs them with --gtest_also_run_disabled_tests under Xvfb.
//
// Each case shows its window, and once the window is on the screen writes its frame
// ("left top width height", screen pixels) to the file VEXIL_SCREENSHOT_RECT names; it
// closes the window as a person would when the file VEXIL_SCREENSHOT_DONE exists, or after a
// minute.
//   ErrorDialog: dialog 113 with the text of the file VEXIL_SCREENSHOT_LOG (a patch log),
//                unfolded first when VEXIL_SCREENSHOT_DETAILS is 1.
//   MessageBox:  the error display's box for a corrupt file, which then ends the process
//                with exit code 1 as it does in the runner.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/error_dialog.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/window.h"

namespace {

constexpr UINT kTick = 100;         // ms between looks at the window and the done file
constexpr int kSettleTicks = 10;    // ticks for the window to be shown and painted
constexpr int kGiveUpTicks = 600;   // a minute

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool Exists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Written under another name and renamed, so that the script never reads half of it.
void WriteRect(HWND window) {
    std::string path = Environment("VEXIL_SCREENSHOT_RECT");
    RECT rect{};
    if (path.empty() || !GetWindowRect(window, &rect)) return;
    std::string partial = path + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    std::fclose(file);
    MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// ---- The error dialog ----------------------------------------------------------------

VOs::WindowHandle gDialog = nullptr;
int gDialogTicks = 0;

void CALLBACK DialogTick(HWND, UINT, UINT_PTR timer, DWORD) {
    if (gDialog == nullptr) return;
    ++gDialogTicks;
    // The dialog is the active window already, but Wine activated it while it was still
    // hidden (the handler sets the focus as the dialog opens), before it could be the
    // foreground window, and left its caption drawn inactive. On Windows, and under a window
    // manager, the new window of the program that a person started has the active caption.
    if (gDialogTicks == 1) SendMessageA(reinterpret_cast<HWND>(gDialog), WM_NCACTIVATE, TRUE, 0);
    if (gDialogTicks == kSettleTicks / 2 && Environment("VEXIL_SCREENSHOT_DETAILS") == "1")
        VOs::DialogClickButton(gDialog, kErrorDialogShowButton);
    if (gDialogTicks == kSettleTicks) WriteRect(reinterpret_cast<HWND>(gDialog));
    if (gDialogTicks > kSettleTicks &&
        (Exists(Environment("VEXIL_SCREENSHOT_DONE")) || gDialogTicks > kGiveUpTicks)) {
        KillTimer(nullptr, timer);
        VOs::DialogPressKey(gDialog, '\r');
    }
}

bool ScreenshotDialogProc(VOs::WindowHandle dialog, VOs::DialogMessage message, uint32_t commandId,
                          void* parameter) {
    if (message == VOs::DialogMessage::kInit) {
        gDialog = dialog;
        SetTimer(nullptr, 0, kTick, DialogTick);
    }
    return ErrorDialogProc(dialog, message, commandId, parameter);
}

TEST(WindowWin32Screenshot, DISABLED_ErrorDialog) {
    std::string log = "Quorvane Daskell v2.73\r\n\r\nRESULT: Daskell failed\r\n\r\n";
    std::string logPath = Environment("VEXIL_SCREENSHOT_LOG");
    if (!logPath.empty()) {
        std::ifstream in(logPath, std::ios::binary);
        ASSERT_TRUE(in) << logPath;
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // As ShowErrorDialog shows it, with the handler that takes the picture around it.
    EXPECT_EQ(VOs::DialogShowModal(kErrorDialogId, ScreenshotDialogProc, log.data()), 0) << GetLastError();
    gDialog = nullptr;
}

// ---- The error display's box -----------------------------------------------------------

int gBoxTicks = 0;

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    char name[16];
    if (IsWindowVisible(window) && GetClassNameA(window, name, sizeof(name)) != 0 &&
        lstrcmpA(name, "#32770") == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK BoxTick(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) return;
    ++gBoxTicks;
    if (gBoxTicks == kSettleTicks) WriteRect(box);
    if (gBoxTicks > kSettleTicks && (Exists(Environment("VEXIL_SCREENSHOT_DONE")) || gBoxTicks > kGiveUpTicks)) {
        KillTimer(nullptr, timer);
        // OK, as a person presses it: the display then ends the process.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
}

TEST(WindowWin32Screenshot, DISABLED_MessageBox) {
    // The box only: no error log files beside the program.
    VSettings::Set(VSettings::kNoErrorLogFiles, 1);
    // The box's own loop dispatches the timer.
    SetTimer(nullptr, 0, kTick, BoxTick);
    // What the archive reader reports for a file whose data fails its check.
    VErr::DisplayError(VEXIL_ERROR_FILE_CORRUPT, "Maps\\Frostmere.w", VErr::kLocationFile, nullptr, false, 1);
    ADD_FAILURE() << "the display returned from a non-recoverable error";
}

}  // namespace
