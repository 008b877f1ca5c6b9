// Inside the POSIX layer: resources in the resource compiler's binary .res form, which a
// program with its own .rc carries as VexilProgramRes (cmake/VexilMessages.cmake).
//
// The file is a row of entries, each on a 4-byte boundary (little-endian): the data size,
// the header size, the type and the name (each 0xFFFF and a 16-bit number, or a
// zero-terminated UTF-16 string), padding to 4 bytes, then the data version, memory flags,
// language, version and characteristics; the data follows the header and is padded to 4
// bytes. Every field is read within the bytes given: the search ends at the first entry that
// does not fit.
#pragma once
#include <cstdint>

namespace VOs {

// Searches a .res for type and name, as ResourceLoad takes them ("#n" for the number n,
// otherwise a name compared without case). Among languages the US English entry wins, then
// the neutral one, then the first. On success data points into res. typeFound tells whether
// any entry of the type was seen.
bool ResFind(const unsigned char* res, uint32_t size, const char* type, const char* name, const void** data,
             uint32_t* dataSize, bool* typeFound);

// The string index (0 to 15) of a string-table block (resource type 6): its characters,
// converted to UTF-8, cut to capacity - 1 bytes without splitting a character and
// terminated. Returns the length; 0 for a string that is empty, missing or runs past the
// block. present (may be null) tells whether the block holds a non-empty string there.
uint32_t ResBlockString(const unsigned char* block, uint32_t size, uint32_t index, char* buffer,
                        uint32_t capacity, bool* present = nullptr);

}  // namespace VOs
