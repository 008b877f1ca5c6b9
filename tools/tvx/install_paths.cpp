// The kit's installed files, found from the running program's own path.
#include "tools/tvx/install_paths.h"

#include <cstdint>
#include <filesystem>

#include "tools/tvx/install_layout.h"
#include "vexil/os/process.h"

namespace Tvx {

namespace {

// Room for any path the system gives; one that fills it may have been cut.
constexpr uint32_t kProgramPathCapacity = 4096;

}  // namespace

bool DefaultRunnerPath(std::string* path) {
    char program[kProgramPathCapacity];
    const uint32_t length = VOs::GetExecutablePath(program, sizeof program);
    if (length == 0 || length >= kProgramPathCapacity - 1) return false;
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    *path = (folder / kRunnerFromToolFolder).lexically_normal().string();
    return true;
}

}  // namespace Tvx
