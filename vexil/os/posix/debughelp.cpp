// The debugging library on POSIX: symbols and source lines through libdw (elfutils), loaded
// at run time so that programs start where it is missing, with the dynamic linker's symbol
// table (dladdr) as the fallback for symbol names; modules from dl_iterate_phdr. The stack
// walk is in debughelp_walk.cpp. No minidumps: the system has no such format.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/debughelp_internal.h"

namespace VOs {

namespace {

// libdw's functions that the reports use, looked up by name.
struct LibDw {
    // Set before the first attempt, so a failed load is not tried again on later calls.
    bool tried;
    // Stays null until every function below has been found. A session starts only when it is set,
    // because after a failed load the pointers below may lead into a closed library.
    void* handle;
    decltype(&dwfl_begin) begin;
    decltype(&dwfl_end) end;
    decltype(&dwfl_linux_proc_report) procReport;
    decltype(&dwfl_report_begin) reportBegin;
    decltype(&dwfl_report_end) reportEnd;
    decltype(&dwfl_addrmodule) addrModule;
    decltype(&dwfl_module_addrinfo) addrInfo;
    decltype(&dwfl_module_getsrc) getSrc;
    decltype(&dwfl_lineinfo) lineInfo;
    decltype(&dwfl_linux_proc_find_elf) findElf;
    decltype(&dwfl_standard_find_debuginfo) findDebugInfo;
};

LibDw gDw;
// Has to outlive the sessions, since libdwfl keeps the pointer given to dwfl_begin instead of
// copying the table.
Dwfl_Callbacks gCallbacks;
Dwfl* gSession = nullptr;  // the symbols of the open sessions, null without libdw
// Counts the DebugHelpInitialize calls not yet matched by DebugHelpCleanup, including those made
// without libdw. They all share gSession.
uint32_t gSessions = 0;
uint32_t gOptions = 0;

// Recursive, so a thread that holds it through DebugHelpEnter can still call the functions below,
// which lock it again through Held.
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

class Held {
  public:
    Held() { DebugHelpEnter(); }
    ~Held() { DebugHelpLeave(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Stores the result even when the name is missing; the pointer is then null.
template <typename Function>
bool Resolve(void* handle, const char* name, Function* out) {
    void* found = dlsym(handle, name);
    *out = reinterpret_cast<Function>(found);
    return found != nullptr;
}

// Under the lock. libdw is optional: without it the names come from dladdr.
void LoadLibDw() {
    if (gDw.tried) return;
    gDw.tried = true;
    void* handle = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    bool found = Resolve(handle, "dwfl_begin", &gDw.begin);
    // The lookup stands left of && so that it runs even after an earlier one has failed; found
    // stays false once any name is missing.
    found = Resolve(handle, "dwfl_end", &gDw.end) && found;
    found = Resolve(handle, "dwfl_linux_proc_report", &gDw.procReport) && found;
    found = Resolve(handle, "dwfl_report_begin", &gDw.reportBegin) && found;
    found = Resolve(handle, "dwfl_report_end", &gDw.reportEnd) && found;
    found = Resolve(handle, "dwfl_addrmodule", &gDw.addrModule) && found;
    found = Resolve(handle, "dwfl_module_addrinfo", &gDw.addrInfo) && found;
    found = Resolve(handle, "dwfl_module_getsrc", &gDw.getSrc) && found;
    found = Resolve(handle, "dwfl_lineinfo", &gDw.lineInfo) && found;
    found = Resolve(handle, "dwfl_linux_proc_find_elf", &gDw.findElf) && found;
    found = Resolve(handle, "dwfl_standard_find_debuginfo", &gDw.findDebugInfo) && found;
    // A library that lacks even one of the functions is given up as a whole. The handle stays
    // null, and the names then come from dladdr.
    if (!found) {
        dlclose(handle);
        return;
    }
    gDw.handle = handle;
    gCallbacks.find_elf = gDw.findElf;
    gCallbacks.find_debuginfo = gDw.findDebugInfo;
}

// Always terminates the buffer unless its capacity is 0, and takes a null text as empty. With
// capacity 4, "main" is stored as "mai" and the zero.
void CopyCut(char* buffer, uint32_t capacity, const char* text) {
    if (capacity == 0) return;
    uint32_t length = 0;
    while (text != nullptr && text[length] != '\0' && length + 1 < capacity) {
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = '\0';
}

// The readable form of a C++ name; others as they are.
void CopyDemangled(char* buffer, uint32_t capacity, const char* name) {
    // Starts as a failure, so a name without the _Z prefix, for which the demangler is not called,
    // is copied unchanged.
    int status = -1;
    char* demangled =
        name[0] == '_' && name[1] == 'Z' ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    CopyCut(buffer, capacity, status == 0 && demangled != nullptr ? demangled : name);
    std::free(demangled);
}

// Call with the lock held. A session exists only if libdw was loaded completely, so the null test
// also keeps addrModule from being called unresolved.
Dwfl_Module* ModuleOf(uintptr_t address) {
    return gSession != nullptr ? gDw.addrModule(gSession, address) : nullptr;
}

}  // namespace

bool ExecutableImagePath(char* buffer, uint32_t capacity) {
    if (capacity == 0) return false;
    // readlink writes no terminating zero, so one byte is kept back for it. A longer path is cut
    // without notice and still counts as success.
    ssize_t length = readlink("/proc/self/exe", buffer, capacity - 1);
    if (length <= 0) {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    return true;
}

void ModuleImagePath(const char* name, char* buffer, uint32_t capacity) {
    // The dynamic linker lists the main program under an empty name, so that case is answered with
    // the executable's path.
    if (name == nullptr || name[0] == '\0') {
        ExecutableImagePath(buffer, capacity);
        return;
    }
    CopyCut(buffer, capacity, name);
}

const char* DebugHelpName() {
    return "libdw";
}

void DebugHelpEnter() {
    pthread_mutex_lock(&gLock);
}

void DebugHelpLeave() {
    pthread_mutex_unlock(&gLock);
}

bool DebugHelpLoad() {
    Held held;
    LoadLibDw();
    // The unwinder and dladdr are always there.
    return true;
}

bool DebugHelpCanWriteMinidumps() {
    return false;
}

uint32_t DebugHelpGetOptions() {
    Held held;
    return gOptions;
}

void DebugHelpSetOptions(uint32_t options) {
    Held held;
    // Symbols load when first asked for and lines come with them: the options change
    // nothing here, but they read back as set.
    gOptions = options;
}

bool DebugHelpInitialize(const char*) {
    Held held;
    LoadLibDw();
    // Only the first of several nested calls builds the session. If that fails, a new attempt is
    // made only after the count has gone back to 0.
    if (gSessions == 0 && gDw.handle != nullptr) {
        gSession = gDw.begin(&gCallbacks);
        if (gSession != nullptr) {
            gDw.reportBegin(gSession);
            int reported = gDw.procReport(gSession, getpid());
            // reportEnd stands first so that the report opened above is closed even when
            // procReport has failed.
            if (gDw.reportEnd(gSession, nullptr, nullptr) != 0 || reported != 0) {
                // Without the module list libdw can tell nothing; dladdr still can.
                gDw.end(gSession);
                gSession = nullptr;
            }
        }
    }
    // Counted even when there is no libdw session, so that each call can be paired with one
    // DebugHelpCleanup.
    ++gSessions;
    return true;
}

void DebugHelpCleanup() {
    Held held;
    if (gSessions == 0) return;
    // The last cleanup ends the session; earlier ones only lower the count, since other users
    // still need the symbols.
    if (--gSessions == 0 && gSession != nullptr) {
        gDw.end(gSession);
        gSession = nullptr;
    }
}

bool DebugSymbolFromAddress(uintptr_t address, char* name, uint32_t capacity, uintptr_t* displacement) {
    if (name == nullptr || capacity == 0 || displacement == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    name[0] = '\0';
    *displacement = 0;
    Held held;
    if (Dwfl_Module* module = ModuleOf(address)) {
        GElf_Off offset = 0;
        GElf_Sym symbol;
        // The name belongs to libdw's session, so it is copied while the lock is still held.
        // offset receives the distance from the symbol's start.
        const char* found = gDw.addrInfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
        if (found != nullptr) {
            CopyDemangled(name, capacity, found);
            *displacement = offset;
            return true;
        }
    }
    Dl_info info;
    // dladdr can succeed with the module alone and no symbol, hence the test of dli_sname. For
    // address 0x5016 and a symbol at 0x5000 the displacement is 0x16.
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
        CopyDemangled(name, capacity, info.dli_sname);
        *displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
        return true;
    }
    SetLastError(kErrorInvalidAddress);
    return false;
}

bool DebugLineFromAddress(uintptr_t address, char* file, uint32_t capacity, uint32_t* line) {
    if (file == nullptr || capacity == 0 || line == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    file[0] = '\0';
    *line = 0;
    Held held;
    // Lines have no fallback: without a session or line data for the address, the call fails with
    // kErrorInvalidAddress.
    Dwfl_Module* module = ModuleOf(address);
    Dwfl_Line* found = module != nullptr ? gDw.getSrc(module, address) : nullptr;
    int number = 0;
    const char* path =
        found != nullptr ? gDw.lineInfo(found, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
    if (path == nullptr) {
        SetLastError(kErrorInvalidAddress);
        return false;
    }
    CopyCut(file, capacity, path);
    *line = static_cast<uint32_t>(number);
    return true;
}

bool DebugModuleFromAddress(uintptr_t address, char* path, uint32_t capacity) {
    if (path == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    path[0] = '\0';
    // Needs neither the lock nor a session, since it asks only the dynamic linker.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) {
        SetLastError(kErrorInvalidAddress);
        return false;
    }
    // The program's own name from dladdr is argv[0] as it was started: the image's real path
    // is the better answer.
    uintptr_t programBase = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = module->dlpi_addr;
            return 1;  // the first entry is the program
        },
        &programBase);
    if (reinterpret_cast<uintptr_t>(info.dli_fbase) == programBase || info.dli_fname == nullptr)
        ExecutableImagePath(path, capacity);
    else
        CopyCut(path, capacity, info.dli_fname);
    return true;
}

bool DebugEnumerateModules(ModuleVisitor visitor, void* state) {
    if (visitor == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Carries both values through the single data pointer of dl_iterate_phdr, whose callback is a
    // plain function and so cannot capture them.
    struct Walk {
        ModuleVisitor visitor;
        void* state;
    } walk{visitor, state};
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            auto* visit = static_cast<Walk*>(data);
            // The extent runs from the lowest start to the highest end of the loaded segments.
            // With a load address of 0x10000 and segments at 0 (size 0x1000) and 0x2000 (size
            // 0x800), low is 0x10000 and the size 0x2800.
            uintptr_t low = UINTPTR_MAX;
            uintptr_t high = 0;
            for (ElfW(Half) i = 0; i < module->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = module->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) continue;
                uintptr_t start = module->dlpi_addr + header.p_vaddr;
                if (start < low) low = start;
                if (start + header.p_memsz > high) high = start + header.p_memsz;
            }
            // Nothing was loaded for this entry: it is passed over and the walk goes on.
            if (high == 0) return 0;
            char path[4096];
            ModuleImagePath(module->dlpi_name, path, sizeof(path));
            // The meanings are opposite: a visitor returns true to go on, while dl_iterate_phdr
            // goes on at 0. The path lives only during the call, so a visitor must copy what it
            // keeps.
            return visit->visitor(visit->state, path, low, high - low) ? 0 : 1;
        },
        &walk);
    // Also true when the visitor ended the walk early.
    return true;
}

bool DebugWriteMinidump(FileHandle, const ExceptionPointers*, uint32_t, const char* const*) {
    SetLastError(kErrorNotSupported);
    return false;
}

}  // namespace VOs
