// The error dialog as a person meets it, driven in-process through the layer's windows: it
// opens folded just above "Summary", unfolds to the run's log and folds again, closes with
// OK, Enter and Escape, and keeps its size when the log is thousands of lines long.
//
// These tests need a display. Where none can be opened they are skipped; the display test
// of tests/CMakeLists.txt runs them under a virtual one.
#include "runner/error_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vexil/os/errors.h"
#include "vexil/os/window.h"

namespace {

// The layer's answer when no display can be opened.
constexpr uint32_t kErrorNoDisplay = 1400;

const char kLog[] =
    "Quorvane Daskell v2.73\r\n\r\n"
    "ERROR: unable to authenticate archive\r\n\r\n"
    "RESULT: Daskell failed\r\n\r\n";

int32_t Height(const VOs::WindowRect& rect) {
    return rect.bottom - rect.top;
}

VOs::WindowRect RectOf(VOs::WindowHandle window) {
    VOs::WindowRect rect{};
    EXPECT_TRUE(VOs::WindowGetRect(window, &rect)) << VOs::GetLastError();
    return rect;
}

std::string TextOf(VOs::WindowHandle window) {
    std::string text(1 << 20, '\0');
    text.resize(VOs::WindowGetText(window, text.data(), static_cast<uint32_t>(text.size())));
    return text;
}

class ErrorDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { VOs::SetUnattended(false); }
    void TearDown() override { Close(); }

