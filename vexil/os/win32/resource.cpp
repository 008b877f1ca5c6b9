// Program resources on Windows: the module's own, from its .rc.
#include <windows.h>

#include <climits>

#include "vexil/os/errors.h"
#include "vexil/os/resource.h"

namespace VOs {

bool ResourceLoad(ModuleHandle module, const char* type, const char* name, const void** data,
                  uint32_t* size) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (type == nullptr || name == nullptr || data == nullptr || size == nullptr) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    HMODULE native = static_cast<HMODULE>(module);
    HRSRC found = FindResourceA(native, name, type);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(native, found);
    if (loaded == nullptr) return false;
    const void* locked = LockResource(loaded);
    if (locked == nullptr) return false;
    *data = locked;
    *size = SizeofResource(native, found);
    return true;
}

uint32_t ResourceLoadString(ModuleHandle module, uint32_t id, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0 || id > 0xFFFF) {
        ::SetLastError(kErrorInvalidParameter);
        return 0;
    }
    int size = capacity > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    // A string missing from a block that exists gives 0 without an error: named here.
    ::SetLastError(kErrorSuccess);
    int length = LoadStringA(static_cast<HINSTANCE>(module), id, buffer, size);
    if (length <= 0) {
        buffer[0] = '\0';
        if (::GetLastError() == kErrorSuccess) ::SetLastError(kErrorResourceNameNotFound);
        return 0;
    }
    return static_cast<uint32_t>(length);
}

void ResourceFree(const void* data) {
    // A loaded resource is the module's own memory, and the locked pointer is its handle;
    // freeing it does nothing on today's systems.
    if (data != nullptr) FreeResource(const_cast<void*>(data));
}

}  // namespace VOs
