// The conversions of wide mode: well-formed text, ill-formed input, and the output bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/core/vreg.h"

namespace {

// Runs one conversion and returns the units without the terminator. The count that comes back
// includes the terminator, so written - 1 is the length of the text. The 0xBEEF fill makes a
// missing terminator visible. Size must be at least 1, since a count of 0 would wrap in written -
// 1; the size 0 case is tested by calling VReg directly.
std::vector<uint16_t> ToUtf16(const std::string& text, uint32_t size = 64, uint32_t length = 0xFFFFFFFF) {
    std::vector<uint16_t> out(size, 0xBEEF);
    uint32_t written = VReg::Utf8ToUtf16(text.c_str(), length, out.data(), size);
    EXPECT_GE(written, 1u);
    EXPECT_EQ(out[written - 1], 0) << "terminated";
    out.resize(written - 1);
    return out;
}

// The number of units is passed explicitly, so a zero inside the vector reaches the converter. An
// empty vector passes length 0 and still expects a lone terminator.
std::string ToUtf8(const std::vector<uint16_t>& units, uint32_t size = 64) {
    std::vector<char> out(size, '#');
    uint32_t written = VReg::Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), out.data(), size);
    EXPECT_GE(written, 1u);
    EXPECT_EQ(out[written - 1], '\0') << "terminated";
    return std::string(out.data(), written - 1);
}

using Units = std::vector<uint16_t>;

// Each pair is checked in both directions. A character above U+FFFF becomes a surrogate pair:
// U+1F600 less 0x10000 is 0xF600, its upper ten bits 0x3D give 0xD83D and its lower ten bits 0x200
// give 0xDE00. U+FFFF passes through unchanged as one unit.
TEST(VRegUtf, WellFormedTextRoundTrips) {
    struct Case {
        std::string utf8;
        Units utf16;
    } cases[] = {
        {"", {}},
        {"Patch", {'P', 'a', 't', 'c', 'h'}},
        {"\xC3\xBC\xC3\x9F", {0xFC, 0xDF}},
        {"\xE6\x97\xA5\xEF\xBF\xBF", {0x65E5, 0xFFFF}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // the highest code point
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

// A bad sequence yields one 0xFFFD as a whole, not one for each byte: the four bytes F4 90 80 80
// expect a single unit. Valid text next to it must survive, as the 'A' after the cut E6 97 does.
TEST(VRegUtf, IllFormedInputBecomesReplacementCharacters) {
    const uint16_t r = 0xFFFD;
    struct Case {
        const char* what;
        // Some literals are split because a hex escape takes in every hex digit that follows, so
        // "\x80b" would not be the byte 0x80 and a 'b'.
        std::string utf8;
        Units utf16;
    } cases[] = {
        {"above U+10FFFF", "\xF4\x90\x80\x80", {r}},
        {"above U+10FFFF, lead F7",
         "a\xF7\xBF\xBF\xBF"
         "b",
         {'a', r, 'b'}},
        {"lead F8", "\xF8", {r}},
        {"lone continuation",
         "a\x80"
         "b",
         {'a', r, 'b'}},
        {"overlong", "\xC0\xAF", {r}},
        {"overlong three bytes", "\xE0\x80\xAF", {r}},
        {"encoded surrogate", "\xED\xA0\x80", {r}},
        {"cut short",
         "\xE6\x97"
         "A",
         {r, 'A'}},
        {"cut at the end", "x\xF0\x9F", {'x', r}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.what;

    // Halves of surrogate pairs on their own.
    EXPECT_EQ(ToUtf8({0xD83D, 'a'}),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(ToUtf8({'a', 0xDE00}), "a\xEF\xBF\xBD");
    // The high half is the last unit, so there is no second unit to look at.
    EXPECT_EQ(ToUtf8({0xD83D}), "\xEF\xBF\xBD");
}

TEST(VRegUtf, OutputIsBoundedAndAlwaysTerminated) {
    // Three units of room: two characters and the terminator; a pair is never split.
    EXPECT_EQ(ToUtf16("abcdef", 3), (Units{'a', 'b'}));
    // After 'a' and the terminator one unit is left, and the pair needs two.
    EXPECT_EQ(ToUtf16("a\xF0\x9F\x98\x80", 3), (Units{'a'}));
    EXPECT_EQ(ToUtf16("abc", 1), Units{});
    // The input length bounds the read, and a zero ends it earlier.
    EXPECT_EQ(ToUtf16("abcdef", 64, 2), (Units{'a', 'b'}));
    // The explicit 5 keeps the zero and "cd" in the std::string, which would otherwise stop at
    // "ab".
    EXPECT_EQ(ToUtf16(std::string("ab\0cd", 5), 64, 5), (Units{'a', 'b'}));
    // A sequence cut by the input length is ill-formed, not read past.
    EXPECT_EQ(ToUtf16("\xC3\xBC", 64, 1), (Units{0xFFFD}));

    // 'a', two bytes and the terminator need four. Output stops at the character that does not
    // fit, so 'b' is not put in its place.
    EXPECT_EQ(ToUtf8({'a', 0xFC, 'b'}, 3), "a");  // 0xFC takes two bytes
    EXPECT_EQ(ToUtf8({0xD83D, 0xDE00}, 4), "");
    EXPECT_EQ(ToUtf8({0xD83D, 0xDE00}, 5), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8({'a', 0, 'b'}), "a");

    uint16_t units[2] = {1, 1};
    // With size 0 not even a terminator is written, so the nonzero unit must stay. A null source
    // with room gives an empty text and a count of 1.
    EXPECT_EQ(VReg::Utf8ToUtf16("a", 1, units, 0), 0u);
    EXPECT_EQ(units[0], 1);
    EXPECT_EQ(VReg::Utf8ToUtf16(nullptr, 5, units, 2), 1u);
    EXPECT_EQ(units[0], 0);
    char bytes[2] = {'x', 'x'};
    EXPECT_EQ(VReg::Utf16ToUtf8(units, 1, bytes, 0), 0u);
    EXPECT_EQ(bytes[0], 'x');
}

}  // namespace
