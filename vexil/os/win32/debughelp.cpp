// The debugging library on Windows: dbghelp.dll, found or loaded once and never unloaded;
// symbol sessions, stack walks, symbol, line and module queries.
#include <windows.h>

#include <dbghelp.h>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/sync.h"
#include "vexil/os/win32/debughelp_internal.h"

namespace VOs {

namespace {

// Puts one process-wide lock and one table of dbghelp.dll functions in front of symbol and stack
// queries. DebugHelpLoad must succeed first, because the other calls test the table without
// loading anything; DebugHelpInitialize then opens a counted session for the queries to use.
// Queries hold the lock from their library call until the result is copied out, as the library
// itself is not thread-safe. Walks and module enumerations call their visitor under that lock, so
// other threads' queries wait until it returns.
constexpr DWORD kMachineI386 = 0x14C;

// Filled by LoadOnce under the lock. A module that is set while available is false means the
// library was found but lacks a required export.
struct Library {
    HMODULE module;
    bool available;
    DWORD error;  // why it is not available
    decltype(&::StackWalk) stackWalk;
    decltype(&::SymFunctionTableAccess) functionTableAccess;
    decltype(&::SymGetLineFromAddr) getLineFromAddr;
    decltype(&::SymGetModuleBase) getModuleBase;
    decltype(&::SymGetModuleInfo) getModuleInfo;
    decltype(&::SymGetOptions) getOptions;
    decltype(&::SymGetSymFromAddr) getSymFromAddr;
    decltype(&::SymInitialize) initialize;
    decltype(&::SymCleanup) cleanup;
    decltype(&::SymSetOptions) setOptions;
    decltype(&::SymEnumerateModules) enumerateModules;
    decltype(&::SymEnumerateSymbols) enumerateSymbols;
    FARPROC miniDumpWriteDump;  // optional; the minidump writer casts it
};

Library gLibrary;
// Symbol sessions open; SymInitialize runs for the first, SymCleanup after the last.
uint32_t gSessions = 0;

// The lock is made on first use, before any static constructor may have run.
CRITICAL_SECTION gLock;
// Zero-initialised, which Once reads as not done, so the first DebugHelpEnter can come from a
// static constructor.
Once gLockOnce;

void EnsureLock() {
    CallOnce(&gLockOnce, [] { InitializeCriticalSection(&gLock); });
}

// Holds the library lock for a scope. Critical sections are recursive, so a visitor or a caller of
// DebugHelpEnter may call the functions here on the same thread without deadlock.
class Held {
  public:
    Held() { DebugHelpEnter(); }
    ~Held() { DebugHelpLeave(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function* out) {
    FARPROC found = GetProcAddress(module, name);
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
    return found != nullptr;
}

// Under the lock.
void LoadOnce() {
    // A module with missing exports also ends here on later calls: only a failed load is tried
    // again.
    if (gLibrary.module != nullptr) return;
    // A copy already in the process is preferred, so that its symbol state is shared and no second
    // version is loaded.
    HMODULE module = GetModuleHandleA("dbghelp.dll");
    if (module == nullptr) module = LoadLibraryA("dbghelp.dll");
    if (module == nullptr) {
        // Tried again on the next use: the library may be installed meanwhile.
        gLibrary.error = ::GetLastError();
        return;
    }
    gLibrary.module = module;
    bool found = Resolve(module, "StackWalk", &gLibrary.stackWalk);
    // Resolve stands before found so that the lookup runs even after an earlier one failed; the
    // other order would skip it.
    found = Resolve(module, "SymFunctionTableAccess", &gLibrary.functionTableAccess) && found;
    found = Resolve(module, "SymGetLineFromAddr", &gLibrary.getLineFromAddr) && found;
    found = Resolve(module, "SymGetModuleBase", &gLibrary.getModuleBase) && found;
    found = Resolve(module, "SymGetModuleInfo", &gLibrary.getModuleInfo) && found;
    found = Resolve(module, "SymGetOptions", &gLibrary.getOptions) && found;
    found = Resolve(module, "SymGetSymFromAddr", &gLibrary.getSymFromAddr) && found;
    found = Resolve(module, "SymInitialize", &gLibrary.initialize) && found;
    found = Resolve(module, "SymCleanup", &gLibrary.cleanup) && found;
    found = Resolve(module, "SymSetOptions", &gLibrary.setOptions) && found;
    found = Resolve(module, "SymEnumerateModules", &gLibrary.enumerateModules) && found;
    found = Resolve(module, "SymEnumerateSymbols", &gLibrary.enumerateSymbols) && found;
    // Left out of found: without this export symbols and stack walks still work, and only
    // minidumps are refused.
    gLibrary.miniDumpWriteDump = GetProcAddress(module, "MiniDumpWriteDump");
    gLibrary.available = found;
    if (!found) gLibrary.error = kErrorProcNotFound;
}

// Call under the lock. Sets the last error as well, so callers just return; before any load
// attempt the stored error is 0 and kErrorProcNotFound is reported instead.
bool Unavailable() {
    if (gLibrary.available) return false;
    ::SetLastError(gLibrary.error != 0 ? gLibrary.error : kErrorProcNotFound);
    return true;
}

// Cuts text into buffer.
void CopyCut(char* buffer, uint32_t capacity, const char* text) {
    if (capacity == 0) return;
    uint32_t length = 0;
    // Leaves room for the terminator: with capacity 4, "abcdef" stops at length 3 and gives "abc".
    // A null text gives an empty string.
    while (text != nullptr && text[length] != '\0' && length + 1 < capacity) {
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = '\0';
}

}  // namespace

// For the minidump writer beside this file.
FARPROC DebugHelpMiniDumpFunction() {
    // Null also when the export exists but a required one is missing, as available covers the
    // whole table.
    Held held;
    return gLibrary.available ? gLibrary.miniDumpWriteDump : nullptr;
}

const char* DebugHelpName() {
    return "DBGHELP.DLL";
}

// Opens the same lock that Held uses, for callers that need several library calls to run as one.
// Each call needs its own DebugHelpLeave on the same thread.
void DebugHelpEnter() {
    EnsureLock();
    EnterCriticalSection(&gLock);
}

void DebugHelpLeave() {
    LeaveCriticalSection(&gLock);
}

bool DebugHelpLoad() {
    Held held;
    LoadOnce();
    return !Unavailable();
}

bool DebugHelpCanWriteMinidumps() {
    Held held;
    return gLibrary.available && gLibrary.miniDumpWriteDump != nullptr;
}

// A result of 0 can mean no options set or no library; the last error is set in the second case.
uint32_t DebugHelpGetOptions() {
    Held held;
    if (Unavailable()) return 0;
    return gLibrary.getOptions();
}

void DebugHelpSetOptions(uint32_t options) {
    Held held;
    if (Unavailable()) return;
    gLibrary.setOptions(options);
}

// Only the first session's searchPath reaches the library; later sessions share the symbols set up
// with it.
bool DebugHelpInitialize(const char* searchPath) {
    Held held;
    if (Unavailable()) return false;
    if (gSessions == 0) {
        // SymInitialize fails for a process that has symbols already; sessions share them.
        if (!gLibrary.initialize(GetCurrentProcess(), searchPath, TRUE)) return false;
    }
    // Counted after success only, so a failed first call leaves 0 and the next one initialises
    // again.
    ++gSessions;
    return true;
}

void DebugHelpCleanup() {
    Held held;
    if (gSessions == 0 || Unavailable()) return;
    // With two sessions open, the first call takes the count from 2 to 1 and keeps the symbols;
    // the second reaches 0 and releases them.
    if (--gSessions == 0) gLibrary.cleanup(GetCurrentProcess());
}

// Calls visitor for up to maxFrames frames, from the innermost outwards. True when the visitor
// stops the walk or the limit is reached; false when StackWalk gives no further frame, though
// earlier frames have been visited by then.
bool DebugStackWalk(const StackStart& start, const CrashContext* context, uint32_t maxFrames,
                    StackVisitor visitor, void* state) {
    if (visitor == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    Held held;
    if (Unavailable()) return false;
    // StackWalk changes the context it is given: it works on a copy.
    CONTEXT walkContext;
    ZeroMemory(&walkContext, sizeof(walkContext));
    // A given context supplies the registers, but the first frame is still taken from start, so
    // both should describe the same point of the thread.
    if (context != nullptr) {
        walkContext = *reinterpret_cast<const CONTEXT*>(context);
    } else {
        // Marks the register groups that count as valid; only the three registers set below carry
        // values, the rest stay zero.
        walkContext.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        walkContext.Eip = static_cast<DWORD>(start.pc);
        walkContext.Ebp = static_cast<DWORD>(start.frame);
        walkContext.Esp = static_cast<DWORD>(start.stack);
    }
    STACKFRAME frame;
    ZeroMemory(&frame, sizeof(frame));
    frame.AddrPC.Offset = static_cast<DWORD>(start.pc);
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = static_cast<DWORD>(start.frame);
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = static_cast<DWORD>(start.stack);
    frame.AddrStack.Mode = AddrModeFlat;
    HANDLE process = GetCurrentProcess();
    HANDLE thread = GetCurrentThread();
    for (uint32_t i = 0; i < maxFrames; ++i) {
        // Updates frame and walkContext in place, so each pass continues from the caller of the
        // previous frame.
        if (!gLibrary.stackWalk(kMachineI386, process, thread, &frame, &walkContext, nullptr,
                                gLibrary.functionTableAccess, gLibrary.getModuleBase, nullptr)) {
            return false;
        }
        StackFrame out{};
        out.pc = frame.AddrPC.Offset;
        out.frame = frame.AddrFrame.Offset;
        out.stack = frame.AddrStack.Offset;
        for (int p = 0; p < 4; ++p)
            out.parameters[p] = frame.Params[p];
        if (!visitor(state, out)) return true;
    }
    return true;
}

bool DebugSymbolFromAddress(uintptr_t address, char* name, uint32_t capacity, uintptr_t* displacement) {
    if (name == nullptr || capacity == 0 || displacement == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Cleared once the arguments are known to be good, so that every later failure leaves an empty
    // name and a displacement of 0.
    name[0] = '\0';
    *displacement = 0;
    Held held;
    if (Unavailable()) return false;
    constexpr DWORD kNameMax = 512;
    // The symbol structure ends in a one-character name array that the library writes past; the
    // extra bytes give that name its room.
    union {
        IMAGEHLP_SYMBOL symbol;
        unsigned char bytes[sizeof(IMAGEHLP_SYMBOL) + kNameMax];
    } buffer;
    ZeroMemory(&buffer, sizeof(buffer));
    buffer.symbol.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
    // Tells the library how much it may write; it must not exceed the extra bytes reserved in the
    // union.
    buffer.symbol.MaxNameLength = kNameMax;
    DWORD offset = 0;
    if (!gLibrary.getSymFromAddr(GetCurrentProcess(), static_cast<DWORD>(address), &offset, &buffer.symbol))
        return false;
    // The library may fill the name to MaxNameLength without a terminator.
    buffer.bytes[sizeof(buffer) - 1] = 0;
    CopyCut(name, capacity, buffer.symbol.Name);
    *displacement = offset;
    return true;
}

bool DebugLineFromAddress(uintptr_t address, char* file, uint32_t capacity, uint32_t* line) {
    if (file == nullptr || capacity == 0 || line == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    file[0] = '\0';
    *line = 0;
    Held held;
    if (Unavailable()) return false;
    IMAGEHLP_LINE info;
    ZeroMemory(&info, sizeof(info));
    info.SizeOfStruct = sizeof(info);
    DWORD offset = 0;
    if (!gLibrary.getLineFromAddr(GetCurrentProcess(), static_cast<DWORD>(address), &offset, &info))
        return false;
    // Copied while the lock is held, because FileName points into memory of the library that a
    // later call may reuse.
    CopyCut(file, capacity, info.FileName);
    *line = info.LineNumber;
    return true;
}

bool DebugModuleFromAddress(uintptr_t address, char* path, uint32_t capacity) {
    if (path == nullptr || capacity == 0) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    path[0] = '\0';
    Held held;
    if (Unavailable()) return false;
    IMAGEHLP_MODULE info;
    ZeroMemory(&info, sizeof(info));
    info.SizeOfStruct = sizeof(info);
    if (!gLibrary.getModuleInfo(GetCurrentProcess(), static_cast<DWORD>(address), &info)) return false;
    // Both names are fixed arrays; ending them here keeps CopyCut from reading past them.
    info.ImageName[sizeof(info.ImageName) - 1] = '\0';
    info.ModuleName[sizeof(info.ModuleName) - 1] = '\0';
    // Falls back to the short module name when no image path is known.
    CopyCut(path, capacity, info.ImageName[0] != '\0' ? info.ImageName : info.ModuleName);
    return true;
}

namespace {

// Carries the visitor and its state through the single context pointer of the library's callback.
struct Enumeration {
    ModuleVisitor visitor;
    void* state;
    bool stopped;
};

BOOL CALLBACK EnumerateOne(PCSTR name, ULONG base, PVOID context) {
    auto* enumeration = static_cast<Enumeration*>(context);
    // Keeps the visitor from being called again after it asked to stop, whatever the library does
    // with the FALSE returned below.
    if (enumeration->stopped) return FALSE;
    IMAGEHLP_MODULE info;
    ZeroMemory(&info, sizeof(info));
    info.SizeOfStruct = sizeof(info);
    uintptr_t size = 0;
    const char* shown = name;
    // A failed query does not drop the module: the visitor then gets the enumerated name and a
    // size of 0.
    if (gLibrary.getModuleInfo(GetCurrentProcess(), base, &info)) {
        size = info.ImageSize;
        info.ImageName[sizeof(info.ImageName) - 1] = '\0';
        if (info.ImageName[0] != '\0') shown = info.ImageName;
    }
    if (!enumeration->visitor(enumeration->state, shown != nullptr ? shown : "", base, size))
        enumeration->stopped = true;
    return enumeration->stopped ? FALSE : TRUE;
}

}  // namespace

// Runs the visitor through EnumerateOne. The Enumeration lives on this stack frame, which is
// enough because the library makes its callbacks before enumerateModules returns.
bool DebugEnumerateModules(ModuleVisitor visitor, void* state) {
    if (visitor == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    Held held;
    if (Unavailable()) return false;
    Enumeration enumeration{visitor, state, false};
    // Stopped by the visitor counts as done.
    return gLibrary.enumerateModules(GetCurrentProcess(), EnumerateOne, &enumeration) || enumeration.stopped;
}

}  // namespace VOs
