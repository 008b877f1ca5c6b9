/*
 * Checks the string helpers: bounded copy and append, length, duplication, comparison without
 * regard to ASCII case, and character search. The bounded operations run on a GuardedBuffer, which
 * shows writes past the terminator or outside the capacity. The last error is set to a marker
 * before calls whose effect on it matters: success must leave the marker, and a null argument must
 * replace it with the invalid parameter error. Copy and Append return the length of the text now
 * in the buffer, without its terminator.
 */
#include "vexil/core/vstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vstr_guarded.h"

namespace {

using VStrTest::GuardedBuffer;
using VStrTest::kUntouched;
using VStrTest::ResetLastError;

// ---- Copy ----

struct CopyCase {
    const char* src;
    uint32_t capacity;
    const char* stored;
    // The length stored, so the terminator is at this index and the first byte that must stay
    // untouched is one further.
    uint32_t result;
};

// The limit counts bytes and includes the terminator: "abcdef" needs capacity 7, and with 6 it
// loses its last character. Bytes above 0x7F are cut like any others.
TEST(VStrCopy, CutsAtCapacityMinusOneAndTerminates) {
    const CopyCase cases[] = {
        {"abcdef", 4, "abc", 3},      // six characters into four bytes
        {"", 4, "", 0},               // empty source
        {"abcdef", 1, "", 0},         // room for the terminator only
        {"abcdef", 7, "abcdef", 6},   // exact fit
        {"abcdef", 6, "abcde", 5},    // one byte short
        {"abcdef", 32, "abcdef", 6},  // ample room
        {"\x80\xFF\xE9", 3, "\x80\xFF", 2},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " capacity " + std::to_string(c.capacity));
        GuardedBuffer buffer(c.capacity);
        ResetLastError();
        EXPECT_EQ(VStr::Copy(buffer.data(), c.src, c.capacity), c.result);
        EXPECT_EQ(buffer.Text(), c.stored);
        EXPECT_TRUE(buffer.Terminated());
        // Nothing after the terminator is written either.
        EXPECT_TRUE(buffer.UntouchedFrom(c.result + 1));
        EXPECT_TRUE(buffer.GuardsIntact());
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
    }
}

TEST(VStrCopy, NoLimitCopiesEverything) {
    const std::string src(300, 'q');
    GuardedBuffer buffer(src.size() + 8);
    EXPECT_EQ(VStr::Copy(buffer.data(), src.c_str(), VStr::kNoLimit), 300u);
    EXPECT_EQ(buffer.Text(), src);
    // The terminator is at index 300, and the seven spare bytes from 301 on must keep their fill.
    EXPECT_TRUE(buffer.UntouchedFrom(src.size() + 1));
    EXPECT_TRUE(buffer.GuardsIntact());
}

TEST(VStrCopy, CapacityZeroWritesNothing) {
    GuardedBuffer buffer(0);
    ResetLastError();
    EXPECT_EQ(VStr::Copy(buffer.data(), "abc", 0), 0u);
    // A capacity of 0 is an error for Copy, while Append accepts it and leaves the last error
    // alone.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_TRUE(buffer.GuardsIntact());
}

