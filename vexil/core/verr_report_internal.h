// Shared by the crash-report files (verr_report*.cpp, verr_crash.cpp), and by their tests:
// the busy counter, the report's fixed forms, and the sections that the body writer puts
// together, each callable on its own.
#pragma once
#include <cstdint>

#include "vexil/core/verr_report.h"
#include "vexil/os/debughelp.h"

namespace VErr::Internal {

// The busy counter: true when no other report was being written, which the caller then
// ends with ReportEnd; false (nothing to end) when one was.
bool ReportBegin();
void ReportEnd();

// Hex digits of an address on this target: 8 on a 32-bit build, 16 on a 64-bit one.
inline constexpr int kAddressDigits = static_cast<int>(sizeof(uintptr_t) * 2);

// An empty line, 40 '-', "    <text>", 40 '-', an empty line.
void ReportHeading(ReportWriter writer, VOs::FileHandle file, const char* text);
// A line of 78 of the character.
void ReportSeparator(ReportWriter writer, VOs::FileHandle file, char character);

// The part of a path after its last '/', '\\' or ':'.
const char* ReportFileName(const char* path);
// The executable's folder (its path cut before the last separator); empty when unknown.
void ReportExecutableFolder(char* buffer, uint32_t capacity);

// Formats text with its "%08X" conversions taking the next of the addresses, in the
// address width of the target, and "%s" the next of the strings; "%%" is a percent sign and
// any other '%' stays as it is. So a display text (which may come from a resource) can
// never read an argument it was not given. Cut at capacity - 1 characters.
void FormatAddressText(char* buffer, uint32_t capacity, const char* format, const uintptr_t* addresses,
                       uint32_t addressCount, const char* const* strings, uint32_t stringCount);

// The sections of the body.
void ReportWriteRegisters(ReportWriter writer, VOs::FileHandle file, const VOs::CrashContext* context);
// Frame-pointer walk from start's code address and frame: frames below skip are not shown.
void ReportWriteManualTrace(ReportWriter writer, VOs::FileHandle file, const VOs::StackStart& start,
                            uint32_t skip);
// The trace through the debugging library and the loaded modules (options decide which).
void ReportWriteDebugTrace(uint32_t options, ReportWriter writer, VOs::FileHandle file,
                           const VOs::StackStart& start, const VOs::CrashContext* context, uint32_t skip);
// The code bytes at pc and the stack bytes at sp (options decide which).
void ReportWriteMemoryDump(uint32_t options, ReportWriter writer, VOs::FileHandle file, uintptr_t pc,
                           uintptr_t sp);

// The detail of a crash: for an access violation with its two parameters, display text 15
// with the exception address, the address accessed and text 17 ("written") or 16 ("read");
// otherwise empty.
void AccessViolationDetail(const VOs::ExceptionRecord& record, char* buffer, uint32_t capacity);

}  // namespace VErr::Internal
