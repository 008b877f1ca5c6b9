/*
 * Checks formatted printing into caller-supplied buffers: the text stored, the count returned and
 * the effect on the last error. Tests of the bounds print into a GuardedBuffer and then look at
 * the text and the guard bytes; where the last error matters, it is first set to a marker. With a
 * capacity the result counts the characters stored, and without a limit it is the full length. The
 * format rules are tested through a helper that returns the printed text as a string.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vstr_guarded.h"

namespace {

using VStrTest::GuardedBuffer;
using VStrTest::kUntouched;
using VStrTest::ResetLastError;

struct PrintfCase {
    uint32_t capacity;
    const char* argument;
    const char* stored;
    // The number of characters stored, not the length the whole text would have had: "abcdefgh" in
    // five bytes gives 4, where snprintf would return 8.
    int32_t result;
};

TEST(VStrPrintf, CutsAtCapacityMinusOne) {
    const PrintfCase cases[] = {
        {5, "abcdefgh", "abcd", 4},  // does not fit
        {5, "abcd", "abcd", 4},      // fills the buffer exactly
        {5, "abc", "abc", 3},       {5, "", "", 0}, {1, "abc", "", 0}, {1, "", "", 0},
        {2, "\xE9\x80", "\xE9", 1},
    };
    // A cut is no error, so the marker must survive it. The cut counts bytes: E9 80 in two bytes
    // keeps E9 alone.
    for (const PrintfCase& c : cases) {
        SCOPED_TRACE(std::string(c.argument) + " capacity " + std::to_string(c.capacity));
        GuardedBuffer buffer(c.capacity);
        ResetLastError();
        EXPECT_EQ(VStr::Printf(buffer.data(), c.capacity, "%s", c.argument), c.result);
        EXPECT_EQ(buffer.Text(), c.stored);
        EXPECT_TRUE(buffer.Terminated());
        EXPECT_TRUE(buffer.GuardsIntact());
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
    }
}

TEST(VStrPrintf, CapacityZeroLeavesBufferUntouched) {
    // With capacity 0, data() points at the first guard byte behind the buffer, so even a lone
    // terminator would break the guards.
    GuardedBuffer buffer(0);
    ResetLastError();
    EXPECT_EQ(VStr::Printf(buffer.data(), 0, "%s", "abc"), 0);
    EXPECT_TRUE(buffer.GuardsIntact());
    EXPECT_EQ(VOs::GetLastError(), kUntouched);
}

TEST(VStrPrintf, NoLimitReturnsFullLength) {
    const std::string text(1000, 'n');
    GuardedBuffer buffer(text.size() + 16);
    EXPECT_EQ(VStr::Printf(buffer.data(), VStr::kNoLimit, "<%s>", text.c_str()), 1002);
    EXPECT_EQ(buffer.Text(), "<" + text + ">");
    // 1002 characters put the terminator at index 1002, so the fill must be intact from 1003 on.
    EXPECT_TRUE(buffer.UntouchedFrom(text.size() + 3));
    EXPECT_TRUE(buffer.GuardsIntact());
}

// Reaches VPrintf with a format that the compiler's format check would refuse.
int32_t CallVPrintf(char* buffer, uint32_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = VStr::VPrintf(buffer, capacity, format, args);
    va_end(args);
    return result;
}

TEST(VStrPrintf, NullArguments) {
    GuardedBuffer buffer(8);
    ResetLastError();
    EXPECT_EQ(VStr::Printf(nullptr, 8, "%d", 1), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    ResetLastError();
    EXPECT_EQ(CallVPrintf(buffer.data(), 8, nullptr, 1), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // A refused call does not even store an empty string.
    EXPECT_TRUE(buffer.UntouchedFrom(0));
}

std::string Formatted(const char* format, ...) VEXIL_PRINTF_FORMAT(1, 2);
std::string Formatted(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    // At most 127 characters fit, so longer expected texts would come back cut.
    const int32_t length = VStr::VPrintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A failed conversion gives 0 in a bounded buffer, so a negative length is not expected before
    // the cast to size_t.
    EXPECT_GE(length, 0);
    return std::string(buffer, static_cast<size_t>(length));
}

// The same C99 rules on both targets: the 64-bit and size forms, char-sized integers,
// two-digit exponents and long double.
TEST(VStrPrintf, FormatsByC99Rules) {
    EXPECT_EQ(Formatted("%lld|%llu", static_cast<long long>(INT64_MIN),
                        static_cast<unsigned long long>(UINT64_MAX)),
              "-9223372036854775808|18446744073709551615");
    EXPECT_EQ(Formatted("%llx|%#llX", 0x123456789ABCDEFull, 0xFFull), "123456789abcdef|0XFF");
    EXPECT_EQ(Formatted("%zu|%zd", static_cast<size_t>(4000000000u), static_cast<ptrdiff_t>(-5)),
              "4000000000|-5");
    EXPECT_EQ(Formatted("%jd|%" PRId64, INTMAX_MIN, INT64_C(-42)), "-9223372036854775808|-42");
    EXPECT_EQ(Formatted("%hhd|%hhu|%hd", static_cast<signed char>(-56), static_cast<unsigned char>(200),
                        static_cast<short>(-1234)),
              "-56|200|-1234");
    EXPECT_EQ(Formatted("%e|%g|%.3E", 1.5, 1e-5, 12345.678), "1.500000e+00|1e-05|1.235E+04");
    // 2.375 is exact in binary, so two decimals meet a true tie; rounding half up and half to even
    // both give 2.38.
    EXPECT_EQ(Formatted("%Lf|%.2Lf", 1.25L, 2.375L), "1.250000|2.38");
    EXPECT_EQ(Formatted("[%5s|%-5s|%.2s|%c%%]", "ab", "cd", "xyz", 'q'), "[   ab|cd   |xy|q%]");
    // The sign counts towards the width: +0042 fills five places and -003.142 fills eight.
    EXPECT_EQ(Formatted("%+05d|%-4d|%u|%08.3f", 42, 7, 4294967295u, -3.14159),
              "+0042|7   |4294967295|-003.142");
}

// A conversion that the run time cannot carry out leaves no text behind: an empty
// string and 0 for a bounded buffer, -1 without a limit.
TEST(VStrPrintf, FormattingFailureLeavesEmptyText) {
    const wchar_t unconvertible[] = {static_cast<wchar_t>(0x4E2D), 0};
    char probe[16];
    // Whether the wide character can be converted depends on the run time and its locale. Only a
    // negative result here makes the failure below reproducible.
    if (std::snprintf(probe, sizeof(probe), "%ls", unconvertible) >= 0) {
        GTEST_SKIP() << "this run time formats the text instead of failing";
    }
    GuardedBuffer bounded(16);
    // The "ab" stands before the failing conversion, so text already produced would show if it
    // were left in the buffer.
    EXPECT_EQ(VStr::Printf(bounded.data(), 16, "ab%ls", unconvertible), 0);
    EXPECT_EQ(bounded.Text(), "");
    EXPECT_TRUE(bounded.GuardsIntact());

    GuardedBuffer unbounded(16);
    EXPECT_EQ(VStr::Printf(unbounded.data(), VStr::kNoLimit, "ab%ls", unconvertible), -1);
    EXPECT_EQ(unbounded.Text(), "");
}

}  // namespace
