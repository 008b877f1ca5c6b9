// Program resources on POSIX: the generated table of the library's own resources, and the
// .res of a program that has an .rc of its own, searched as the system searches a module's
// resources. "#n" asks for the numeric id n; other names compare without case.
#include "vexil/os/resource.h"

#include <strings.h>

#include <cstdio>

#include "vexil/os/errors.h"
#include "vexil/os/posix/resource_res.h"
#include "vexil/os/posix/resource_table.h"

// The program's compiled .rc, when it links one (vexil_rc_resources); null otherwise.
[[gnu::weak]] extern const unsigned char VexilProgramRes[];
[[gnu::weak]] extern const unsigned VexilProgramResSize;

namespace VOs {

namespace {

constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint16_t kLanguageNeutral = 0;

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

uint32_t Read32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

char FoldAscii(uint32_t c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Whether the type or name field at offset at of a header of headerSize bytes matches
// wanted; end is set to the offset after the field. False for a field that runs past the
// header.
bool ReadField(const unsigned char* header, uint32_t headerSize, uint32_t at, const char* wanted,
               bool* matches, uint32_t* end) {
    if (headerSize < at || headerSize - at < 2) return false;
    if (Read16(header + at) == 0xFFFF) {
        if (headerSize - at < 4) return false;
        uint32_t wantedId = 0;
        *matches =
            wanted[0] == '#' && NumericId(wanted + 1, &wantedId) && wantedId == Read16(header + at + 2);
        *end = at + 4;
        return true;
    }
    // A UTF-16 name; a caller's "#n" never names one.
    bool same = wanted[0] != '#';
    const char* w = wanted;
    for (uint32_t p = at;; p += 2) {
        if (headerSize - p < 2) return false;
        uint16_t unit = Read16(header + p);
        if (unit == 0) {
            *matches = same && *w == '\0';
            *end = p + 2;
            return true;
        }
        if (*w == '\0' || unit >= 0x80 || FoldAscii(unit) != FoldAscii(static_cast<unsigned char>(*w))) {
            same = false;
        } else {
            ++w;
        }
    }
}

uint32_t Align4(uint32_t value) {
    return (value + 3) & ~3u;
}

// Appends a code point as UTF-8 when it fits whole; false once the buffer is full.
bool PutUtf8(uint32_t c, char* buffer, uint32_t capacity, uint32_t* length) {
    unsigned char bytes[4];
    uint32_t count = 0;
    if (c < 0x80) {
        bytes[count++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        bytes[count++] = static_cast<unsigned char>(0xC0 | c >> 6);
        bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[count++] = static_cast<unsigned char>(0xE0 | c >> 12);
        bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        bytes[count++] = static_cast<unsigned char>(0xF0 | c >> 18);
        bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    if (capacity - 1 - *length < count) return false;
    for (uint32_t i = 0; i < count; ++i)
        buffer[(*length)++] = static_cast<char>(bytes[i]);
    return true;
}

}  // namespace

bool ResFind(const unsigned char* res, uint32_t size, const char* type, const char* name, const void** data,
             uint32_t* dataSize, bool* typeFound) {
    *typeFound = false;
    const unsigned char* best = nullptr;
    uint32_t bestSize = 0;
    int bestRank = 0;  // 3 US English, 2 neutral, 1 any other language
    uint32_t at = 0;
    while (size - at >= 8) {
        const unsigned char* header = res + at;
        uint32_t length = Read32(header);
        uint32_t headerSize = Read32(header + 4);
        if (headerSize < 8 || headerSize > size - at || length > size - at - headerSize) break;
        bool typeMatches = false;
        bool nameMatches = false;
        uint32_t afterType = 0;
        uint32_t afterName = 0;
        if (!ReadField(header, headerSize, 8, type, &typeMatches, &afterType)) break;
        if (!ReadField(header, headerSize, afterType, name, &nameMatches, &afterName)) break;
        // Data version, memory flags, language, version, characteristics.
        uint32_t fixed = Align4(afterName);
        if (fixed > headerSize || headerSize - fixed < 16) break;
        uint16_t language = Read16(header + fixed + 6);
        // The first entry of a .res is an empty one that marks the format.
        if (typeMatches && length > 0) {
            *typeFound = true;
            if (nameMatches) {
                int rank = language == kLanguageUsEnglish ? 3 : language == kLanguageNeutral ? 2 : 1;
                if (rank > bestRank) {
                    best = header + headerSize;
                    bestSize = length;
                    bestRank = rank;
                }
            }
        }
        uint32_t end = at + headerSize + length;
        at = Align4(end);
        if (at < end || at > size) break;
    }
    if (best == nullptr) return false;
    *data = best;
    *dataSize = bestSize;
    return true;
}

uint32_t ResBlockString(const unsigned char* block, uint32_t size, uint32_t index, char* buffer,
                        uint32_t capacity, bool* present) {
    buffer[0] = '\0';
    if (present != nullptr) *present = false;
    uint32_t at = 0;
    for (uint32_t i = 0;; ++i) {
        if (size - at < 2) return 0;
        uint32_t count = Read16(block + at);
        at += 2;
        if (count > (size - at) / 2) return 0;
        if (i == index) break;
        at += count * 2;
    }
    uint32_t count = Read16(block + at - 2);
    if (present != nullptr) *present = count != 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = Read16(block + at + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            uint32_t low = Read16(block + at + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (!PutUtf8(c, buffer, capacity, &length)) break;
    }
    buffer[length] = '\0';
    return length;
}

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
    if (VexilProgramRes != nullptr && &VexilProgramResSize != nullptr) {
        bool resTypeFound = false;
        if (ResFind(VexilProgramRes, VexilProgramResSize, type, name, data, size, &resTypeFound)) return true;
        typeFound = typeFound || resTypeFound;
    }
    SetLastError(typeFound ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return false;
}

uint32_t ResourceLoadString(ModuleHandle module, uint32_t id, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0 || id > 0xFFFF) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    buffer[0] = '\0';
    // String n lives in block n / 16 + 1, at index n % 16.
    char blockName[8];
    snprintf(blockName, sizeof blockName, "#%u", id / 16 + 1);
    const void* block = nullptr;
    uint32_t blockSize = 0;
    if (!ResourceLoad(module, "#6", blockName, &block, &blockSize)) return 0;
    bool present = false;
    uint32_t length = ResBlockString(static_cast<const unsigned char*>(block), blockSize, id % 16, buffer,
                                     capacity, &present);
    // A string cut to nothing by a small buffer is there all the same.
    if (!present) SetLastError(kErrorResourceNameNotFound);
    return length;
}

void ResourceFree(const void* /*data*/) {
    // The data is part of the program image.
}

}  // namespace VOs
