// Program resources: data that ships inside the executable. Windows: the resources of the
// module (.rc). POSIX: a table compiled into the program from the same resource list.
#pragma once
#include <cstdint>

#include "vexil/os/message.h"

namespace VOs {

// Finds, loads and locks the resource of the given type ("#256" for numeric type 256) and
// name in the module. Fails with 1813 (type not found) or 1814 (name not found).
bool ResourceLoad(ModuleHandle module, const char* type, const char* name, const void** data, uint32_t* size);
// The string resource id of the module (Windows: LoadString; POSIX: the string tables of
// the program's .rc), cut to capacity - 1 characters and terminated. Returns its length; 0
// when the module carries no such string (last error set).
uint32_t ResourceLoadString(ModuleHandle module, uint32_t id, char* buffer, uint32_t capacity);
// Releases a resource that ResourceLoad gave; its data may no longer be used.
void ResourceFree(const void* data);

}  // namespace VOs
