// Message boxes in their GTK windows, answered from the keyboard of the display as a person
// answers them (xdotool, from a second thread, while the box waits in its own loop): the
// buttons and their answers, the default button, Escape, mnemonics. Skipped where no display
// opens; the display test of tests/CMakeLists.txt runs them under a virtual one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vexil/os/window.h"

namespace {

// Runs a shell command; its standard output without the last line end, or "" on failure.
std::string Shell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    if (pclose(pipe) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool DisplayOpens() {
    return getenv("DISPLAY") != nullptr && system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0;
}

// Waits for the box titled caption and presses keys in it (xdotool's key names).
void Answer(const std::string& caption, const std::string& keys, bool* found) {
    std::string window =
        Shell("timeout 20 xdotool search --sync --name '^" + caption + "$' 2>/dev/null | head -n 1");
    *found = !window.empty();
    if (!*found) return;
    Shell("xdotool windowfocus --sync " + window);
    Shell("xdotool key --clearmodifiers " + keys);
}

TEST(OsWindowBox, AnswersFromTheKeyboard) {
    if (!DisplayOpens())
        GTEST_SKIP() << "no display can be opened: set DISPLAY, or run the test under xvfb-run";
    VOs::SetUnattended(false);
    struct Case {
        const char* caption;
        const char* text;
        VOs::BoxButtons buttons;
        VOs::BoxIcon icon;
        uint32_t defaultButton;
        const char* keys;
        int32_t answer;
    };
    const Case cases[] = {
        // Enter takes the default button, here the second.
        {"Box keep running",
         "Do you wish to keep running anyway?\n\tOK:\tKeep running\n\tCancel:\tTerminate application",
         VOs::BoxButtons::kOkCancel, VOs::BoxIcon::kWarning, 1, "Return", VOs::kAnswerCancel},
        {"Box ok escape", "Press OK to terminate the application.", VOs::BoxButtons::kOk,
         VOs::BoxIcon::kError, 0, "Escape", VOs::kAnswerOk},
        {"Box cancel escape", "Escape cancels.", VOs::BoxButtons::kOkCancel, VOs::BoxIcon::kNone, 0, "Escape",
         VOs::kAnswerCancel},
        {"Box yes no default", "Do you wish to break to the debugger?", VOs::BoxButtons::kYesNo,
         VOs::BoxIcon::kError, 1, "Return", VOs::kAnswerNo},
        // Without Cancel, Escape does nothing; the mnemonic answers.
        {"Box yes no escape", "Escape is not an answer here.", VOs::BoxButtons::kYesNo,
         VOs::BoxIcon::kWarning, 1, "Escape alt+y", VOs::kAnswerYes},
        {"Box three buttons", "Yes, No or Cancel.", VOs::BoxButtons::kYesNoCancel, VOs::BoxIcon::kWarning, 0,
         "alt+n", VOs::kAnswerNo},
        // Tab moves from the default button to the next one.
        {"Box tab", "Tab, then Enter.", VOs::BoxButtons::kYesNoCancel, VOs::BoxIcon::kNone, 0, "Tab Return",
         VOs::kAnswerNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        VOs::BoxRequest request;
        request.text = c.text;
        request.caption = c.caption;
        request.buttons = c.buttons;
        request.icon = c.icon;
        request.defaultButton = c.defaultButton;
        request.topMost = true;
        request.foreground = true;
        request.taskModal = true;
        bool found = false;
        std::thread person(Answer, std::string(c.caption), std::string(c.keys), &found);
        int32_t answer = VOs::ShowMessageBox(request);
        person.join();
        ASSERT_TRUE(found) << "no window titled " << c.caption;
        EXPECT_EQ(answer, c.answer);
        // The box has left the screen.
        EXPECT_EQ(Shell(std::string("xdotool search --name '^") + c.caption + "$'"), "");
    }
}

TEST(OsWindowBox, UnattendedTakesTheDefaultWithoutAWindow) {
    VOs::SetUnattended(true);
    VOs::BoxRequest request;
    request.text = "Unattended: nobody is asked.";
    request.caption = "Box unattended";
    request.buttons = VOs::BoxButtons::kYesNoCancel;
    request.defaultButton = 2;
    EXPECT_EQ(VOs::ShowMessageBox(request), VOs::kAnswerCancel);
    request.defaultButton = 1;
    EXPECT_EQ(VOs::ShowMessageBox(request), VOs::kAnswerNo);
    VOs::SetUnattended(false);
}

}  // namespace
