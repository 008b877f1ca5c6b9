// The program that the process tests start; it tells them what it was given. Options, in any
// order among other arguments:
//   --sleep <ms>     sleeps first
//   --exists <path>  reports whether path exists
//   --write <file>   writes into file: its current folder, its PATH, whether each --exists
//                    path exists ("exists 1" or "exists 0"), then each argv entry, one a line
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexil/os/time.h"

int main(int argc, char** argv) {
    const char* output = nullptr;
    std::vector<std::string> exists;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--sleep") == 0) VOs::Sleep(static_cast<uint32_t>(std::atoi(argv[i + 1])));
        if (std::strcmp(argv[i], "--write") == 0) output = argv[i + 1];
        if (std::strcmp(argv[i], "--exists") == 0) {
            std::error_code ignored;
            exists.push_back(std::filesystem::exists(argv[i + 1], ignored) ? "exists 1" : "exists 0");
        }
    }
    if (output == nullptr) return 0;
    std::ofstream file(output, std::ios::binary);
    std::error_code ignored;
    file << std::filesystem::current_path(ignored).string() << '\n';
    const char* path = std::getenv("PATH");
    file << (path != nullptr ? path : "") << '\n';
    for (const std::string& line : exists)
        file << line << '\n';
    for (int i = 0; i < argc; ++i)
        file << argv[i] << '\n';
    return file.good() ? 0 : 1;
}
