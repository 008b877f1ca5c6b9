// An archive opened through the library for the length of a scope.
#pragma once
#include <cstdint>
#include <string>

#include "vexil/archive/vfile.h"

namespace Tvx {

class OpenedArchive {
  public:
    explicit OpenedArchive(const std::string& path, uint32_t flags = VFile::kOpenNoLooseFiles) {
        if (VFile::OpenArchive(path.c_str(), 0, flags, &handle_) == 0) handle_ = nullptr;
    }
    ~OpenedArchive() { Close(); }
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
    VFile::HVARCHIVE handle() const { return handle_; }
    // Closes early, for a file that is renamed or removed next.
    void Close() {
        if (handle_ != nullptr) VFile::CloseArchive(handle_);
        handle_ = nullptr;
    }

  private:
    VFile::HVARCHIVE handle_ = nullptr;
};

}  // namespace Tvx
