// Resources of a runner program given as a file, not of tvx itself: the Windows runner's
// resource section (PE32 and PE32+), or the native runner's compiled .res, which the build
// places alone in the ELF section "vexil_rc" (cmake/VexilMessages.cmake).
//
// The bytes are untrusted: every offset, size and count is checked against the file, and a
// damaged structure is reported, never read past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tvx {

enum class ProgramKind { kUnknown, kWindows, kNative };

enum class ResourceLookup {
    kFound,
    kNotFound,     // a program without that resource (or without resources at all)
    kNotAProgram,  // neither a PE nor a little-endian ELF file
    kDamaged,      // a program whose headers or resource structures are inconsistent
};

// The section of a native program that holds its .res.
inline constexpr char kNativeResourceSection[] = "vexil_rc";

// Finds one resource in the program file [file, file + size). type and name as the
// library's ResourceLoad takes them: "#10" is the numeric id 10, anything else a name
// compared without case (ASCII). Among languages US English (0x409) wins, then neutral (0),
// then the first other. On kFound data holds a copy of the resource's bytes. kind tells what
// the file was recognised as (kUnknown when neither). error is empty on kFound and otherwise
// says what is missing or wrong. Any of data, kind and error may be null.
ResourceLookup FindProgramResource(const uint8_t* file, size_t size, const char* type, const char* name,
                                   std::vector<uint8_t>* data, ProgramKind* kind, std::string* error);

// The .res image of a native program: the bytes of its section "vexil_rc", pointing into
// file. kNotFound for an ELF file without that section; kNotAProgram for a file that is no
// little-endian ELF.
ResourceLookup FindNativeResourceImage(const uint8_t* file, size_t size, const uint8_t** image,
                                       size_t* imageSize, std::string* error);

}  // namespace Tvx
