// Program resources on POSIX: the generated table, searched as the system searches a
// module's resources. "#n" asks for the numeric id n; other names compare without case.
#include "vexil/os/resource.h"

#include <strings.h>

#include "vexil/os/errors.h"
#include "vexil/os/posix/resource_table.h"

namespace VOs {

namespace {

// The numeric id of "#n" or of a table's "n"; false for a name.
bool NumericId(const char* text, uint32_t* id) {
    if (text[0] == '\0') return false;
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 0xFFFF) return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (value > 0xFFFF) return false;
    *id = value;
    return true;
}

// Whether an identifier of the table matches one that a caller asked for.
bool Matches(const char* entry, const char* wanted) {
    uint32_t entryId = 0;
    bool entryNumeric = NumericId(entry, &entryId);
    if (wanted[0] == '#') {
        uint32_t wantedId = 0;
        return entryNumeric && NumericId(wanted + 1, &wantedId) && wantedId == entryId;
    }
    return !entryNumeric && strcasecmp(entry, wanted) == 0;
}

}  // namespace

bool ResourceLoad(ModuleHandle module, const char* type, const char* name, const void** data,
                  uint32_t* size) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (type == nullptr || name == nullptr || data == nullptr || size == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // The program is the only module with resources; null stands for it as on Windows.
    if (module != nullptr && module != ProgramModule()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    bool typeFound = false;
    for (uint32_t i = 0; i < kProgramResourceCount; ++i) {
        const ResourceEntry& entry = kProgramResources[i];
        if (!Matches(entry.type, type)) continue;
        typeFound = true;
        if (!Matches(entry.name, name)) continue;
        *data = entry.data;
        *size = *entry.size;
        return true;
    }
    SetLastError(typeFound ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return false;
}

void ResourceFree(const void* /*data*/) {
    // The data is part of the program image.
}

}  // namespace VOs
