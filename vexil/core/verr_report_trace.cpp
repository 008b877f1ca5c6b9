// Crash reports: the stack trace through the debugging library, with symbols and source
// lines, and the list of loaded modules.
#include "vexil/core/verr_internal.h"
#include "vexil/core/verr_report.h"
#include "vexil/core/verr_report_internal.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace VErr {

namespace {

constexpr uint32_t kMaxFrames = 100;
constexpr uint32_t kSymbolSize = 512;
constexpr uint32_t kMaxModules = 256;
constexpr uint32_t kModuleNameSize = 256;

// Travels through DebugStackWalk as an untyped pointer and comes back to WriteFrame once per
// frame. It must outlive the walk, and index carries the frame count from one call to the next.
struct TraceState {
    uint32_t options;
    ReportWriter writer;
    VOs::FileHandle file;
    uint32_t skip;
    uint32_t index;
};

bool Diagnostics(const TraceState& state) {
    return (state.options & kReportDiagnostics) != 0;
}

// Writes one line per frame. A failed module, symbol or line lookup never drops the frame: a
// placeholder stands in, or the source part is left out, and the error number appears only with
// kReportDiagnostics.
bool WriteFrame(void* raw, const VOs::StackFrame& frame) {
    auto& state = *static_cast<TraceState*>(raw);
    // Counted before any test, so a frame with a zero address still uses up one of the skipped
    // places. With skip 2 and a zero address at index 1, the first line printed is for index 2.
    uint32_t index = state.index++;
    if (frame.pc == 0) {
        if (Diagnostics(state))
            state.writer(state.file, "**** StackWalk() returned zero address - skipping stack frame");
        return true;
    }
    if (index < state.skip) return true;

    char modulePath[VOs::kPathCapacity];
    const char* module = "<unknown module>";
    if (VOs::DebugModuleFromAddress(frame.pc, modulePath, sizeof(modulePath)))
        module = Internal::ReportFileName(modulePath);
    else if (Diagnostics(state))
        state.writer(state.file, "**** SymGetModuleInfo() failed, error: %d",
                     static_cast<int>(VOs::GetLastError()));

    char sourcePath[VOs::kPathCapacity];
    uint32_t line = 0;
    bool haveLine = VOs::DebugLineFromAddress(frame.pc, sourcePath, sizeof(sourcePath), &line);
    if (!haveLine && Diagnostics(state))
        state.writer(state.file, "**** SymGetLineFromAddr() failed, error: %d",
                     static_cast<int>(VOs::GetLastError()));

    char symbolName[kSymbolSize];
    const char* symbol = "<unknown symbol>";
    uintptr_t displacement = 0;
    if (VOs::DebugSymbolFromAddress(frame.pc, symbolName, sizeof(symbolName), &displacement)) {
        symbol = symbolName;
    } else {
        // A failed lookup may have touched the displacement; resetting it makes the line read
        // "<unknown symbol>+0".
        displacement = 0;
        if (Diagnostics(state))
            state.writer(state.file, "**** SymGetSymFromAddr() failed, error: %d",
                         static_cast<int>(VOs::GetLastError()));
    }

    // Each '*' in the formats below takes an int width from the arguments, so digits must come
    // right before every address. The addresses are widened to unsigned long long because %llX
    // expects that size on 32-bit targets too.
    constexpr int digits = Internal::kAddressDigits;
    auto pc = static_cast<unsigned long long>(frame.pc);
    int offset = static_cast<int>(displacement);
    const char* source = Internal::ReportFileName(sourcePath);
    int sourceLine = static_cast<int>(line);
    if ((state.options & kReportParameters) != 0) {
        auto p0 = static_cast<unsigned long long>(frame.parameters[0]);
        auto p1 = static_cast<unsigned long long>(frame.parameters[1]);
        auto p2 = static_cast<unsigned long long>(frame.parameters[2]);
        auto p3 = static_cast<unsigned long long>(frame.parameters[3]);
        if (haveLine)
            state.writer(state.file, "%0*llX %-12s %s+%d (0x%0*llX,0x%0*llX,0x%0*llX,0x%0*llX) (%s,%d)",
                         digits, pc, module, symbol, offset, digits, p0, digits, p1, digits, p2, digits, p3,
                         source, sourceLine);
        else
            state.writer(state.file, "%0*llX %-12s %s+%d (0x%0*llX,0x%0*llX,0x%0*llX,0x%0*llX)", digits, pc,
                         module, symbol, offset, digits, p0, digits, p1, digits, p2, digits, p3);
    } else if (haveLine) {
        state.writer(state.file, "%0*llX %-12s %s+%d (%s,%d)", digits, pc, module, symbol, offset, source,
                     sourceLine);
    } else {
        state.writer(state.file, "%0*llX %-12s %s+%d", digits, pc, module, symbol, offset);
    }
    return true;
}

// The modules list; one report at a time fills it (the busy counter).
struct ModuleEntry {
    // The range is [base, base + size). A size of 0 means the end is not known, and WriteModules
    // then prints question marks for it.
    uintptr_t base;
    uintptr_t size;
    char name[kModuleNameSize];
};
struct ModuleList {
    ModuleEntry entries[kMaxModules];
    uint32_t count;
};
// Static because it is large: with 8-byte pointers 256 entries of 272 bytes take 68 KB, a heavy
// load for the stack of a crashing thread.
ModuleList gModules;

bool AddModule(void* raw, const char* name, uintptr_t base, uintptr_t size) {
    auto& list = *static_cast<ModuleList*>(raw);
    // Keeps count within the array; modules offered once 256 are stored are left out of the
    // report.
    if (list.count == kMaxModules) return false;
    ModuleEntry& entry = list.entries[list.count++];
    entry.base = base;
    entry.size = size;
    Internal::CopyText(entry.name, sizeof(entry.name), name);
    return true;
}

void WriteModules(ReportWriter writer, VOs::FileHandle file) {
    // Entries of an earlier report stay in the array; only those below count are valid.
    gModules.count = 0;
    bool listed = VOs::DebugEnumerateModules(AddModule, &gModules);
    // Read straight after the enumeration, since the writer calls below may change the last error
    // before it is reported. It has meaning only when listed is false.
    uint32_t error = VOs::GetLastError();
    // Insertion sort by base: a few hundred entries at most, and no allocation in a crash.
    for (uint32_t i = 1; i < gModules.count; ++i) {
        // Bases 30, 10, 20 become 10, 30, 20 after the first pass and 10, 20, 30 after the second.
        // The strict comparison leaves equal bases in the order they were found.
        for (uint32_t j = i; j > 0 && gModules.entries[j].base < gModules.entries[j - 1].base; --j) {
            ModuleEntry swap = gModules.entries[j];
            gModules.entries[j] = gModules.entries[j - 1];
            gModules.entries[j - 1] = swap;
        }
    }
    constexpr int digits = Internal::kAddressDigits;
    // Room for "0x", the digits and the terminator, so the unknown end is as wide as a printed
    // address. With 8 digits that is 10 question marks and a zero at index 10.
    char unknownEnd[Internal::kAddressDigits + 3];
    for (int i = 0; i < digits + 2; ++i)
        unknownEnd[i] = '?';
    unknownEnd[digits + 2] = '\0';
    for (uint32_t i = 0; i < gModules.count; ++i) {
        const ModuleEntry& entry = gModules.entries[i];
        auto base = static_cast<unsigned long long>(entry.base);
        if (entry.size != 0)
            writer(file, "0x%0*llX - 0x%0*llX  %s", digits, base, digits,
                   static_cast<unsigned long long>(entry.base + entry.size), entry.name);
        else
            writer(file, "0x%0*llX - %s  %s", digits, base, unknownEnd, entry.name);
    }
    // Comes after the list, so modules gathered before the failure are still shown.
    if (!listed)
        writer(file, "****  SymEnumerateModules couldn't enumerate modules, error: %d",
               static_cast<int>(error));
}

}  // namespace

