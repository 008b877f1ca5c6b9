// File reads and writes of the tool.
#include "tools/tvx/output.h"

#include <filesystem>
#include <fstream>

namespace Tvx {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    // One read of the whole size: a byte-wise stream copy costs more than the work after it.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        *error = path + ": read failed";
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size) || in.gcount() != size) {
        *error = path + ": read failed";
        return false;
    }
    return true;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string temporary = path + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            *error = temporary + ": write failed";
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::file_status old = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(old)) std::filesystem::permissions(temporary, old.permissions(), ec);
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace Tvx
