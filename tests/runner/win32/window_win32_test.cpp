// The Windows layer's dialogs on the runner's dialog 113, as user32 makes them: handles and
// ids, screen coordinates, texts, the class icon, keys as a keyboard gives them (Tab, a
// mnemonic, Enter on a focused button) and the modal loop. They need a display (Wine:
// xvfb-run); without one a dialog cannot be made (1400) and they are skipped. The unattended
// cases run anywhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/unattended.h"
#include "runner/error_dialog.h"
#include "vexil/os/errors.h"
#include "vexil/os/shared/text_dialog.h"
#include "vexil/os/window.h"

namespace {

// Drives the VOs dialog functions and checks them from both sides, through VOs calls and through
// user32 calls on the same handle. The fixture opens the error dialog modeless and pumps its
// messages, so its tests start from the collapsed dialog with OK focused, and it destroys the
// dialog afterwards. The modal tests hand control to DialogShowModal and act from inside it, from
// a timer or from the init message. The unattended tests hold an UnattendedScope, under which
// DialogCreate gives a text dialog that user32 does not know.
HWND Native(VOs::WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

// The error dialog made modeless, with its pending messages handled.
class WindowWin32Dialog : public testing::Test {
  protected:
    // In unattended mode DialogCreate would give a text dialog, and the user32 checks of these
    // tests would be meaningless.
    void SetUp() override {
        ASSERT_FALSE(VOs::IsUnattended());
        // The handler's parameter is an untyped pointer, hence the cast; the text is a literal, so
        // nothing may write through it.
        dialog_ =
            VOs::DialogCreate(kErrorDialogId, ErrorDialogProc, const_cast<char*>("Line 1\r\nLine 2\r\n"));
        if (dialog_ == nullptr) {
            // Only error 1400 leads to the skip; with any other error the assertion fails the
            // test.
            ASSERT_EQ(VOs::GetLastError(), 1400u);  // no display
            GTEST_SKIP() << "no display (run under xvfb-run)";
        }
        VOs::DialogPump(dialog_);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed creation in SetUp, when there is nothing to
        // destroy.
        if (dialog_ != nullptr) VOs::DialogDestroy(dialog_);
    }
    VOs::WindowHandle Item(uint32_t id) const { return VOs::DialogItem(dialog_, id); }

    VOs::WindowHandle dialog_ = nullptr;
};

TEST_F(WindowWin32Dialog, HandlesAndIds) {
    EXPECT_FALSE(VOs::TextDialogOwns(dialog_));
    EXPECT_NE(IsWindow(Native(dialog_)), FALSE);
    // The dialog itself and a null handle both report 0, so an id of 0 does not identify a
    // control.
    EXPECT_EQ(VOs::WindowId(dialog_), 0u);
    EXPECT_EQ(VOs::WindowId(nullptr), 0u);
    for (uint32_t id : {2u, 1001u, 1002u, 1003u, 1004u}) {
        SCOPED_TRACE(id);
        VOs::WindowHandle item = Item(id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(VOs::WindowId(item), id);
        // The controls are direct children of the dialog, not nested in another window.
        EXPECT_EQ(GetParent(Native(item)), Native(dialog_));
    }
    // user32's usual OK id is 1, but this dialog has no control with it; a missing control is a
    // null handle.
    EXPECT_EQ(Item(1), nullptr);
    EXPECT_EQ(Item(4711), nullptr);
    EXPECT_TRUE(VOs::WindowIsVisible(dialog_));
    // The result pointer may be null when only the state is asked for.
    EXPECT_FALSE(VOs::DialogHasEnded(dialog_, nullptr));
    EXPECT_TRUE(VOs::DialogPump(dialog_));
}

TEST_F(WindowWin32Dialog, ScreenCoordinatesBothWays) {
    VOs::WindowRect frame{};
    ASSERT_TRUE(VOs::WindowGetRect(dialog_, &frame));
    RECT native{};
    GetWindowRect(Native(dialog_), &native);
    EXPECT_EQ(frame.left, native.left);
    EXPECT_EQ(frame.bottom, native.bottom);

    // A control moved to the screen position it reports stays where it is; moved by a few
    // pixels, it reports the new position.
    VOs::WindowHandle ok = Item(kErrorDialogOk);
    VOs::WindowRect before{};
    ASSERT_TRUE(VOs::WindowGetRect(ok, &before));
    // Greater, not equal: the button lies inside the frame, so its screen position must exceed the
    // frame's corner on both axes.
    EXPECT_GT(before.left, frame.left);
    EXPECT_GT(before.top, frame.top);
    int32_t width = before.right - before.left;
    int32_t height = before.bottom - before.top;
    // user32 places a child relative to its parent's client area but reports its rectangle in
    // screen coordinates. Without a conversion in WindowMove the button would jump by the dialog's
    // own position.
    ASSERT_TRUE(VOs::WindowMove(ok, before.left, before.top, width, height, true));
    VOs::WindowRect same{};
    ASSERT_TRUE(VOs::WindowGetRect(ok, &same));
    EXPECT_EQ(same.left, before.left);
    EXPECT_EQ(same.top, before.top);
    // Different steps for x, y and width show a mix-up of axes or sizes that equal steps would
    // hide.
    ASSERT_TRUE(VOs::WindowMove(ok, before.left + 5, before.top + 3, width + 2, height, true));
    VOs::WindowRect moved{};
    ASSERT_TRUE(VOs::WindowGetRect(ok, &moved));
    EXPECT_EQ(moved.left, before.left + 5);
    EXPECT_EQ(moved.top, before.top + 3);
    EXPECT_EQ(moved.right - moved.left, width + 2);

    VOs::WindowRect none{};
    EXPECT_FALSE(VOs::WindowGetRect(nullptr, &none));
    EXPECT_FALSE(VOs::WindowGetRect(ok, nullptr));
}

TEST_F(WindowWin32Dialog, Texts) {
    char buffer[64];
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(VOs::WindowGetText(dialog_, buffer, sizeof(buffer)), strlen("Quorvane Daskell v2.73"));
    EXPECT_STREQ(buffer, "Quorvane Daskell v2.73");
    EXPECT_EQ(VOs::WindowGetText(Item(1002), buffer, sizeof(buffer)), strlen("&Show Details >>"));
    EXPECT_STREQ(buffer, "&Show Details >>");
    EXPECT_GT(VOs::WindowGetText(Item(kErrorDialogText), buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "Line 1\r\nLine 2\r\n");

    ASSERT_TRUE(VOs::WindowSetText(Item(kErrorDialogText), "Another text"));
    // The size counts the terminator: 8 bytes hold the 7 characters of "Another" and a zero, and
    // the rest of the text is cut.
    EXPECT_EQ(VOs::WindowGetText(Item(kErrorDialogText), buffer, 8), 7u);
    EXPECT_STREQ(buffer, "Another");
    // Null clears the text just as an empty string would.
    ASSERT_TRUE(VOs::WindowSetText(Item(kErrorDialogText), nullptr));
    EXPECT_EQ(VOs::WindowGetText(Item(kErrorDialogText), buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
    // A null buffer returns 0 like an empty text does; the last error tells the two apart.
    EXPECT_EQ(VOs::WindowGetText(Item(kErrorDialogText), nullptr, 8), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST_F(WindowWin32Dialog, ClassIconIsTheProgramsIcon) {
    // The number 1 travels in the pointer argument, as user32 takes resource ids. LoadIconA shares
    // the icon it loads, so a second load gives the same handle and handles can be compared.
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrA(Native(dialog_), GCLP_HICON)), icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(Native(dialog_), WM_GETICON, ICON_BIG, 0)), icon);
    // A resource number that does not exist is refused.
    EXPECT_FALSE(VOs::WindowSetClassIcon(dialog_, 4711));
}

TEST_F(WindowWin32Dialog, TabThenEnterPressesTheFocusedButton) {
    // Collapsed, OK has the focus; Tab walks the tab stops (the text below the fold is one)
    // to "Show Details", and Enter presses the button that has the focus.
    ASSERT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogOk));
    // At most four Tabs, so that a walk that misses the button ends in a failed assertion instead
    // of circling for ever.
    for (int i = 0; i < 4 && VOs::DialogFocus(dialog_) != Item(kErrorDialogShowButton); ++i)
        ASSERT_TRUE(VOs::DialogPressKey(dialog_, '\t'));
    ASSERT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogShowButton));
    ASSERT_TRUE(VOs::DialogPressKey(dialog_, '\r'));
    // Had Enter gone to OK instead of the focused button, the dialog would have ended here.
    EXPECT_FALSE(VOs::DialogHasEnded(dialog_, nullptr));
    EXPECT_TRUE(VOs::WindowIsVisible(Item(kErrorDialogHideButton)));
    EXPECT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogText));
}

