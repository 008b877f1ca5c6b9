// A fresh game folder per test, made the log's folder so that the log files land there, and
// an empty patch log before and after.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/logfile.h"
#include "vexil/core/vstr.h"

class LogTest : public testing::Test {
  protected:
    // A log entry as the log keeps it: CR LF line ends.
    static std::string Entry(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    void SetUp() override {
        std::string name =
            std::string("daskell-log-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::temp_directory_path() / name;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::create_directories(dir_);
        LogSetFolder(dir_.string().c_str());
        LogReset();
    }
    void TearDown() override {
        LogReset();
        LogSetFolder("");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path File(const char* name) const { return dir_ / name; }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string Text() {
        uint32_t length = 0;
        const char* text = LogText(&length);
        return std::string(text, length);
    }

    std::filesystem::path dir_;
};

// The line of 60 '=' and the blank line between two runs in the file.
inline const std::string kSeparator = std::string(60, '=') + "\r\n\r\n";
