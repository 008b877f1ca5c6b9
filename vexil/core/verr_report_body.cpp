// Crash reports: the body (its sections in order), the registers, the manual stack trace by
// frame pointers, and the memory dumps. Memory is only ever read through the layer's
// checked reads, so a report never faults on what it shows.
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/path.h"

namespace VErr {

namespace {

// Writes the technical part of a crash report between two dashed rules. ReportWriteBody claims the
// busy counter, settles where the stack walk starts and which sections apply, and then calls the
// sections in a fixed order: registers, manual trace, debugging library trace with modules, memory
// dump. The start point is shared by the later sections, so their addresses refer to the same
// place. The section functions defined here don't claim the counter themselves; they rely on their
// caller for that.
constexpr uint32_t kDefaultWithContext = 0x7B0000;
// The set with a context, 0x7B0000, joins registers, both traces, code bytes, stack bytes and
// modules. This one lacks registers (0x10000) and code bytes (0x100000), which need a context:
// 0x7B0000 - 0x110000 = 0x6A0000.
constexpr uint32_t kDefaultWithoutContext = 0x6A0000;
constexpr uint32_t kMaxManualFrames = 100;

constexpr uint32_t kCodeBytes = 16;
constexpr uint32_t kStackBytes = 1024;
constexpr uint32_t kBytesPerLine = 16;
// A dump line: the address and ": ", 16 bytes as "XX " in four groups each followed by one
// more blank, then the 16 characters.
constexpr int kHexColumn = Internal::kAddressDigits + 2;
// Each group takes 4 * 3 + 1 = 13 columns, so the characters start 52 after the hex column: at 70
// on a 64-bit build (18 + 52), at 62 on a 32-bit one. The format string in WriteDumpLines must
// keep to the same columns, or the stack marker points at the wrong byte.
constexpr int kCharColumn = kHexColumn + 4 * (4 * 3 + 1);
constexpr int kMarkerLength = kCharColumn + static_cast<int>(kBytesPerLine);

constexpr uintptr_t kWord = sizeof(uintptr_t);

// Writes the dump of bytes from address, 16 a line; ends at the first line that cannot be
// read.
void WriteDumpLines(ReportWriter writer, VOs::FileHandle file, uintptr_t address, uint32_t size) {
    // Whole lines are read and written, so a size that is not a multiple of 16 is in effect
    // rounded up.
    for (uint32_t done = 0; done < size; done += kBytesPerLine) {
        uintptr_t line = address + done;
        unsigned char bytes[kBytesPerLine];
        if (!VOs::DebugReadMemory(line, bytes, sizeof(bytes))) {
            writer(file, "%0*llX: <can't read from this address>", Internal::kAddressDigits,
                   static_cast<unsigned long long>(line));
            return;
        }
        char text[kBytesPerLine + 1];
        // Anything outside 0x20 to 0x7E becomes a dot, so each byte keeps exactly one column and
        // no control character can break the line.
        for (uint32_t i = 0; i < kBytesPerLine; ++i)
            text[i] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        text[kBytesPerLine] = '\0';
        writer(
            file,
            "%0*llX: %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X %02X %02X  %s",
            Internal::kAddressDigits, static_cast<unsigned long long>(line), bytes[0], bytes[1], bytes[2],
            bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
            bytes[12], bytes[13], bytes[14], bytes[15], text);
    }
}

// Reads a word of the stack; false when it cannot be read.
bool ReadWord(uintptr_t address, uintptr_t* value) {
    return VOs::DebugReadMemory(address, value, sizeof(*value));
}

// A frame that a walk may step to: aligned, and its saved frame pointer and return address
// lie in writable memory (a stack).
bool UsableFrame(uintptr_t frame) {
    return frame % 4 == 0 && VOs::DebugIsWritable(frame, 2 * kWord);
}

}  // namespace

namespace Internal {

// Needs a context; ReportWriteBody clears kReportRegisters when it has none.
void ReportWriteRegisters(ReportWriter writer, VOs::FileHandle file, const VOs::CrashContext* context) {
    VOs::RegisterLines registers{};
    registers.heading = "Registers";
    VOs::DebugContextRegisters(context, &registers);
    ReportHeading(writer, file, registers.heading);
    for (uint32_t i = 0; i < registers.count && i < VOs::kRegisterLineMax; ++i)
        writer(file, "%s", registers.lines[i]);
    writer(file, "%s", "");
}

void ReportWriteManualTrace(ReportWriter writer, VOs::FileHandle file, const VOs::StackStart& start,
                            uint32_t skip) {
    ReportHeading(writer, file, "Stack Trace (Manual)");
    writer(file, "%-*s%-*sLogical addr  Module", kAddressDigits + 1, "Address", kAddressDigits + 1, "Frame");
    writer(file, "%s", "");
    uintptr_t pc = start.pc;
    uintptr_t frame = start.frame;
    for (uint32_t index = 0; index < kMaxManualFrames; ++index) {
        // Skipped frames are still walked and still count towards the limit, so a skip of 1 shows
        // at most 99 frames.
        if (index >= skip) {
            char module[VOs::kPathCapacity];
            uint32_t section = 0;
            uintptr_t offset = 0;
            VOs::DebugAddressSection(pc, module, sizeof(module), &section, &offset);
            writer(file, "%0*llX %0*llX %04X:%0*llX %s", kAddressDigits, static_cast<unsigned long long>(pc),
                   kAddressDigits, static_cast<unsigned long long>(frame), section, kAddressDigits,
                   static_cast<unsigned long long>(offset), module[0] != '\0' ? module : "<unknown>");
        }
        if (!UsableFrame(frame)) break;
        uintptr_t savedFrame = 0;
        uintptr_t returnAddress = 0;
        // The saved frame pointer lies at the frame's address and the return address one word
        // above it, 8 bytes on a 64-bit build.
        if (!ReadWord(frame, &savedFrame) || !ReadWord(frame + kWord, &returnAddress)) break;
        // Callers lie at higher addresses on a stack that grows down, so each step must go up.
        // This also stops a damaged chain from circling. The walk ends here before returnAddress
        // is taken over, so that address is not shown.
        if (savedFrame <= frame || !UsableFrame(savedFrame)) break;
        pc = returnAddress;
        frame = savedFrame;
    }
}

void ReportWriteMemoryDump(uint32_t options, ReportWriter writer, VOs::FileHandle file, uintptr_t pc,
                           uintptr_t sp) {
    ReportHeading(writer, file, "Memory Dump");
    if ((options & kReportCodeBytes) != 0) {
        writer(file, "Code: %d bytes starting at (%s = %0*llX)", static_cast<int>(kCodeBytes),
               VOs::DebugInstructionPointerName(), kAddressDigits, static_cast<unsigned long long>(pc));
        writer(file, "%s", "");
        WriteDumpLines(writer, file, pc, kCodeBytes);
        writer(file, "%s", "");
        writer(file, "%s", "");
    }
    if ((options & kReportStackBytes) != 0) {
        writer(file, "Stack: %d bytes starting at (%s = %0*llX)", static_cast<int>(kStackBytes),
               VOs::DebugStackPointerName(), kAddressDigits, static_cast<unsigned long long>(sp));
        writer(file, "%s", "");
        // The dump starts at the 16-byte boundary at or below sp, and position is the offset of sp
        // in that first line. The marker line puts stars above that byte, in the hex part and in
        // the character part.
        uint32_t position = static_cast<uint32_t>(sp % kBytesPerLine);
        char marker[kMarkerLength + 1];
        for (int i = 0; i < kMarkerLength; ++i)
            marker[i] = ' ';
        marker[kMarkerLength] = '\0';
        marker[0] = '*';
        marker[2] = '=';
        marker[4] = 'a';
        marker[5] = 'd';
        marker[6] = 'd';
        marker[7] = 'r';
        // Three columns per byte and one more for each full group before it. With position 8 on a
        // 64-bit build this is 18 + 24 + 2 = 44, and the character star goes to 70 + 8 = 78.
        int hex = kHexColumn + static_cast<int>(3 * position + position / 4);
        marker[hex] = '*';
        marker[hex + 1] = '*';
        marker[kCharColumn + static_cast<int>(position)] = '*';
        writer(file, "%s", marker);
        // Starting below sp would lose bytes at the end, so one more line is added. With position
        // 8, 1040 bytes from sp - 8 reach sp + 1032, which covers the 1024 promised.
        uint32_t size = kStackBytes + (position != 0 ? kBytesPerLine : 0);
        WriteDumpLines(writer, file, sp - position, size);
        writer(file, "%s", "");
        writer(file, "%s", "");
    }
}

}  // namespace Internal

void ReportWriteBody(uint32_t options, ReportWriter writer, VOs::FileHandle file, uint32_t skip,
                     const VOs::CrashContext* context) {
    // The writer is tested first, so a null one returns without having raised the busy counter.
    if (writer == nullptr || !Internal::ReportBegin()) return;
    VOs::StackStart start{};
    // A context that yields no start point is treated as absent. This must come before the
    // defaults are chosen, since they depend on it.
    if (context != nullptr && !VOs::DebugContextStartPoint(context, &start)) context = nullptr;
    // The defaults are added to the sections asked for, not put in their place.
    if (options == 0 || (options & kReportDefault) != 0)
        options |= context != nullptr ? kDefaultWithContext : kDefaultWithoutContext;
    if (context != nullptr) {
        // The walk begins at the crash itself, so there are no reporting frames to leave out.
        skip = 0;
    } else {
        // From here: this function's own frame is the walks' first, and is not shown.
        start.pc = VOs::DebugCallerAddress();
        start.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        // The address of a local serves as the stack pointer, so the stack dump begins inside this
        // function's own frame.
        start.stack = reinterpret_cast<uintptr_t>(&start);
        // Applies even when the caller asked for these sections by name.
        options &= ~(kReportRegisters | kReportCodeBytes);
        skip += 1;
    }

    Internal::ReportSeparator(writer, file, '-');
    if ((options & kReportRegisters) != 0) Internal::ReportWriteRegisters(writer, file, context);
    if ((options & kReportManualTrace) != 0) Internal::ReportWriteManualTrace(writer, file, start, skip);
    if ((options & (kReportDebugTrace | kReportModules)) != 0)
        Internal::ReportWriteDebugTrace(options, writer, file, start, context, skip);
    if ((options & (kReportCodeBytes | kReportStackBytes)) != 0)
        Internal::ReportWriteMemoryDump(options, writer, file, start.pc, start.stack);
    Internal::ReportSeparator(writer, file, '-');
    // No path returns between ReportBegin and here; a new early return must call ReportEnd, or
    // later reports write nothing.
    Internal::ReportEnd();
}

}  // namespace VErr