TEST_F(WindowWin32Dialog, MnemonicPressesItsButton) {
    // The character as typed: the dialog manager finds the button named "&Show Details".
    ASSERT_TRUE(VOs::DialogPressKey(dialog_, 's'));
    // Show and Hide swap places: pressing one hides it and reveals the other, and the focus moves
    // to the text.
    EXPECT_FALSE(VOs::WindowIsVisible(Item(kErrorDialogShowButton)));
    EXPECT_TRUE(VOs::WindowIsVisible(Item(kErrorDialogHideButton)));
    EXPECT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogText));
    // Typed into the read-only text, a character changes nothing.
    ASSERT_TRUE(VOs::DialogPressKey(dialog_, 'x'));
    char buffer[64];
    VOs::WindowGetText(Item(kErrorDialogText), buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Line 1\r\nLine 2\r\n");
    EXPECT_FALSE(VOs::DialogHasEnded(dialog_, nullptr));
    // Control character 0x01 is not a key that DialogPressKey accepts, so it is refused as a bad
    // parameter.
    EXPECT_FALSE(VOs::DialogPressKey(dialog_, 0x01));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST_F(WindowWin32Dialog, HiddenButtonsCannotBeClicked) {
    // The dialog opens collapsed, with Hide invisible. The refusal sets 1400, the same code as a
    // missing display, and leaves the dialog as it was.
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, kErrorDialogHideButton));
    EXPECT_EQ(VOs::GetLastError(), 1400u);
    EXPECT_TRUE(VOs::WindowIsVisible(Item(kErrorDialogShowButton)));
    // Not push buttons, or no control at all.
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, kErrorDialogText));
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, kErrorDialogSummary));
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, 4711));
}

