// The error dialog's template as the program carries it, and the dialog run without a
// window (unattended runs, and POSIX without a display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runner/error_dialog.h"
#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"
#include "vexil/os/shared/dialog_template.h"
#include "vexil/os/shared/text_dialog.h"

namespace {

// Returns the raw template as a copy that the caller can cut. The copy is made before
// ResourceFree, so it doesn't depend on the resource staying loaded. A failed load gives an empty
// vector, which the caller has to check for.
std::vector<unsigned char> DialogBytes() {
    const void* data = nullptr;
    uint32_t size = 0;
    if (!VOs::ResourceLoad(VOs::ProgramModule(), "#5", "#113", &data, &size)) return {};
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(data),
                                     static_cast<const unsigned char*>(data) + size);
    VOs::ResourceFree(data);
    return bytes;
}

TEST(DialogTemplate, ErrorDialogAsCompiled) {
    VOs::DialogTemplate dialog{};
    ASSERT_TRUE(VOs::LoadDialogTemplate(kErrorDialogId, &dialog)) << VOs::GetLastError();
    EXPECT_STREQ(dialog.caption, "Quorvane Daskell v2.73");
    EXPECT_EQ(dialog.cx, 353);
    // This is the unfolded height, which FoldsAndUnfoldsWithTheFocusWhereItBelongs expects again
    // once the details are shown.
    EXPECT_EQ(dialog.cy, 239);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_STREQ(dialog.fontName, "MS Sans Serif");
    // Styles are tested bit by bit, so a bit that isn't named here may change without failing the
    // test.
    EXPECT_NE(dialog.style & VOs::kStyleCenter, 0u);
    EXPECT_EQ(dialog.style & VOs::kStyleSysMenu, 0u);

    struct Expected {
        uint32_t id;
        VOs::ControlClass controlClass;
        int16_t x, y, cx, cy;
        bool tabStop;
    };
    // In tab order; 0xFFFF is a control without an id of its own.
    const Expected expected[] = {
        {2, VOs::ControlClass::kButton, 192, 66, 66, 15, true},
        {1001, VOs::ControlClass::kEdit, 17, 104, 319, 118, true},
        {0xFFFF, VOs::ControlClass::kStatic, 17, 46, 319, 11, false},
        {0xFFFF, VOs::ControlClass::kButton, 7, 7, 339, 80, false},
        {1004, VOs::ControlClass::kButton, 7, 94, 339, 137, false},
        {0xFFFF, VOs::ControlClass::kStatic, 17, 20, 319, 24, false},
        {1002, VOs::ControlClass::kButton, 266, 66, 70, 15, true},
        {1003, VOs::ControlClass::kButton, 266, 66, 70, 15, true},
    };
    // Fatal on a mismatch, because the loop indexes expected by the template's own count and a
    // larger one would read past the array.
    ASSERT_EQ(dialog.controlCount, std::size(expected));
    for (uint32_t i = 0; i < dialog.controlCount; ++i) {
        const VOs::ControlTemplate& control = dialog.controls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(control.id, expected[i].id);
        EXPECT_EQ(control.controlClass, expected[i].controlClass);
        EXPECT_EQ(control.x, expected[i].x);
        EXPECT_EQ(control.y, expected[i].y);
        EXPECT_EQ(control.cx, expected[i].cx);
        EXPECT_EQ(control.cy, expected[i].cy);
        EXPECT_EQ((control.style & VOs::kStyleTabStop) != 0, expected[i].tabStop);
        // Visible in the template holds even for the Hide button, which has the same rectangle as
        // Show (266, 66, 70, 15). Only one of them may be on screen at a time, so the handler has
        // to hide the other when the dialog opens.
        EXPECT_NE(control.style & VOs::kStyleVisible, 0u);
    }
    // The button type is a number held in several style bits, not a flag, so it is masked out and
    // compared whole.
    EXPECT_EQ(dialog.controls[0].style & VOs::kButtonTypeMask, VOs::kButtonDefPush);
    const uint32_t edit = dialog.controls[1].style;
    EXPECT_NE(edit & VOs::kEditMultiLine, 0u);
    EXPECT_NE(edit & VOs::kEditReadOnly, 0u);
    EXPECT_NE(edit & VOs::kEditAutoVScroll, 0u);
    EXPECT_NE(edit & VOs::kStyleVScroll, 0u);
    EXPECT_NE(edit & VOs::kStyleBorder, 0u);
    EXPECT_STREQ(
        dialog.controls[2].text,
        "Please press \"OK\" to exit or press \"Show Details\" to see more information about the error.");
    EXPECT_STREQ(dialog.controls[4].text, "Summary");
    // The parsed text keeps its ampersand; taking it out is left to TemplateStripMnemonic.
    EXPECT_STREQ(dialog.controls[6].text, "&Show Details >>");
    EXPECT_STREQ(dialog.controls[7].text, "&Hide Details <<");
}

