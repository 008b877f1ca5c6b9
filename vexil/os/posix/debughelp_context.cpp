// The processor context of a crash (the signal's ucontext), memory reads that never fault,
// and the loadable segment that holds an address.
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/debughelp_internal.h"

namespace VOs {

namespace {

// Turns the processor state saved at a crash into a stack-walk start point and printable register
// lines, and answers questions about raw addresses: whether they can be read or written, and which
// module segment holds them. Callers hold the state as a CrashContext; Native casts it back to
// ucontext_t, so the pointer must really point at one. DebugStackWalk works from such a start
// point and fetches parameter words through DebugReadMemory. Nothing is kept between calls.
const ucontext_t* Native(const CrashContext* context) {
    return reinterpret_cast<const ucontext_t*>(context);
}

#if defined(__x86_64__)
unsigned long long Register(const ucontext_t* context, int index) {
    return static_cast<unsigned long long>(context->uc_mcontext.gregs[index]);
}
#endif

}  // namespace

// DebugStackWalk first looks for a frame with exactly this pc and falls back on stack only when
// none matches.
bool DebugContextStartPoint(const CrashContext* context, StackStart* start) {
    if (context == nullptr || start == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
#if defined(__x86_64__)
    start->pc = static_cast<uintptr_t>(Register(Native(context), REG_RIP));
    start->frame = static_cast<uintptr_t>(Register(Native(context), REG_RBP));
    start->stack = static_cast<uintptr_t>(Register(Native(context), REG_RSP));
    return true;
#else
    (void)Native;
    SetLastError(kErrorNotSupported);
    return false;
#endif
}

uint32_t DebugContextCodeSegment(const CrashContext* context) {
#if defined(__x86_64__)
    // REG_CSGSFS packs cs, gs and fs, 16 bits each from the low end.
    return context != nullptr ? static_cast<uint32_t>(Register(Native(context), REG_CSGSFS) & 0xFFFF) : 0;
#else
    (void)context;
    return 0;
#endif
}

const char* DebugInstructionPointerName() {
#if defined(__x86_64__)
    return "RIP";
#else
    return "PC";
#endif
}

const char* DebugStackPointerName() {
#if defined(__x86_64__)
    return "RSP";
#else
    return "SP";
#endif
}

bool DebugContextRegisters(const CrashContext* context, RegisterLines* out) {
    if (context == nullptr || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
#if defined(__x86_64__)
    const ucontext_t* c = Native(context);
    auto r = [c](int index) { return Register(c, index); };
    out->heading = "x86-64 Registers";
    out->count = 6;
    // Four registers of 20 characters and three two-space gaps make 86 characters, so
    // kRegisterLineSize must be at least 87 or snprintf cuts the line short.
    snprintf(out->lines[0], kRegisterLineSize, "RAX=%016llX  RBX=%016llX  RCX=%016llX  RDX=%016llX",
             r(REG_RAX), r(REG_RBX), r(REG_RCX), r(REG_RDX));
    snprintf(out->lines[1], kRegisterLineSize, "RSI=%016llX  RDI=%016llX  RBP=%016llX  RSP=%016llX",
             r(REG_RSI), r(REG_RDI), r(REG_RBP), r(REG_RSP));
    snprintf(out->lines[2], kRegisterLineSize, "R8 =%016llX  R9 =%016llX  R10=%016llX  R11=%016llX",
             r(REG_R8), r(REG_R9), r(REG_R10), r(REG_R11));
    snprintf(out->lines[3], kRegisterLineSize, "R12=%016llX  R13=%016llX  R14=%016llX  R15=%016llX",
             r(REG_R12), r(REG_R13), r(REG_R14), r(REG_R15));
    snprintf(out->lines[4], kRegisterLineSize, "RIP=%016llX  EFL=%08llX  ERR=%08llX  TRAP=%02llX", r(REG_RIP),
             r(REG_EFL) & 0xFFFFFFFF, r(REG_ERR) & 0xFFFFFFFF, r(REG_TRAPNO) & 0xFF);
    // Printed as CS, FS, GS but packed as cs, gs, fs, hence the shift by 32 before the one by 16:
    // 0x0000000200010033 gives CS 0033, FS 0002, GS 0001.
    unsigned long long segments = r(REG_CSGSFS);
    snprintf(out->lines[5], kRegisterLineSize, "CS =%04llX      FS =%04llX      GS =%04llX",
             segments & 0xFFFF, (segments >> 32) & 0xFFFF, (segments >> 16) & 0xFFFF);
    return true;
#else
    out->heading = "Registers";
    out->count = 0;
    SetLastError(kErrorNotSupported);
    return false;
#endif
}

bool DebugReadMemory(uintptr_t address, void* buffer, size_t size) {
    if (buffer == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (size == 0) return true;
    // The kernel copies from our own address space and reports a fault as EFAULT.
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // A bad address makes the call fail or come up short instead of raising a signal, and either
    // result differs from size. The buffer's content is not to be used after false; DebugStackWalk
    // zeroes its words then.
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got != static_cast<ssize_t>(size)) {
        SetLastError(kErrorPartialCopy);
        return false;
    }
    return true;
}

bool DebugIsWritable(uintptr_t address, size_t size) {
    if (size == 0) return true;
    uintptr_t end = address + size;
    if (end < address) return false;
    // /proc/self/maps, read in pieces without the heap: the walk may run in a crash.
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    size_t held = 0;
    uintptr_t covered = address;  // everything below is known to be writable
    bool done = false;
    bool failed = false;
    while (!done && !failed) {
        ssize_t got = read(fd, buffer + held, sizeof(buffer) - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held += static_cast<size_t>(got);
        size_t lineStart = 0;
        for (size_t i = 0; i < held && !done && !failed; ++i) {
            if (buffer[i] != '\n') continue;
            // Ends the line so that the number parsing and the permission checks below stop inside
            // it.
            buffer[i] = '\0';
            // "start-end perms ..."
            char* cursor = buffer + lineStart;
            char* after = nullptr;
            uintptr_t low = std::strtoull(cursor, &after, 16);
            uintptr_t high = (*after == '-') ? std::strtoull(after + 1, &after, 16) : 0;
            // For a well-formed line, after stands on the space before the permissions, so
            // after[2] is the write flag: the w in "1000-2000 rw-p".
            bool writable = *after == ' ' && after[1] != '\0' && after[2] == 'w';
            if (low <= covered && covered < high) {
                // covered may still reach the end on this line and set done as well, so the return
                // tests both flags.
                if (!writable) failed = true;
                covered = high;
                if (covered >= end) done = true;
            } else if (low > covered) {
                failed = true;  // a gap: nothing is mapped there
            }
            lineStart = i + 1;
        }
        // Keep the unfinished line for the next piece.
        size_t rest = held - lineStart;
        for (size_t i = 0; i < rest; ++i)
            buffer[i] = buffer[lineStart + i];
        held = rest;
        if (held == sizeof(buffer)) break;  // no line is that long
    }
    close(fd);
    return done && !failed;
}

// section counts PT_LOAD headers from 1 in program-header order, not ELF sections, and offset is
// from that segment's start: with a base of 0x10000 and a second loadable segment at 0x1000 of
// size 0x500, address 0x11234 gives section 2, offset 0x234. When nothing matches, the path is
// empty and both numbers are 0.
bool DebugAddressSection(uintptr_t address, char* modulePath, uint32_t capacity, uint32_t* section,
                         uintptr_t* offset) {
    if (modulePath == nullptr || capacity == 0 || section == nullptr || offset == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    modulePath[0] = '\0';
    *section = 0;
    *offset = 0;
    struct Search {
        uintptr_t address;
        bool found;
        uint32_t segment;
        uintptr_t offset;
        char* path;
        uint32_t capacity;
    } search{address, false, 0, 0, modulePath, capacity};
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            auto* query = static_cast<Search*>(data);
            uint32_t loadable = 0;
            for (ElfW(Half) i = 0; i < module->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = module->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) continue;
                ++loadable;
                uintptr_t start = module->dlpi_addr + header.p_vaddr;
                // Subtracting before comparing avoids computing the segment's end, which could
                // overflow.
                if (query->address >= start && query->address - start < header.p_memsz) {
                    query->found = true;
                    query->segment = loadable;
                    query->offset = query->address - start;
                    ModuleImagePath(module->dlpi_name, query->path, query->capacity);
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.found) {
        SetLastError(kErrorInvalidAddress);
        return false;
    }
    *section = search.segment;
    *offset = search.offset;
    return true;
}

}  // namespace VOs