TEST_F(WindowWin32Dialog, EndedDialogIsHiddenUntilDestroyed) {
    ASSERT_TRUE(VOs::DialogClickButton(dialog_, kErrorDialogOk));
    // Starts at -1 so that the 0 below can only come from DialogHasEnded.
    intptr_t result = -1;
    EXPECT_TRUE(VOs::DialogHasEnded(dialog_, &result));
    EXPECT_EQ(result, 0);
    // DialogPump returns false once the dialog has ended, which is how a caller's message loop
    // knows to stop.
    EXPECT_FALSE(VOs::DialogPump(dialog_));
    EXPECT_FALSE(VOs::WindowIsVisible(dialog_));
    // Ending only hides the window; the handle stays valid until TearDown calls DialogDestroy.
    EXPECT_NE(IsWindow(Native(dialog_)), FALSE);
    // Nobody can press or click anything in it any more.
    EXPECT_FALSE(VOs::DialogPressKey(dialog_, '\r'));
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, kErrorDialogShowButton));
    EXPECT_EQ(VOs::GetLastError(), 1400u);
}

// The modal loop of the system, closed by Enter from a timer that its loop dispatches.
VOs::WindowHandle gModalDialog = nullptr;

void CALLBACK PressEnter(HWND, UINT, UINT_PTR timer, DWORD) {
    // A user32 timer repeats until it is killed, so without this Enter would be pressed again
    // every 50 ms.
    KillTimer(nullptr, timer);
    if (gModalDialog != nullptr) VOs::DialogPressKey(gModalDialog, '\r');
}

// Stands in front of ErrorDialogProc: it notes the handle and starts the timer on init, then
// passes each message on and returns that handler's answer unchanged.
bool ModalProc(VOs::WindowHandle dialog, VOs::DialogMessage message, uint32_t commandId, void* parameter) {
    if (message == VOs::DialogMessage::kInit) {
        gModalDialog = dialog;
        // With no window the system picks the timer's id itself and hands it to PressEnter, which
        // needs it to kill the timer.
        SetTimer(nullptr, 0, 50, PressEnter);
    }
    return ErrorDialogProc(dialog, message, commandId, parameter);
}

