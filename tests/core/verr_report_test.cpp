// Crash reports: the header's lines, the line writer's CR LF and cut, the body of an error
// without a crash, the stack dump and its marker line, the busy counter, the frame-pointer
// walk over a chain of frames built in a buffer, the modules list and the crash's detail.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/report_lines.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/file.h"
#include "vexil/os/memory.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

// Expected columns are computed from this width, so the tests hold for 8-digit addresses as well
// as for longer ones.
constexpr int kDigits = VErr::Internal::kAddressDigits;

using ReportTest::Collect;
using ReportTest::gLines;
using ReportTest::Take;

// Addresses as the reports print them: upper case, filled with zeros to the full width. With 8
// digits, Hex(0x20) is "00000020".
std::string Hex(uintptr_t value) {
    char text[32];
    snprintf(text, sizeof(text), "%0*llX", kDigits, static_cast<unsigned long long>(value));
    return text;
}

// The index of the line after the heading text, or lines.size().
size_t AfterHeading(const std::vector<std::string>& lines, const std::string& heading) {
    // A heading takes three lines, its text and two more, so the content starts at i + 3. A
    // heading at the very end with nothing after it gives lines.size() too, which callers treat as
    // not found.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] == "    " + heading) return i + 3;
    }
    return lines.size();
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(VErrReportHeader, WritesEverySectionForTheDefaultOptions) {
    const VOs::LocalTime june23 = {2016, 6, 4, 23, 14, 5, 9, 7};
    VErr::ReportWriteHeader(1, Collect, nullptr, "Daskell 1.0", &june23);
    std::vector<std::string> lines = Take();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], std::string(78, '='));
    EXPECT_EQ(lines[1], "Daskell 1.0");
    EXPECT_EQ(lines[2], "");
    char path[260];
    ASSERT_NE(VOs::GetExecutablePath(path, sizeof(path)), 0u);
    EXPECT_EQ(lines[3], std::string("Exe:      ") + path);
    EXPECT_EQ(lines[4], "Time:     Jun 23, 2016  2:05:09.007 PM");
    EXPECT_EQ(lines[5].substr(0, 10), "User:     ");
    // The user's name depends on the machine, so only the label and the presence of something
    // after it can be checked.
    EXPECT_GT(lines[5].size(), 10u);
    EXPECT_EQ(lines[6].substr(0, 10), "Computer: ");
    // The computer's name is cut at 15 characters.
    EXPECT_GT(lines[6].size(), 10u);
    // 25 is the 10 characters of "Computer: " plus the 15 that the name may have.
    EXPECT_LE(lines[6].size(), 25u);
    EXPECT_EQ(lines[7], std::string(78, '-'));

    // No report name: no name line, also with options 0.
    VErr::ReportWriteHeader(0, Collect, nullptr, "", &june23);
    lines = Take();
    // Two fewer than before: the name line and the blank line after it are both gone. Options 0
    // still give the default sections.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].substr(0, 4), "Exe:");
}

TEST(VErrReportHeader, TimeOnATwelveHourClock) {
    struct Case {
        uint16_t month, day, hour, minute;
        const char* expected;
    } cases[] = {
        {1, 1, 0, 0, "Time:     Jan  1, 2016 12:00:09.007 AM"},
        {2, 29, 9, 59, "Time:     Feb 29, 2016  9:59:09.007 AM"},
        {7, 4, 12, 30, "Time:     Jul  4, 2016 12:30:09.007 PM"},
        {12, 31, 23, 1, "Time:     Dec 31, 2016 11:01:09.007 PM"},
    };
    for (const Case& c : cases) {
        const VOs::LocalTime time = {2016, c.month, 0, c.day, c.hour, c.minute, 9, 7};
        // Only the time section: 0x08, without the default bit.
        VErr::ReportWriteHeader(0x08, Collect, nullptr, "ignored", &time);
        std::vector<std::string> lines = Take();
        // The two border lines and the time between them; the report name is not written because
        // its section was not asked for.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.expected);
    }
}

