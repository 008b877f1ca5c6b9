// Message boxes of the Windows layer that show nothing: every button set and default
// position answered unattended, and a box that the system refuses.
#include <gtest/gtest.h>

#include <string>

#include "common/unattended.h"
#include "vexil/os/errors.h"
#include "vexil/os/window.h"

namespace {

using test_window::UnattendedScope;

struct BoxCase {
    VOs::BoxButtons buttons;
    uint32_t defaultButton;
    int32_t answer;
};

// Each set's buttons left to right, and a position past the last one, which means the first.
const BoxCase kCases[] = {
    {VOs::BoxButtons::kOk, 0, VOs::kAnswerOk},
    {VOs::BoxButtons::kOk, 1, VOs::kAnswerOk},
    {VOs::BoxButtons::kOkCancel, 0, VOs::kAnswerOk},
    {VOs::BoxButtons::kOkCancel, 1, VOs::kAnswerCancel},
    {VOs::BoxButtons::kOkCancel, 2, VOs::kAnswerOk},
    {VOs::BoxButtons::kYesNo, 0, VOs::kAnswerYes},
    {VOs::BoxButtons::kYesNo, 1, VOs::kAnswerNo},
    {VOs::BoxButtons::kYesNo, 2, VOs::kAnswerYes},
    {VOs::BoxButtons::kYesNoCancel, 0, VOs::kAnswerYes},
    {VOs::BoxButtons::kYesNoCancel, 1, VOs::kAnswerNo},
    {VOs::BoxButtons::kYesNoCancel, 2, VOs::kAnswerCancel},
    {VOs::BoxButtons::kYesNoCancel, 3, VOs::kAnswerYes},
};

TEST(OsWindowBoxWin32, UnattendedTakesTheDefaultAnswer) {
    UnattendedScope unattended;
    for (const BoxCase& box : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "buttons " << static_cast<int>(box.buttons) << ", default " << box.defaultButton);
        for (VOs::BoxIcon icon : {VOs::BoxIcon::kNone, VOs::BoxIcon::kError, VOs::BoxIcon::kWarning}) {
            VOs::BoxRequest request;
            request.text = "The text of the box.";
            request.caption = "Caption";
            request.buttons = box.buttons;
            request.icon = icon;
            request.defaultButton = box.defaultButton;
            // What the error display asks for: none of it shows a window unattended.
            request.topMost = true;
            request.foreground = true;
            request.taskModal = true;
            EXPECT_EQ(VOs::ShowMessageBox(request), box.answer);
        }
    }
}

TEST(OsWindowBoxWin32, UnattendedWritesTheBoxAsText) {
    UnattendedScope unattended;
    VOs::BoxRequest request;
    request.text = "Do you wish to keep running anyway?";
    request.caption = "Grimhold III";
    request.buttons = VOs::BoxButtons::kOkCancel;
    request.icon = VOs::BoxIcon::kWarning;
    request.defaultButton = 1;
    testing::internal::CaptureStderr();
    int32_t answer = VOs::ShowMessageBox(request);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, VOs::kAnswerCancel);
    EXPECT_NE(written.find("Grimhold III"), std::string::npos) << written;
    EXPECT_NE(written.find("Do you wish to keep running anyway?"), std::string::npos) << written;
    EXPECT_NE(written.find("[ OK ]"), std::string::npos) << written;
    EXPECT_NE(written.find("[ Cancel ]"), std::string::npos) << written;
}

TEST(OsWindowBoxWin32, UnattendedWithoutTexts) {
    UnattendedScope unattended;
    VOs::BoxRequest request;
    request.text = nullptr;
    request.caption = nullptr;
    request.buttons = VOs::BoxButtons::kYesNo;
    request.defaultButton = 1;
    EXPECT_EQ(VOs::ShowMessageBox(request), VOs::kAnswerNo);
}

// The system shows no box for an owner that is no window (and none without a display):
// the default answer, with the system's error kept. Nothing is shown either way, so this
// runs with and without a display.
TEST(OsWindowBoxWin32, RefusedBoxGivesTheDefaultAnswer) {
    ASSERT_FALSE(VOs::IsUnattended());
    VOs::BoxRequest request;
    request.text = "Never shown.";
    request.caption = "Caption";
    request.buttons = VOs::BoxButtons::kYesNoCancel;
    request.defaultButton = 2;
    request.owner = reinterpret_cast<VOs::WindowHandle>(static_cast<uintptr_t>(0x00ABCDE0));
    VOs::SetLastError(VOs::kErrorSuccess);
    EXPECT_EQ(VOs::ShowMessageBox(request), VOs::kAnswerCancel);
    EXPECT_EQ(VOs::GetLastError(), 1400u);  // ERROR_INVALID_WINDOW_HANDLE
}

TEST(OsWindowBoxWin32, MainWindowThatIsNoWindowIsNotVisible) {
    EXPECT_EQ(VOs::VisibleMainWindow(), nullptr);
    VOs::SetMainWindow(reinterpret_cast<VOs::WindowHandle>(static_cast<uintptr_t>(0x00ABCDE0)));
    EXPECT_EQ(VOs::VisibleMainWindow(), nullptr);
    VOs::SetMainWindow(nullptr);
    EXPECT_EQ(VOs::VisibleMainWindow(), nullptr);
}

}  // namespace
