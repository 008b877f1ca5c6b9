// VErr's crash reports: the technical body of the error logs that the display writes (a
// header naming program, time, user and computer; registers, two stack traces, loaded
// modules and memory dumps) and minidumps. Used by the display (verr_display.cpp); other
// modules use the display, not this.
//
// A busy counter shared by the header, body and minidump writers lets only one of them
// work at a time: a report started while another is being written (on any thread, or from
// inside it) writes nothing, so reports never nest.
#pragma once
#include <cstdint>

#include "vexil/core/vstr.h"
#include "vexil/os/crash.h"
#include "vexil/os/file.h"
#include "vexil/os/time.h"

namespace VErr {

// Report options given to the body writer.
inline constexpr uint32_t kReportDefault = 0x00001;
inline constexpr uint32_t kReportRegisters = 0x10000;
inline constexpr uint32_t kReportDebugTrace = 0x20000;
inline constexpr uint32_t kReportParameters = 0x40000;
inline constexpr uint32_t kReportManualTrace = 0x80000;
inline constexpr uint32_t kReportCodeBytes = 0x100000;
inline constexpr uint32_t kReportStackBytes = 0x200000;
inline constexpr uint32_t kReportModules = 0x400000;
inline constexpr uint32_t kReportDiagnostics = 0x80000000;

// Writes one formatted line (the error logs' writer is ReportLine).
using ReportWriter = void (*)(VOs::FileHandle file, const char* format, ...);

// Formats into 2048 bytes (cut at 2045 characters), appends CR LF and writes it.
void ReportLine(VOs::FileHandle file, const char* format, ...) VEXIL_PRINTF_FORMAT(2, 3);

// The header: options 0 or with 0x01 take every section, the report name's only when it is
// not empty. time null: now.
void ReportWriteHeader(uint32_t options, ReportWriter writer, VOs::FileHandle file, const char* reportName,
                       const VOs::LocalTime* time);
// The body, from the crash context when one is given, else from the caller's own frame
// (its own frame not shown, skip frames more left out).
void ReportWriteBody(uint32_t options, ReportWriter writer, VOs::FileHandle file, uint32_t skip,
                     const VOs::CrashContext* context);
// A minidump of the process (exception may be null), with one user stream per text (at
// most 16). Non-zero on success; 0 where minidumps cannot be written.
int ReportWriteMinidump(VOs::FileHandle file, const VOs::ExceptionPointers* exception, uint32_t textCount,
                        const char* const* texts);

// The debugging library: prepared for a report (true when available; false with the
// loader's error) and released after it; whether it can write minidumps. The library is
// loaded once and never unloaded.
bool DebugLibraryPrepare();
void DebugLibraryRelease();
bool DebugLibraryCanWriteMinidumps();

// The crash handler that VErr::InstallCrashHandler installs: makes the crash the pending
// exception (unless one is pending), shows it with VErr::DisplayError (0x85100084, the
// description "0x<code> (<name>) at <cs>:<address>" as an exception location, an access
// violation's detail as the extra text, not recoverable, exit code 1) inside a guard, and
// returns 0 so that the system's own handling goes on. When the display itself faults,
// "Errors\exception-failed.txt" of the current folder gets the description and detail.
int32_t CrashFilter(const VOs::ExceptionPointers* exception);

// The crash-report setting "No Minidumps" (read by the program's start-up).
void SetNoMinidumps(bool noMinidumps);
bool NoMinidumps();

}  // namespace VErr
