/*
 * Checks how error codes become text and how trailing line ends are cut off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runner/util.h"
#include "vexil/os/errors.h"

namespace {

TEST(ErrorText, UnknownCodeIsWrittenInHex) {
    EXPECT_STREQ(ErrorText(0x3FFFABCDu), "error 0x3fffabcd");
    // Padded with zeros to eight digits: the seven of 2fffffe become 02fffffe.
    EXPECT_STREQ(ErrorText(0x2FFFFFEu), "error 0x02fffffe");
}

TEST(ErrorText, KnownCodeWithoutLineEnds) {
    std::string text = ErrorText(VOs::kErrorFileNotFound);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("error 0x", 0), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
}

TEST(ErrorText, LastErrorTextReadsTheThreadsError) {
    // Kept as a std::string, because LastErrorText may overwrite the shared buffer that ErrorText
    // returns.
    std::string expected = ErrorText(VOs::kErrorAccessDenied);
    VOs::SetLastError(VOs::kErrorAccessDenied);
    EXPECT_EQ(LastErrorText(), expected);
    // One shared buffer: the next call overwrites it.
    const char* first = ErrorText(0x3FFFABCDu);
    const char* second = ErrorText(0x3FFFABCEu);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "error 0x3fffabce");
}

TEST(TrimLineEnds, OnlyAtTheEnd) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // CR and LF are cut in either order until another character is met; spaces and inner line ends
    // stay.
    const Case cases[] = {
        {"abc\r\n", "abc"}, {"a\nb\n\r", "a\nb"}, {"\r\n\r\n", ""}, {"", ""}, {"a b ", "a b "},
    };
    for (const Case& c : cases) {
        char buffer[32];
        strcpy(buffer, c.text);
        TrimLineEnds(buffer);
        EXPECT_STREQ(buffer, c.trimmed);
    }
}

}  // namespace
