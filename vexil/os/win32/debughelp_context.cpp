// The x86 processor context of a crash, memory reads that never fault, and the PE section
// that holds an address.
#include <windows.h>

#include <cstdio>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"

namespace VOs {

namespace {

const CONTEXT* Native(const CrashContext* context) {
    return reinterpret_cast<const CONTEXT*>(context);
}

}  // namespace

// Takes the three x86 registers that locate a frame: Eip, Ebp and Esp. A null argument fails
// before start is written.
bool DebugContextStartPoint(const CrashContext* context, StackStart* start) {
    if (context == nullptr || start == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    start->pc = Native(context)->Eip;
    start->frame = Native(context)->Ebp;
    start->stack = Native(context)->Esp;
    return true;
}

// A null context gives 0 and, unlike the calls around it, leaves the last error alone.
uint32_t DebugContextCodeSegment(const CrashContext* context) {
    return context != nullptr ? Native(context)->SegCs : 0;
}

const char* DebugInstructionPointerName() {
    return "EIP";
}

const char* DebugStackPointerName() {
    return "ESP";
}

// Fills three fixed lines of text. snprintf cuts a line at kRegisterLineSize, terminator included,
// so a wider format loses its tail instead of overrunning the line.
bool DebugContextRegisters(const CrashContext* context, RegisterLines* out) {
    if (context == nullptr || out == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    const CONTEXT& c = *Native(context);
    out->heading = "x86 Registers";
    out->count = 3;
    snprintf(out->lines[0], kRegisterLineSize, "EAX=%08lX  EBX=%08lX  ECX=%08lX  EDX=%08lX  ESI=%08lX", c.Eax,
             c.Ebx, c.Ecx, c.Edx, c.Esi);
    snprintf(out->lines[1], kRegisterLineSize, "EDI=%08lX  EBP=%08lX  ESP=%08lX  EIP=%08lX  FLG=%08lX", c.Edi,
             c.Ebp, c.Esp, c.Eip, c.EFlags);
    snprintf(out->lines[2], kRegisterLineSize,
             "CS =%04lX      DS =%04lX      ES =%04lX      SS =%04lX      FS =%04lX      GS =%04lX", c.SegCs,
             c.SegDs, c.SegEs, c.SegSs, c.SegFs, c.SegGs);
    return true;
}

// All or nothing: a short copy counts as failure, so the buffer may be used only after true.
// Whatever the system's reason, the caller sees kErrorPartialCopy. A zero size succeeds without
// looking at the address, but a null buffer is refused even then.
bool DebugReadMemory(uintptr_t address, void* buffer, size_t size) {
    if (buffer == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (size == 0) return true;
    SIZE_T done = 0;
    // ReadProcessMemory on the process itself reports a fault instead of raising one.
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), buffer, size, &done) ||
        done != size) {
        ::SetLastError(kErrorPartialCopy);
        return false;
    }
    return true;
}

// Walks the range region by region, since protection can change inside it. With 0x20 bytes at
// 0x10FF0 and a region ending at 0x11000, the second pass queries 0x11000 and stops once past
// 0x11010. The answer describes the moment of the call only.
bool DebugIsWritable(uintptr_t address, size_t size) {
    if (size == 0) return true;
    uintptr_t cursor = address;
    uintptr_t end = address + size;
    // A range that wraps round the address space would leave end below cursor, skip the loop and
    // be reported as writable.
    if (end < address) return false;
    while (cursor < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<LPCVOID>(cursor), &info, sizeof(info)) == 0) return false;
        // Reserved or free memory has nothing behind it, and touching a guard page raises an
        // exception, so neither counts as writable.
        if (info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD) != 0) return false;
        // The low byte holds the access kind; modifiers such as PAGE_NOCACHE (0x200) lie above it
        // and would defeat the comparisons below.
        DWORD protect = info.Protect & 0xFF;
        if (protect != PAGE_READWRITE && protect != PAGE_WRITECOPY && protect != PAGE_EXECUTE_READWRITE &&
            protect != PAGE_EXECUTE_WRITECOPY)
            return false;
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // Each pass must move forward; a region end that wrapped to 0 would otherwise loop without
        // end.
        if (regionEnd <= cursor) return false;
        cursor = regionEnd;
    }
    return true;
}

// True means only that the module was named. Section stays 0 when the headers cannot be read or no
// section covers the address, so callers must check it before using the offset.
bool DebugAddressSection(uintptr_t address, char* modulePath, uint32_t capacity, uint32_t* section,
                         uintptr_t* offset) {
    if (modulePath == nullptr || capacity == 0 || section == nullptr || offset == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    modulePath[0] = '\0';
    *section = 0;
    *offset = 0;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof(info)) == 0 ||
        info.AllocationBase == nullptr) {
        ::SetLastError(kErrorInvalidAddress);
        return false;
    }
    // For a loaded image the allocation base is its load address, which is also its module handle.
    uintptr_t base = reinterpret_cast<uintptr_t>(info.AllocationBase);
    HMODULE module = static_cast<HMODULE>(info.AllocationBase);
    bool named = GetModuleFileNameA(module, modulePath, capacity) != 0;
    modulePath[capacity - 1] = '\0';
    if (!named) {
        // Memory of no module (a heap, a stack): nothing to number.
        modulePath[0] = '\0';
        ::SetLastError(kErrorInvalidAddress);
        return false;
    }

    // The headers are read through the system: a region that merely looks like a module
    // must not fault the report.
    IMAGE_DOS_HEADER dos;
    if (!DebugReadMemory(base, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return true;
    uintptr_t ntAddress = base + static_cast<uintptr_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file;
    if (!DebugReadMemory(ntAddress, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
        !DebugReadMemory(ntAddress + sizeof(signature), &file, sizeof(file)))
        return true;
    // The section table follows the optional header, whose size the file header gives. With
    // e_lfanew 0x80 and an optional header of 0xE0 bytes, it starts at base + 0x80 + 4 + 20 + 0xE0
    // = base + 0x178.
    uintptr_t sectionAddress = ntAddress + sizeof(signature) + sizeof(file) + file.SizeOfOptionalHeader;
    uintptr_t rva = address - base;
    for (uint32_t i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER header;
        if (!DebugReadMemory(sectionAddress + i * sizeof(header), &header, sizeof(header))) break;
        uintptr_t start = header.VirtualAddress;
        // Either size can be the larger: raw data is padded to the file alignment, while
        // zero-filled data takes room only in memory.
        uintptr_t length =
            header.SizeOfRawData > header.Misc.VirtualSize ? header.SizeOfRawData : header.Misc.VirtualSize;
        // Sections count from 1, leaving 0 for none. If the second starts at 0x2000 with length
        // 0x600, rva 0x2010 gives section 2, offset 0x10.
        if (rva >= start && rva < start + length) {
            *section = i + 1;
            *offset = rva - start;
            break;
        }
    }
    return true;
}

}  // namespace VOs