TEST(WindowWin32Modal, EndsWithTheHandlersResult) {
    // Cleared first, so that the check below proves ModalProc ran in this test.
    gModalDialog = nullptr;
    intptr_t result = VOs::DialogShowModal(kErrorDialogId, ModalProc, const_cast<char*>("The log\r\n"));
    // -1 alone is not enough to skip: together with any other error it is a real failure and falls
    // through to the check.
    if (result == -1 && VOs::GetLastError() == 1400u) GTEST_SKIP() << "no display (run under xvfb-run)";
    EXPECT_EQ(result, 0);
    ASSERT_NE(gModalDialog, nullptr);
    // Gone once the loop has returned.
    EXPECT_EQ(IsWindow(Native(gModalDialog)), FALSE);
    gModalDialog = nullptr;
}

bool EndAtOnce(VOs::WindowHandle dialog, VOs::DialogMessage message, uint32_t, void*) {
    // Ends the dialog from within its init message, before the modal loop has handled any input;
    // DialogShowModal must still return the 42.
    if (message == VOs::DialogMessage::kInit) VOs::DialogEnd(dialog, 42);
    return message == VOs::DialogMessage::kInit;
}

TEST(WindowWin32Modal, EndedWhileItOpens) {
    intptr_t result = VOs::DialogShowModal(kErrorDialogId, EndAtOnce, nullptr);
    if (result == -1 && VOs::GetLastError() == 1400u) GTEST_SKIP() << "no display (run under xvfb-run)";
    EXPECT_EQ(result, 42);
}

TEST(WindowWin32Modal, MissingResourceOrHandler) {
    EXPECT_EQ(VOs::DialogShowModal(4711, EndAtOnce, nullptr), -1);
    // For a missing resource the test asks only that some error is set, while a null handler must
    // give kErrorInvalidParameter.
    EXPECT_NE(VOs::GetLastError(), 0u);
    EXPECT_EQ(VOs::DialogShowModal(kErrorDialogId, nullptr, nullptr), -1);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VOs::DialogCreate(kErrorDialogId, nullptr, nullptr), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

using test_window::UnattendedScope;

TEST(WindowWin32Unattended, ModalTakesTheDefaultButton) {
    // Lives to the end of the test, so the dialog is answered without a person and its title and
    // text go to standard error.
    UnattendedScope unattended;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ShowErrorDialog(kErrorDialogId, "ERROR: the patch log\r\n"));
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Quorvane Daskell v2.73"), std::string::npos) << written;
    EXPECT_NE(written.find("ERROR: the patch log"), std::string::npos) << written;
}

TEST(WindowWin32Unattended, ModelessIsATextDialog) {
    UnattendedScope unattended;
    testing::internal::CaptureStderr();
    VOs::WindowHandle dialog = VOs::DialogCreate(kErrorDialogId, ErrorDialogProc, const_cast<char*>("log"));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(VOs::TextDialogOwns(dialog));
    // The handle belongs to the text dialog, so Native may be applied to it only to show that
    // user32 rejects it.
    EXPECT_EQ(IsWindow(Native(dialog)), FALSE);
    EXPECT_TRUE(VOs::DialogPump(dialog));
    EXPECT_EQ(VOs::WindowId(VOs::DialogItem(dialog, kErrorDialogShowButton)), kErrorDialogShowButton);
    // Show Details works as in the real dialog: the focus moves to the text.
    ASSERT_TRUE(VOs::DialogClickButton(dialog, kErrorDialogShowButton));
    EXPECT_EQ(VOs::DialogFocus(dialog), VOs::DialogItem(dialog, kErrorDialogText));
    EXPECT_TRUE(VOs::WindowSetClassIcon(dialog, kErrorDialogIcon));
    EXPECT_FALSE(VOs::WindowScrollsVertically(VOs::DialogItem(dialog, kErrorDialogText)));
    // 0x1B is Escape; it ends the dialog with result 0, the same as OK in the real one.
    ASSERT_TRUE(VOs::DialogPressKey(dialog, 0x1B));
    intptr_t result = -1;
    EXPECT_TRUE(VOs::DialogHasEnded(dialog, &result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(VOs::DialogPump(dialog));
    VOs::DialogDestroy(dialog);
    // Ownership stops at DialogDestroy, not when the dialog ends.
    EXPECT_FALSE(VOs::TextDialogOwns(dialog));
}

}  // namespace