    // Opens the dialog with the log text; false when no display can be opened.
    bool Open(const char* text) {
        Close();
        dialog_ = VOs::DialogCreate(kErrorDialogId, ErrorDialogProc, const_cast<char*>(text));
        openError_ = dialog_ == nullptr ? VOs::GetLastError() : 0;
        return dialog_ != nullptr;
    }
    void Close() {
        if (dialog_ != nullptr) VOs::DialogDestroy(dialog_);
        dialog_ = nullptr;
    }
    VOs::WindowHandle Item(uint32_t id) {
        VOs::WindowHandle item = VOs::DialogItem(dialog_, id);
        EXPECT_NE(item, nullptr) << id;
        return item;
    }
    // Handles the dialog's events until the condition holds; false after five seconds.
    template <typename Condition>
    bool PumpUntil(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (!VOs::DialogPump(dialog_) || std::chrono::steady_clock::now() > deadline) return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Handles events for a while, for states that must not change.
    void PumpFor(std::chrono::milliseconds time) {
        auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end && VOs::DialogPump(dialog_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool Collapsed() {
        return Height(RectOf(dialog_)) == RectOf(Item(kErrorDialogSummary)).top - RectOf(dialog_).top;
    }
    bool Expanded() { return RectOf(Item(kErrorDialogSummary)).bottom <= RectOf(dialog_).bottom; }
    void ShowDetails() {
        ASSERT_TRUE(VOs::DialogClickButton(dialog_, kErrorDialogShowButton)) << VOs::GetLastError();
        ASSERT_TRUE(PumpUntil([this] { return Expanded(); })) << Height(RectOf(dialog_));
    }

    VOs::WindowHandle dialog_ = nullptr;
    uint32_t openError_ = 0;
};

// Skips the test when the dialog cannot be shown, as where no display opens.
#define OPEN_OR_SKIP(text)                                                                      \
    do {                                                                                        \
        if (!Open(text))                                                                        \
            GTEST_SKIP() << "the dialog cannot be shown (error " << openError_                  \
                         << (openError_ == kErrorNoDisplay ? ": no display can be opened" : "") \
                         << "): set DISPLAY, or run the test under xvfb-run";                   \
    } while (0)

TEST_F(ErrorDialogTest, OpensFoldedJustAboveSummary) {
    OPEN_OR_SKIP(kLog);
    ASSERT_TRUE(PumpUntil([this] { return Collapsed(); }))
        << "height " << Height(RectOf(dialog_)) << ", Summary at "
        << RectOf(Item(kErrorDialogSummary)).top - RectOf(dialog_).top;
    EXPECT_TRUE(VOs::WindowIsVisible(dialog_));
    // What the folded dialog shows lies wholly inside it.
    VOs::WindowRect frame = RectOf(dialog_);
    for (uint32_t id : {kErrorDialogOk, kErrorDialogShowButton}) {
        EXPECT_TRUE(VOs::WindowIsVisible(Item(id))) << id;
        EXPECT_TRUE(VOs::WindowIsEnabled(Item(id))) << id;
        EXPECT_LE(RectOf(Item(id)).bottom, frame.bottom) << id;
    }
    EXPECT_FALSE(VOs::WindowIsVisible(Item(kErrorDialogHideButton)));
    EXPECT_FALSE(VOs::WindowIsEnabled(Item(kErrorDialogHideButton)));
    // The details box lies below the part that shows.
    EXPECT_GE(RectOf(Item(kErrorDialogText)).top, frame.bottom);
    EXPECT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogOk));
    char caption[64];
    VOs::WindowGetText(dialog_, caption, sizeof caption);
    EXPECT_STREQ(caption, "Quorvane Daskell v2.73");
}

TEST_F(ErrorDialogTest, ShowDetailsUnfoldsTheReadOnlyLogAndHideFoldsIt) {
    OPEN_OR_SKIP(kLog);
    ASSERT_TRUE(PumpUntil([this] { return Collapsed(); }));
    int32_t collapsed = Height(RectOf(dialog_));

    ShowDetails();
    VOs::WindowHandle details = Item(kErrorDialogText);
    EXPECT_TRUE(VOs::WindowIsVisible(details));
    EXPECT_GT(RectOf(details).top, RectOf(Item(kErrorDialogSummary)).top);
    EXPECT_LE(RectOf(details).bottom, RectOf(dialog_).bottom);
    EXPECT_TRUE(VOs::WindowIsVisible(Item(kErrorDialogHideButton)));
    EXPECT_FALSE(VOs::WindowIsVisible(Item(kErrorDialogShowButton)));
    EXPECT_EQ(VOs::DialogFocus(dialog_), details);
    EXPECT_EQ(TextOf(details), kLog);
    // Typed into, the log does not change; a short one does not scroll.
    ASSERT_TRUE(VOs::DialogPressKey(dialog_, 'x'));
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(TextOf(details), kLog);
    EXPECT_FALSE(VOs::WindowScrollsVertically(details));
    EXPECT_FALSE(VOs::DialogHasEnded(dialog_, nullptr));

    ASSERT_TRUE(VOs::DialogClickButton(dialog_, kErrorDialogHideButton));
    ASSERT_TRUE(PumpUntil([&] { return Height(RectOf(dialog_)) == collapsed; })) << Height(RectOf(dialog_));
    EXPECT_GE(RectOf(details).top, RectOf(dialog_).bottom);
    EXPECT_TRUE(VOs::WindowIsVisible(Item(kErrorDialogShowButton)));
    EXPECT_EQ(VOs::DialogFocus(dialog_), Item(kErrorDialogOk));
    // The hidden button cannot be pressed.
    EXPECT_FALSE(VOs::DialogClickButton(dialog_, kErrorDialogHideButton));
}

TEST_F(ErrorDialogTest, OkEnterAndEscapeCloseIt) {
    struct Case {
        const char* name;
        bool details;  // unfolded first, so that the key reaches the log box
        uint32_t key;  // 0: a click on OK
    };
    const Case cases[] = {
        {"OK", false, 0},
        {"Enter on OK", false, '\r'},
        {"Escape", false, 0x1B},
        {"Enter in the log", true, '\r'},
        {"Escape in the log", true, 0x1B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OPEN_OR_SKIP(kLog);
        if (c.details) ShowDetails();
        if (c.key == 0) {
            ASSERT_TRUE(VOs::DialogClickButton(dialog_, kErrorDialogOk));
        } else {
            ASSERT_TRUE(VOs::DialogPressKey(dialog_, c.key));
        }
        intptr_t result = -1;
        EXPECT_TRUE(VOs::DialogHasEnded(dialog_, &result));
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(VOs::DialogPump(dialog_));
        EXPECT_FALSE(VOs::WindowIsVisible(dialog_));
    }
}

TEST_F(ErrorDialogTest, LongLogScrollsInADialogOfTheSameSize) {
    OPEN_OR_SKIP(kLog);
    ShowDetails();
    VOs::WindowRect shortFrame = RectOf(dialog_);

    std::string log;
    for (int i = 0; i < 5000; ++i)
        log += "NOTE: line " + std::to_string(i) + " of a long patch log\r\n\r\n";
    log += "RESULT: Daskell failed\r\n\r\n";
    ASSERT_TRUE(Open(log.c_str()));
    ShowDetails();
    VOs::WindowHandle details = Item(kErrorDialogText);
    EXPECT_TRUE(PumpUntil([&] { return VOs::WindowScrollsVertically(details); }));
    VOs::WindowRect longFrame = RectOf(dialog_);
    EXPECT_EQ(longFrame.right - longFrame.left, shortFrame.right - shortFrame.left);
    EXPECT_EQ(Height(longFrame), Height(shortFrame));
    EXPECT_EQ(TextOf(details), log);
}

}  // namespace