TEST(VStrCopy, NullArguments) {
    GuardedBuffer buffer(8);
    ResetLastError();
    EXPECT_EQ(VStr::Copy(nullptr, "abc", 8), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    ResetLastError();
    EXPECT_EQ(VStr::Copy(buffer.data(), nullptr, 8), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // A null source does not turn the buffer into an empty string; no byte of it changes.
    EXPECT_TRUE(buffer.UntouchedFrom(0));
}

// ---- Append ----

struct AppendCase {
    const char* initial;
    const char* src;
    uint32_t capacity;
    const char* stored;
    // The length of the whole text after the call, not the number of characters added: "abcd" plus
    // three of "efghij" gives 7.
    uint32_t result;
};

// The capacity is that of the whole buffer, not the room left. With capacity 8, four characters
// held and one byte for the terminator leave room for three more.
TEST(VStrAppend, CutsAtCapacityOfWholeBuffer) {
    const AppendCase cases[] = {
        {"abcd", "efghij", 8, "abcdefg", 7},  // four held, three of six appended
        {"ab", "cd", 5, "abcd", 4},           // exact fit
        {"ab", "cd", 4, "abc", 3},            // one byte short
        {"abc", "xyz", 4, "abc", 3},          // already full: nothing appended
        {"", "abc", 1, "", 0},                // room for the terminator only
        {"", "abc", 8, "abc", 3},
        {"ab", "", 8, "ab", 2},
        {"", "", 1, "", 0},
        {"\xC0", "\xE9\x80", 4, "\xC0\xE9\x80", 3},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " + " + c.src + " capacity " + std::to_string(c.capacity));
        GuardedBuffer buffer(c.capacity);
        // Set does not check the capacity, so each initial text must fit with its terminator;
        // "abc" in four bytes just does.
        buffer.Set(c.initial);
        ResetLastError();
        EXPECT_EQ(VStr::Append(buffer.data(), c.src, c.capacity), c.result);
        EXPECT_EQ(buffer.Text(), c.stored);
        // In a full buffer this range is empty: with "abc" in capacity 4 it starts at 4, and the
        // guards alone show an overrun.
        EXPECT_TRUE(buffer.UntouchedFrom(c.result + 1));
        EXPECT_TRUE(buffer.GuardsIntact());
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
    }
}

TEST(VStrAppend, NoLimitAppendsEverything) {
    const std::string src(200, 'z');
    GuardedBuffer buffer(4 + src.size() + 8);
    buffer.Set("abcd");
    EXPECT_EQ(VStr::Append(buffer.data(), src.c_str(), VStr::kNoLimit), 204u);
    EXPECT_EQ(buffer.Text(), "abcd" + src);
    // 4 + 200 characters put the terminator at index 204, so the fill starts at 205.
    EXPECT_TRUE(buffer.UntouchedFrom(205));
    EXPECT_TRUE(buffer.GuardsIntact());
}

TEST(VStrAppend, CapacityZeroChangesNothing) {
    GuardedBuffer buffer(0);
    ResetLastError();
    EXPECT_EQ(VStr::Append(buffer.data(), "abc", 0), 0u);
    EXPECT_TRUE(buffer.GuardsIntact());
    // Unlike in Copy, capacity 0 is not reported as an error.
    EXPECT_EQ(VOs::GetLastError(), kUntouched);
}

TEST(VStrAppend, UnterminatedDestIsCutInsideCapacity) {
    // No terminator inside the four-byte capacity: the text there is cut at three
    // characters, and the bytes beyond the capacity are neither read as text nor written.
    char raw[12] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', '\0', 'g', 'g', '\0'};
    // The first zero is at index 8, outside the capacity. A search that ran on to it would take
    // the text to be eight characters long instead of stopping at four bytes.
    EXPECT_EQ(VStr::Append(raw, "abc", 4), 3u);
    EXPECT_STREQ(raw, "xxx");
    // The eight bytes include the zero at index 8 and the one that ends the literal, so everything
    // from index 4 to the end of raw is compared.
    EXPECT_EQ(std::memcmp(raw + 4, "xxxx\0gg", 8), 0);
}

TEST(VStrAppend, NullArguments) {
    GuardedBuffer buffer(8);
    buffer.Set("ab");
    ResetLastError();
    EXPECT_EQ(VStr::Append(nullptr, "abc", 8), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    ResetLastError();
    EXPECT_EQ(VStr::Append(buffer.data(), nullptr, 8), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(buffer.Text(), "ab");
    // "ab" and its terminator take three bytes, and the rest must still hold the fill.
    EXPECT_TRUE(buffer.UntouchedFrom(3));
}

// ---- Len and Dup ----

TEST(VStrLen, CountsUpToTerminator) {
    const std::string longText(5000, 'a');
    ResetLastError();
    EXPECT_EQ(VStr::Len(""), 0u);
    EXPECT_EQ(VStr::Len("abc\0def"), 3u);
    EXPECT_EQ(VStr::Len("\xFF\x80"), 2u);
    EXPECT_EQ(VStr::Len(longText.c_str()), 5000u);
    EXPECT_EQ(VOs::GetLastError(), kUntouched);

    // Null gives 0 just as an empty string does; the last error alone tells the two apart.
    EXPECT_EQ(VStr::Len(nullptr), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST(VStrDup, CopiesIntoOwnBlock) {
    for (const char* text : {"", "abc", "\xE9t\xE9", "a longer text with spaces in it"}) {
        SCOPED_TRACE(text);
        ResetLastError();
        char* copy = VStr::Dup(text, __FILE__, __LINE__);
        // Stops the test on null, because the comparison below reads through the pointer.
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text);
        // The extra byte brings the terminator into the comparison, and makes the empty string
        // compare one byte rather than none.
        EXPECT_EQ(std::memcmp(copy, text, std::strlen(text) + 1), 0);
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
        // The block is the memory manager's and goes back to it.
        EXPECT_TRUE(VMem::Free(copy, __FILE__, __LINE__));
    }
}

TEST(VStrDup, Null) {
    ResetLastError();
    EXPECT_EQ(VStr::Dup(nullptr, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

// ---- CompareI ----

int Sign(int value) {
    // Reduces a result to -1, 0 or 1, because the tests fix only the sign of CompareI and not its
    // size: 32 becomes 1 - 0 and -32 becomes 0 - 1.
    return (value > 0) - (value < 0);
}

struct CompareCase {
    const char* a;
    const char* b;
    // An upper bound on the characters compared; a string that ends sooner ends the comparison.
    // With 0 nothing is compared and the result is 0.
    uint32_t maxLength;
    int sign;
};

// The expected order requires folding to lower case. 'A' folds to 0x61, above the underscore's
// 0x5F; folding to upper case would leave letters at 0x41 to 0x5A and turn the underscore cases
// round. Bytes must be compared unsigned: 0x80 is 128 and comes after 'a' at 97, but as a signed
// char it would be -128 and come before it.
TEST(VStrCompareI, FoldsAsciiLettersAndComparesUnsignedBytes) {
    const CompareCase cases[] = {
        {"abc", "ABC", 10, 0},
        {"abc", "ABD", 2, 0},  // only the first two characters count
        {"abc", "ABD", 3, -1},
        {"abc", "abcd", 10, -1},  // end of one string
        {"abcd", "abc", 10, 1},
        {"", "", 10, 0},
        {"a", "b", 0, 0},  // nothing compared
        // The underscore (0x5F) orders before every letter of either case, although
        // 'A'..'Z' (0x41..0x5A) lie below it unfolded.
        {"_", "a", 10, -1},
        {"_", "A", 10, -1},
        {"_", "z", 10, -1},
        {"_", "Z", 10, -1},
        {"Z", "_", 10, 1},
        {"file_a", "FILEA", 10, -1},
        {"[", "a", 10, -1},  // 0x5B: no letter, not folded
        {"@", "A", 10, -1},
        // Bytes above 0x7F are unsigned and not folded.
        {"\x80", "a", 10, 1},
        {"\xE9", "\xC9", 10, 1},
        {"\xC9", "\xE9", 10, -1},
        {"\xFF", "\xFF", 10, 0},
        // The largest lengths compare whole strings.
        {"Hello World", "hello world", VStr::kNoLimit, 0},
        {"Hello World", "hello worle", VStr::kNoLimit, -1},
        {"Hello World", "hello world", 0xFFFFFFFF, 0},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " max " + std::to_string(c.maxLength));
        ResetLastError();
        EXPECT_EQ(Sign(VStr::CompareI(c.a, c.b, c.maxLength)), c.sign);
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
    }
}

// Null orders before any string, and two nulls are equal. The error is set in all three cases, so
// a caller can tell the 0 for two nulls from a real match.
TEST(VStrCompareI, NullArgumentsOrderAsPointers) {
    ResetLastError();
    EXPECT_LT(VStr::CompareI(nullptr, "a", 5), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    ResetLastError();
    EXPECT_GT(VStr::CompareI("a", nullptr, 5), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    ResetLastError();
    EXPECT_EQ(VStr::CompareI(nullptr, nullptr, 5), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

// ---- FindChar and FindLastChar ----

TEST(VStrFindChar, FirstAndLastOccurrence) {
    // The positions used below: 'l' is at 2, 3 and 10, the byte E9 at 8 and 12, and the terminator
    // at 13.
    const char text[] = "hello, w\xE9rld\xE9";
    ResetLastError();
    EXPECT_EQ(VStr::FindChar(text, 'l'), text + 2);
    EXPECT_EQ(VStr::FindLastChar(text, 'l'), text + 10);
    EXPECT_EQ(VStr::FindChar(text, 'h'), text);
    EXPECT_EQ(VStr::FindLastChar(text, 'h'), text);
    // E9 is negative where char is signed, so the search must compare text and character in the
    // same type to find it.
    EXPECT_EQ(VStr::FindChar(text, '\xE9'), text + 8);
    EXPECT_EQ(VStr::FindLastChar(text, '\xE9'), text + 12);
    EXPECT_EQ(VStr::FindChar(text, 'z'), nullptr);
    EXPECT_EQ(VStr::FindLastChar(text, 'z'), nullptr);
    EXPECT_EQ(VStr::FindChar("", 'a'), nullptr);
    EXPECT_EQ(VStr::FindLastChar("", 'a'), nullptr);
    // The terminator is never found.
    EXPECT_EQ(VStr::FindChar(text, '\0'), nullptr);
    // This differs from strrchr, which would return text + 13 here. A caller cannot use these
    // searches to find the end of a string.
    EXPECT_EQ(VStr::FindLastChar(text, '\0'), nullptr);
    EXPECT_EQ(VOs::GetLastError(), kUntouched);
}

TEST(VStrFindChar, Null) {
    ResetLastError();
    EXPECT_EQ(VStr::FindChar(nullptr, 'a'), nullptr);
    // The null result is the same as for a character that is not found; the last error marks the
    // bad argument.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    ResetLastError();
    EXPECT_EQ(VStr::FindLastChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