namespace Internal {

// Every way out passes through DebugLibraryRelease, even when the prepare failed, so a new early
// return must do the same.
void ReportWriteDebugTrace(uint32_t options, ReportWriter writer, VOs::FileHandle file,
                           const VOs::StackStart& start, const VOs::CrashContext* context, uint32_t skip) {
    char heading[64];
    VStr::Printf(heading, sizeof(heading), "Stack Trace (Using %s)", VOs::DebugHelpName());
    ReportHeading(writer, file, heading);
    if (!DebugLibraryPrepare()) {
        writer(file, "****  Couldn't load %s, error: %d", VOs::DebugHelpName(),
               static_cast<int>(VOs::GetLastError()));
        DebugLibraryRelease();
        writer(file, "%s", "");
        return;
    }
    // Adds to the options already set rather than replacing them. Line loading is what lets
    // WriteFrame find source lines, and deferred loading reads a module's symbols only when they
    // are needed.
    VOs::DebugHelpSetOptions(VOs::DebugHelpGetOptions() | VOs::kSymOptLoadLines | VOs::kSymOptDeferredLoads);
    char folder[VOs::kPathCapacity];
    ReportExecutableFolder(folder, sizeof(folder));
    if (!VOs::DebugHelpInitialize(folder)) {
        writer(file, "****  Couldn't initialize Debug Help library, error: %d",
               static_cast<int>(VOs::GetLastError()));
        // Released only after the message, because the release could overwrite the error that it
        // prints.
        DebugLibraryRelease();
        writer(file, "%s", "");
        return;
    }
    if ((options & kReportDebugTrace) != 0) {
        TraceState state{options, writer, file, skip, 0};
        if (!VOs::DebugStackWalk(start, context, kMaxFrames, WriteFrame, &state) && Diagnostics(state))
            writer(file, "**** StackWalk() returned FALSE, error: %d", static_cast<int>(VOs::GetLastError()));
    }
    // Independent of the stack walk: the module list is written even if the trace was not asked
    // for or failed.
    if ((options & kReportModules) != 0) {
        writer(file, "%s", "");
        ReportHeading(writer, file, "Loaded Modules");
        WriteModules(writer, file);
    }
    // Each report ends its symbol session, so that the next one starts afresh.
    VOs::DebugHelpCleanup();
    // Must follow the cleanup, which still calls into the library.
    DebugLibraryRelease();
    writer(file, "%s", "");
}

}  // namespace Internal

}  // namespace VErr
