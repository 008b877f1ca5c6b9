// What the tests that run a tool as a process share: quoting for the shell, and whole-file
// reads and writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_shell {

// The text as one word for /bin/sh, whatever it holds.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// An empty folder of the running test's own under the system's temporary folder: prefix,
// the process id and the test's name, so that parallel test processes never meet.
inline std::filesystem::path FreshFolder(const std::string& prefix, long processId,
                                         const std::string& testName) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(processId) + "_" + testName);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace test_shell
