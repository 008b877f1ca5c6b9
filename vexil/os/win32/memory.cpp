// Virtual memory on Windows: VirtualAlloc and VirtualFree.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/memory.h"

namespace VOs {

void* MemReserve(size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
}

bool MemCommit(void* address, size_t size) {
    return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool MemDecommit(void* address, size_t size) {
    return VirtualFree(address, size, MEM_DECOMMIT) != 0;
}

bool MemRelease(void* address, size_t /*size*/) {
    return VirtualFree(address, 0, MEM_RELEASE) != 0;
}

void* MemAllocate(size_t size, uint32_t flags) {
    DWORD type = MEM_COMMIT | MEM_RESERVE;
    if (flags & kMemTopDown) type |= MEM_TOP_DOWN;
    return VirtualAlloc(nullptr, size, type, PAGE_READWRITE);
}

uint32_t MemLargeBlockFlags() {
    // Large blocks go high in the address space on the NT family, away from the regions.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL known = GetVersionExA(&version);
#pragma GCC diagnostic pop
    return known && version.dwPlatformId == VER_PLATFORM_WIN32_NT ? kMemTopDown : 0;
}

bool MemIsReadable(const void* address, size_t size) {
    if (size == 0) return true;
    if (address == nullptr) return false;
    // VirtualQuery instead of a probing read: it never faults and needs no exception guard.
    const char* cursor = static_cast<const char*>(address);
    const char* end = cursor + size;
    if (end < cursor) return false;
    while (cursor < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(cursor, &info, sizeof(info)) == 0) return false;
        if (info.State != MEM_COMMIT) return false;
        DWORD protect = info.Protect & 0xFF;
        if ((info.Protect & PAGE_GUARD) || protect == PAGE_NOACCESS || protect == 0) return false;
        const char* regionEnd = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (regionEnd <= cursor) return false;
        cursor = regionEnd;
    }
    return true;
}

}  // namespace VOs