TEST(VErrReportLine, EndsEveryLineWithCrLfAndCutsAt2045) {
    fs::path path =
        fs::temp_directory_path() / ("vexil-report-line-" + std::to_string(VOs::CurrentProcessId()));
    VOs::FileHandle file =
        VOs::FileOpen(path.string().c_str(), VOs::kFileWrite, VOs::kShareRead, VOs::kCreateAlways);
    ASSERT_NE(file, nullptr);
    std::string longText(3000, 'x');
    VErr::ReportLine(file, "%s=%d", "abc", 12);
    VErr::ReportLine(file, "%s", "");
    // 955 of the 3000 characters are dropped, but the CR LF is still written after the cut. The
    // next call has exactly 2045 characters and must come through whole, which shows that the cut
    // is not one too early.
    VErr::ReportLine(file, "%s", longText.c_str());
    VErr::ReportLine(file, "%s", std::string(2045, 'y').c_str());
    ASSERT_TRUE(VOs::FileClose(file));
    // Binary mode, since a text stream on Windows would turn CR LF into LF and hide what is being
    // tested.
    std::ifstream in(path, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows does not delete a file that is still open this way, so the stream is closed before
    // the removal.
    in.close();
    fs::remove(path);
    EXPECT_EQ(written, "abc=12\r\n\r\n" + std::string(2045, 'x') + "\r\n" + std::string(2045, 'y') + "\r\n");
}

TEST(VErrReportBody, AnErrorWithoutACrashHasNoRegistersNorCodeAndDumpsTheWritersStack) {
    int here = 0;
    // The address of a local variable marks this function's place on the stack. The stack grows
    // downwards, so frames of functions called from here lie below it.
    uintptr_t callerStack = reinterpret_cast<uintptr_t>(&here);
    VErr::ReportWriteBody(VErr::kReportDefault | VErr::kReportParameters, Collect, nullptr, 0, nullptr);
    std::vector<std::string> lines = Take();
    ASSERT_GT(lines.size(), 80u);
    EXPECT_EQ(lines.front(), std::string(78, '-'));
    EXPECT_EQ(lines.back(), std::string(78, '-'));
    // Both conditions are needed: section headings are indented by four blanks, while " Registers"
    // alone could also occur in other text such as a module's path.
    for (const std::string& line : lines)
        EXPECT_FALSE(line.substr(0, 4) == "    " && line.find(" Registers") != std::string::npos) << line;
    EXPECT_FALSE(Contains(lines, "Code: "));
    EXPECT_LT(AfterHeading(lines, "Stack Trace (Manual)"), lines.size());
    EXPECT_LT(AfterHeading(lines, std::string("Stack Trace (Using ") + VOs::DebugHelpName() + ")"),
              lines.size());
    EXPECT_LT(AfterHeading(lines, "Loaded Modules"), lines.size());

    size_t dump = AfterHeading(lines, "Memory Dump");
    ASSERT_LT(dump, lines.size());
    std::string prefix =
        std::string("Stack: 1024 bytes starting at (") + VOs::DebugStackPointerName() + " = ";
    // This has to stop the test on failure, because the next line parses the digits after the
    // prefix and std::stoull throws if there are none. It stops by itself at the closing bracket.
    ASSERT_EQ(lines[dump].substr(0, prefix.size()), prefix);
    uintptr_t stack = static_cast<uintptr_t>(std::stoull(lines[dump].substr(prefix.size()), nullptr, 16));
    // The writer's own stack: below this frame, and not far.
    EXPECT_LT(stack, callerStack);
    // The lower limit shows that the address belongs to this thread's stack close to the call, and
    // is not just any smaller number.
    EXPECT_GT(stack, callerStack - 64 * 1024);
    // Its first dump line starts at the 16-byte boundary at or below it.
    EXPECT_EQ(lines[dump + 3].substr(0, kDigits), Hex(stack & ~static_cast<uintptr_t>(15)));
}

TEST(VErrReportDump, MarkerLineAndLinesOfAStackPointerPastABoundary) {
    // The alignment puts base on a line boundary, so base + 4 is known to lie inside a line. 1100
    // bytes are enough for both dumps, which read up to base + 1040.
    alignas(16) unsigned char stack[1100];
    // Each byte holds the low 8 bits of its offset, so a dump line shows by its content which
    // offset it was read from.
    for (size_t i = 0; i < sizeof(stack); ++i)
        stack[i] = static_cast<unsigned char>(i);
    uintptr_t base = reinterpret_cast<uintptr_t>(stack);
    VErr::Internal::ReportWriteMemoryDump(VErr::kReportStackBytes, Collect, nullptr, 0, base + 4);
    std::vector<std::string> lines = Take();
    size_t at = AfterHeading(lines, "Memory Dump");
    // Three lines come before the dump: the title, a blank and the marker. From the boundary to
    // the end are 4 + 1024 = 1028 bytes, more than 64 lines of 16 can hold, hence 65. Two blank
    // lines close the part.
    ASSERT_EQ(lines.size(), at + 3 + 65 + 2);
    EXPECT_EQ(lines[at], std::string("Stack: 1024 bytes starting at (") + VOs::DebugStackPointerName() +
                             " = " + Hex(base + 4) + ")");
    EXPECT_EQ(lines[at + 1], "");

    // The marker: '*' '=' "addr", then two '*' over the fifth byte's hex digits and one over
    // its character; blanks everywhere else.
    std::string expected(static_cast<size_t>(kDigits) + 70, ' ');
    expected[0] = '*';
    expected[2] = '=';
    expected.replace(4, 4, "addr");
    // Column of the fifth byte: the address, 2 for ": ", three columns for each of the four bytes
    // before it and 1 for the wider gap after every fourth byte. With 8 digits that is 23.
    size_t hex = static_cast<size_t>(kDigits) + 2 + 3 * 4 + 1;
    expected[hex] = expected[hex + 1] = '*';
    // The characters start 54 columns after the address: 2 for ": ", 50 for the hex bytes with
    // their gaps and 2 blanks. With 8 digits the marker stands in column 66.
    expected[static_cast<size_t>(kDigits) + 54 + 4] = '*';
    EXPECT_EQ(lines[at + 2], expected);
    if (kDigits == 8) {
        EXPECT_EQ(lines[at + 2].size(), 78u);
    }

    // 65 lines from the boundary; the bytes as hex and as characters.
    EXPECT_EQ(lines[at + 3],
              Hex(base) + ": 00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F  ................");
    // The third line starts at 0x20, the first printable character, so here the right-hand column
    // shows real characters instead of dots.
    EXPECT_EQ(lines[at + 3 + 2],
              Hex(base + 32) + ": 20 21 22 23  24 25 26 27  28 29 2A 2B  2C 2D 2E 2F   !\"#$%&'()*+,-./");
    EXPECT_EQ(lines[at + 3 + 64].substr(0, kDigits), Hex(base + 1024));
    EXPECT_EQ(lines[at + 3 + 65], "");
    EXPECT_EQ(lines[at + 3 + 66], "");

    // On the boundary: 64 lines, the marker over the first byte.
    VErr::Internal::ReportWriteMemoryDump(VErr::kReportStackBytes, Collect, nullptr, 0, base + 16);
    lines = Take();
    at = AfterHeading(lines, "Memory Dump");
    ASSERT_EQ(lines.size(), at + 3 + 64 + 2);
    // "* = addr" takes 8 columns and the first byte's digits begin at kDigits + 2, which leaves
    // kDigits - 6 blanks between them.
    EXPECT_EQ(lines[at + 2].substr(0, static_cast<size_t>(kDigits) + 4),
              "* = addr" + std::string(kDigits - 6, ' ') + "**");
}

TEST(VErrReportDump, EndsAtTheFirstLineThatCannotBeRead) {
    // The lowest page is never mapped.
    VErr::Internal::ReportWriteMemoryDump(VErr::kReportCodeBytes | VErr::kReportStackBytes, Collect, nullptr,
                                          0x20, 0x48);
    std::vector<std::string> lines = Take();
    size_t at = AfterHeading(lines, "Memory Dump");
    // Five lines for the code (title, blank, the failed line, two blanks) and six for the stack,
    // which has a marker line as well. Each dump gives up after one failed line instead of
    // repeating it up to its full size.
    ASSERT_EQ(lines.size(), at + 11);
    EXPECT_EQ(lines[at], std::string("Code: 16 bytes starting at (") + VOs::DebugInstructionPointerName() +
                             " = " + Hex(0x20) + ")");
    EXPECT_EQ(lines[at + 2], Hex(0x20) + ": <can't read from this address>");
    EXPECT_EQ(lines[at + 3], "");
    EXPECT_EQ(lines[at + 4], "");
    EXPECT_EQ(lines[at + 5].substr(0, 6), "Stack:");
    // 0x48 is rounded down to its line boundary, 0x40, before the read is tried.
    EXPECT_EQ(lines[at + 8], Hex(0x40) + ": <can't read from this address>");
}

// A writer that starts another report from inside the first one.
std::vector<std::string> gNested;
// Keeping the bare format is enough, as the test only asks whether anything arrived at all.
void CollectNested(VOs::FileHandle, const char* format, ...) {
    gNested.emplace_back(format);
}
// The outer report calls this once for each of its lines, so all three entry points are tried
// while that report is still running. The format is stored unformatted because only the number of
// lines counts.
void NestingWriter(VOs::FileHandle file, const char* format, ...) {
    gLines.emplace_back(format);
    VErr::ReportWriteHeader(1, CollectNested, file, "nested", nullptr);
    VErr::ReportWriteBody(0, CollectNested, file, 0, nullptr);
    EXPECT_EQ(VErr::ReportWriteMinidump(nullptr, nullptr, 0, nullptr), 0);
}

TEST(VErrReportBusy, AReportStartedInsideAnotherWritesNothing) {
    gNested.clear();
    VErr::ReportWriteHeader(0x04, NestingWriter, nullptr, "", nullptr);
    // The refused calls must not disturb the outer report either: all three of its lines still
    // arrive.
    EXPECT_EQ(Take().size(), 3u);
    EXPECT_TRUE(gNested.empty());
    // Once the first has ended, the next works.
    VErr::ReportWriteHeader(0x04, Collect, nullptr, "", nullptr);
    // Refused calls must leave the busy counter as they found it; if one left it raised, this
    // report would come out empty.
    EXPECT_EQ(Take().size(), 3u);
}

// Only the address is used, as a place known to lie in the program's own module. Keeping it out of
// line gives it a body of its own, so that code + 1 is inside the module too.
__attribute__((noinline)) void KnownCode() {
    gLines.emplace_back("");
}

TEST(VErrReportManualTrace, FollowsAChainOfFramesAndStopsWhereItBreaks) {
    // Frames in a buffer: each holds the next frame and the return address into its caller.
    // A second block above it is released, so that a frame can point at memory above the
    // stack that is not there.
    constexpr size_t kBlock = 65536;
    void* blocks[2] = {VOs::MemAllocate(kBlock, 0), VOs::MemAllocate(kBlock, 0)};
    ASSERT_NE(blocks[0], nullptr);
    ASSERT_NE(blocks[1], nullptr);
    // The released block must be the upper one. A link to a lower address would already end the
    // walk by its direction, and the case of unmapped memory would go untested.
    if (blocks[1] < blocks[0]) std::swap(blocks[0], blocks[1]);
    ASSERT_TRUE(VOs::MemRelease(blocks[1], kBlock));
    // The offset 64 keeps the address a multiple of 4, so the link cannot fail for its alignment
    // and only the missing memory can end the walk.
    const uintptr_t released = reinterpret_cast<uintptr_t>(blocks[1]) + 64;
    auto* stack = static_cast<uintptr_t*>(blocks[0]);
    auto at = [&](int index) { return reinterpret_cast<uintptr_t>(&stack[index]); };
    uintptr_t code = reinterpret_cast<uintptr_t>(&KnownCode);
    const uintptr_t unknownCode = 0x30;
    // Slot n holds the link to the next frame and slot n + 1 the return address. The fixed part of
    // the chain runs from slot 0 to 8 to 20; each case then sets the link in slot 20.
    stack[0] = at(8);
    stack[1] = code;
    stack[8] = at(20);
    stack[9] = unknownCode;
    struct Case {
        const char* name;
        uintptr_t lastLink;  // what the last frame (stack[20]) holds
        uint32_t skip;
        size_t frames;
    } cases[] = {
        {"a frame below the current one ends it", at(4), 0, 3},
        {"a frame that is not a multiple of 4 ends it", at(30) + 2, 0, 3},
        {"a frame where nothing is mapped ends it", released, 0, 3},
        {"a good frame goes on, to a frame of zeros", at(40), 0, 4},
        {"skipped frames are walked but not shown", at(4), 2, 1},
    };
    char module[260];
    ASSERT_NE(VOs::GetExecutablePath(module, sizeof(module)), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack[20] = c.lastLink;
        stack[21] = code + 1;
        VErr::Internal::ReportWriteManualTrace(Collect, nullptr, VOs::StackStart{code, at(0), at(0)}, c.skip);
        std::vector<std::string> lines = Take();
        size_t first = AfterHeading(lines, "Stack Trace (Manual)");
        ASSERT_LT(first, lines.size());
        EXPECT_EQ(lines[first], kDigits == 8 ? "Address  Frame    Logical addr  Module"
                                             : "Address          Frame            Logical addr  Module");
        EXPECT_EQ(lines[first + 1], "");
        // The heading line and the blank after it are taken off, and everything else must be a
        // frame. Nothing may follow the last frame, or this count would be wrong.
        ASSERT_EQ(lines.size() - first - 2, c.frames);
        struct Expected {
            uintptr_t pc, frame;
        } walk[] = {{code, at(0)}, {code, at(8)}, {unknownCode, at(20)}, {code + 1, at(40)}};
        // Each row after the first pairs the two values stored in the frame before it: the third
        // has the return address from slot 9 and the link from slot 8. Adding c.skip moves the
        // comparison to the first frame that is shown.
        for (size_t i = 0; i < c.frames; ++i) {
            const std::string& line = lines[first + 2 + i];
            const Expected& e = walk[i + c.skip];
            EXPECT_EQ(line.substr(0, 2 * kDigits + 2), Hex(e.pc) + " " + Hex(e.frame) + " ");
            if (e.pc == unknownCode) {
                // An address in no module gets part number and offset zero, not the address again.
                EXPECT_EQ(line.substr(2 * kDigits + 2), "0000:" + Hex(0) + " <unknown>");
            } else {
                // The program's own code: a numbered part of its module.
                EXPECT_NE(line.substr(2 * kDigits + 2, 4), "0000") << line;
                EXPECT_EQ(line.substr(line.size() - std::string(module).size()), module);
            }
        }
    }
    VOs::MemRelease(blocks[0], kBlock);
}

TEST(VErrReportModules, ListedByBaseAddressWithTheProgramAmongThem) {
    VErr::ReportWriteBody(VErr::kReportModules, Collect, nullptr, 0, nullptr);
    std::vector<std::string> lines = Take();
    size_t first = AfterHeading(lines, "Loaded Modules");
    ASSERT_LT(first, lines.size());
    char module[260];
    ASSERT_NE(VOs::GetExecutablePath(module, sizeof(module)), 0u);
    uintptr_t previous = 0;
    size_t count = 0;
    bool program = false;
    // The list has no count of its own, so it ends at the first line that does not start with an
    // address.
    for (size_t i = first; i < lines.size() && lines[i].substr(0, 2) == "0x"; ++i, ++count) {
        const std::string& line = lines[i];
        uintptr_t base = static_cast<uintptr_t>(std::stoull(line.substr(2, kDigits), nullptr, 16));
        EXPECT_GE(base, previous) << line;
        previous = base;
        EXPECT_EQ(line.substr(2 + kDigits, 3), " - ");
        if (line.find("??") == std::string::npos) {
            // The columns are "0x", the base, " - ", "0x", the end, two more characters and the
            // name. With 8 digits the end's digits start at column 15 and the name at 25.
            uintptr_t end =
                static_cast<uintptr_t>(std::stoull(line.substr(7 + kDigits, kDigits), nullptr, 16));
            EXPECT_GT(end, base) << line;
        }
        std::string name = line.substr(9 + 2 * kDigits);
        // Only the file names are compared, so another spelling of the folder does not fail the
        // test.
        if (fs::path(name).filename() == fs::path(module).filename()) program = true;
    }
    EXPECT_GT(count, 1u);
    EXPECT_TRUE(program);
    // The enumeration worked: no error line.
    EXPECT_FALSE(Contains(lines, "couldn't enumerate"));
}

TEST(VErrReportCrash, AccessViolationDetail) {
    struct Case {
        uint32_t code;
        uint32_t parameterCount;
        uintptr_t write;
        const char* access;  // null: no detail
    } cases[] = {
        {0xC0000005, 2, 0, "read"},
        {0xC0000005, 2, 1, "written"},
        {0xC0000005, 3, 0, nullptr},
        {0xC0000094, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        VOs::ExceptionRecord record{};
        record.code = c.code;
        record.address = 0x00401000;
        record.parameterCount = c.parameterCount;
        record.parameters[0] = c.write;
        record.parameters[1] = 0;
        char detail[512];
        VErr::Internal::AccessViolationDetail(record, detail, sizeof(detail));
        if (c.access == nullptr) {
            // The buffer was not initialized, so this also proves that the function writes a
            // terminator when it has nothing to say.
            EXPECT_STREQ(detail, "");
            continue;
        }
        std::string expected = "The instruction at \"0x" + Hex(0x00401000) + "\" referenced memory at \"0x" +
                               Hex(0) + "\".\nThe memory could not be \"" + c.access + "\".";
        EXPECT_EQ(detail, expected);
    }
}

TEST(VErrReportCrash, DisplayTextsNeverReadArgumentsTheyWereNotGiven) {
    const uintptr_t addresses[2] = {0x10, 0x20};
    const char* strings[1] = {"read"};
    char text[128];
    // The first two %08X and the first %s use up the arguments, and addresses take the full width
    // whatever the format says. The third %08X and the second %s have nothing left and stay as
    // written, as do %d, which is not supported, and the single % at the end; %% becomes one %.
    VErr::Internal::FormatAddressText(text, sizeof(text), "%08X %s %08X %08X %s %d %% %", addresses, 2,
                                      strings, 1);
    EXPECT_EQ(std::string(text), Hex(0x10) + " read " + Hex(0x20) + " %08X %s %d % %");
    // Cut to the buffer.
    VErr::Internal::FormatAddressText(text, 6, "%08X", addresses, 2, strings, 1);
    // Six bytes hold five characters and the terminator: with 8 digits "00000010" becomes "00000".
    EXPECT_EQ(std::string(text), Hex(0x10).substr(0, 5));
}

}  // namespace
