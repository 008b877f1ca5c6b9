// Reads resources out of arbitrary bytes taken for a runner program: numbered and named
// types and names, as tvx asks a Windows or native runner for them, and the native .res
// image itself. Every read must stay inside the input, which the sanitizer checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvx/program_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* file, size_t size) {
    const struct {
        const char* type;
        const char* name;
    } lookups[] = {{"#14", "#1"},     {"#5", "#113"},    {"#10", "#1"},
                   {"Trust", "Keys"}, {"#10", "Policy"}, {"#20", "#1"}};
    for (const auto& lookup : lookups) {
        std::vector<uint8_t> found;
        Tvx::ProgramKind kind = Tvx::ProgramKind::kUnknown;
        std::string error;
        Tvx::ResourceLookup result =
            Tvx::FindProgramResource(file, size, lookup.type, lookup.name, &found, &kind, &error);
        // A found resource is a part of the file; anything else says why.
        if (result == Tvx::ResourceLookup::kFound ? found.size() > size || !error.empty() : error.empty())
            __builtin_trap();
    }
    const uint8_t* image = nullptr;
    size_t imageSize = 0;
    std::string error;
    if (Tvx::FindNativeResourceImage(file, size, &image, &imageSize, &error) == Tvx::ResourceLookup::kFound &&
        (image < file || imageSize > size || image - file > static_cast<ptrdiff_t>(size - imageSize)))
        __builtin_trap();
    return 0;
}