TEST(DialogTemplate, CutShortIsRefusedAtEveryLength) {
    std::vector<unsigned char> bytes = DialogBytes();
    ASSERT_FALSE(bytes.empty());
    VOs::DialogTemplate dialog{};
    // The whole template has to parse first, or the refusals below would prove nothing about
    // cutting. The loop leaves out the three longest prefixes, which may lack nothing but padding:
    // of 400 bytes, lengths 0 to 396 are tried.
    ASSERT_TRUE(VOs::ParseDialogTemplate(bytes.data(), static_cast<uint32_t>(bytes.size()), &dialog));
    // The last control's record ends before any padding; every shorter prefix lacks a field.
    for (size_t length = 0; length + 3 < bytes.size(); ++length) {
        // A copy of exactly this length, so that a read past it is a read outside.
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
        // An empty vector's data() may be null. Length 0 is tried with a real pointer, so that the
        // size alone is the reason for the refusal.
        const unsigned char* data = length == 0 ? bytes.data() : cut.data();
        // Cleared in each round, so that the code left by the previous length can't pass for this
        // one's.
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::ParseDialogTemplate(data, static_cast<uint32_t>(length), &dialog)) << length;
        EXPECT_EQ(VOs::GetLastError(), 1812u) << length;
    }
}

TEST(DialogTemplate, Mnemonics) {
    EXPECT_EQ(VOs::TemplateMnemonic("&OK"), 'O');
    EXPECT_EQ(VOs::TemplateMnemonic("&show Details >>"), 'S');
    // The doubled ampersand stands for a literal one and is skipped as a pair; the single one
    // after it marks the P. A text without a mark gives 0, and a lower-case letter comes back in
    // upper case.
    EXPECT_EQ(VOs::TemplateMnemonic("Salt && &Pepper"), 'P');
    EXPECT_EQ(VOs::TemplateMnemonic("Summary"), 0);
    char plain[64];
    VOs::TemplateStripMnemonic("Salt && &Pepper", plain, sizeof(plain));
    EXPECT_STREQ(plain, "Salt & Pepper");
}

// Loads the template anew for each test and owns at most one open dialog, the one in dialog_.
class TextErrorDialog : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(VOs::LoadDialogTemplate(kErrorDialogId, &template_)); }
    void TearDown() override {
        // Runs after a failed ASSERT too. A test that destroys the dialog itself has to set
        // dialog_ to null, or it would be destroyed twice here.
        if (dialog_ != nullptr) VOs::TextDialogDestroy(dialog_);
    }
    // Replaces dialog_ without destroying what it held, so an earlier dialog has to be destroyed
    // first. The cast is there because the handler's parameter isn't const.
    VOs::WindowHandle Open(const char* text) {
        dialog_ = VOs::TextDialogCreate(template_, ErrorDialogProc, const_cast<char*>(text));
        return dialog_;
    }
    int32_t Height() {
        VOs::WindowRect rect{};
        EXPECT_TRUE(VOs::TextDialogGetRect(dialog_, &rect));
        return rect.bottom - rect.top;
    }

    VOs::DialogTemplate template_{};
    VOs::WindowHandle dialog_ = nullptr;
};

// The layer's window calls pass text dialogs on to these; the handler's own calls go through
// window.h, so this runs the same handler code as a real window does.
TEST_F(TextErrorDialog, FoldsAndUnfoldsWithTheFocusWhereItBelongs) {
    ASSERT_NE(Open("line one\r\nline two\r\n"), nullptr);
    // 94 is the y of the Summary group (id 1004) in the template, so the folded dialog ends where
    // that group begins.
    EXPECT_EQ(Height(), 94) << "collapsed: just above the Summary group";
    VOs::WindowHandle show = VOs::TextDialogItem(dialog_, kErrorDialogShowButton);
    VOs::WindowHandle hide = VOs::TextDialogItem(dialog_, kErrorDialogHideButton);
    EXPECT_TRUE(VOs::TextDialogIsVisible(show));
    EXPECT_FALSE(VOs::TextDialogIsVisible(hide));
    EXPECT_EQ(VOs::TextDialogFocus(dialog_), VOs::TextDialogItem(dialog_, kErrorDialogOk));
    char text[64];
    VOs::TextDialogGetText(VOs::TextDialogItem(dialog_, kErrorDialogText), text, sizeof(text));
    EXPECT_STREQ(text, "line one\r\nline two\r\n");

    ASSERT_TRUE(VOs::TextDialogClickButton(dialog_, kErrorDialogShowButton));
    EXPECT_EQ(Height(), 239);
    // The folded-away button has to be disabled as well as hidden.
    EXPECT_FALSE(VOs::TextDialogIsVisible(show));
    EXPECT_FALSE(VOs::TextDialogIsEnabled(show));
    EXPECT_TRUE(VOs::TextDialogIsVisible(hide));
    // The button just clicked is gone from view, so the focus has to move to a control that can
    // still be used.
    EXPECT_EQ(VOs::TextDialogFocus(dialog_), VOs::TextDialogItem(dialog_, kErrorDialogText));
    // The details are read-only: typing changes nothing.
    VOs::TextDialogPressKey(dialog_, 'x');
    VOs::TextDialogGetText(VOs::TextDialogItem(dialog_, kErrorDialogText), text, sizeof(text));
    EXPECT_STREQ(text, "line one\r\nline two\r\n");

    ASSERT_TRUE(VOs::TextDialogClickButton(dialog_, kErrorDialogHideButton));
    EXPECT_EQ(Height(), 94);
    EXPECT_EQ(VOs::TextDialogFocus(dialog_), VOs::TextDialogItem(dialog_, kErrorDialogOk));
    // Folding and unfolding leave the dialog running. The result pointer may be null when just the
    // state is wanted.
    EXPECT_FALSE(VOs::TextDialogHasEnded(dialog_, nullptr));
}

TEST_F(TextErrorDialog, EnterAndEscapeCloseIt) {
    for (uint32_t key : {uint32_t{'\r'}, uint32_t{0x1B}}) {
        SCOPED_TRACE(key);
        ASSERT_NE(Open("log"), nullptr);
        ASSERT_TRUE(VOs::TextDialogPressKey(dialog_, key));
        // A value the dialog doesn't return, so the 0 below must have been written by
        // TextDialogHasEnded.
        intptr_t result = -7;
        EXPECT_TRUE(VOs::TextDialogHasEnded(dialog_, &result));
        EXPECT_EQ(result, 0);
        // The next key needs a fresh dialog, as this one has ended. Clearing the handle keeps
        // TearDown from destroying it again.
        VOs::TextDialogDestroy(dialog_);
        dialog_ = nullptr;
    }
}

TEST_F(TextErrorDialog, UnattendedWritesTheWholeLogAndPressesOk) {
    std::string log;
    for (int i = 0; i < 300; ++i)
        log += "ERROR: line " + std::to_string(i) + "\r\n";
    log += "RESULT: Daskell failed\r\n\r\n";
    ASSERT_NE(Open(log.c_str()), nullptr);
    // Capturing starts after Open, so what is checked is the output of the run alone.
    testing::internal::CaptureStderr();
    intptr_t result = VOs::TextDialogRun(dialog_, false);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(written.find("Quorvane Daskell v2.73"), std::string::npos);
    EXPECT_NE(written.find("An error has occurred preparing the patch."), std::string::npos);
    // The line end belongs to the search text: it shows that CR LF became a bare LF and that the
    // line is complete.
    EXPECT_NE(written.find("ERROR: line 0\n"), std::string::npos);
    EXPECT_NE(written.find("ERROR: line 299\n"), std::string::npos);
    EXPECT_NE(written.find("RESULT: Daskell failed\n"), std::string::npos);
    EXPECT_EQ(written.find('\r'), std::string::npos) << "line ends are the stream's own";
    // Button texts are written without their mnemonic mark: "&Show Details >>" appears as "Show
    // Details >>".
    EXPECT_NE(written.find("[ OK ]  [ Show Details >> ]"), std::string::npos);
    EXPECT_EQ(written.find("Hide Details"), std::string::npos) << "a hidden button is not shown";
}

TEST(TextMessageBox, UnattendedTakesTheDefaultButton) {
    struct Case {
        VOs::BoxButtons buttons;
        uint32_t defaultButton;
        int32_t answer;
    };
    // defaultButton counts from 0 in the order of the buttons' names: for kYesNoCancel, 1 is No
    // and 2 is Cancel. An index past the last button falls back to the first, so 5 with kOkCancel
    // answers OK.
    const Case cases[] = {
        {VOs::BoxButtons::kOk, 0, VOs::kAnswerOk},
        {VOs::BoxButtons::kOkCancel, 1, VOs::kAnswerCancel},
        {VOs::BoxButtons::kYesNo, 1, VOs::kAnswerNo},
        {VOs::BoxButtons::kYesNoCancel, 1, VOs::kAnswerNo},
        {VOs::BoxButtons::kYesNoCancel, 2, VOs::kAnswerCancel},
        {VOs::BoxButtons::kOkCancel, 5, VOs::kAnswerOk},
    };
    for (const Case& c : cases) {
        VOs::BoxRequest request;
        request.text = "first line\nsecond line";
        request.caption = "caption";
        request.buttons = c.buttons;
        request.defaultButton = c.defaultButton;
        request.icon = VOs::BoxIcon::kWarning;
        testing::internal::CaptureStderr();
        EXPECT_EQ(VOs::TextMessageBox(request, false), c.answer);
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_NE(written.find("caption: Warning"), std::string::npos) << written;
        EXPECT_NE(written.find("first line\nsecond line\n"), std::string::npos) << written;
    }
}

}  // namespace
