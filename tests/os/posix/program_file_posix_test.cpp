// What ProgramFileCheck and ProgramImageCheck say of a file against what ProcessStart does
// with it: each file that the check accepts starts, and each that it refuses fails to start
// with the same code.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace {

namespace fs = std::filesystem;

class OsProgramFilePosix : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               (std::string("vexil-os-") + testing::UnitTest::GetInstance()->current_test_info()->name() +
                "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Write(const std::string& name, const std::string& data, fs::perms mode) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << data;
        fs::permissions(path, mode);
        return path.string();
    }
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // 0 when ProcessStart starts the file, else its error.
    static uint32_t StartError(const std::string& path) {
        std::string line = "\"" + path + "\"";
        VOs::ProcessHandle process = nullptr;
        if (!VOs::ProcessStart(line.data(), nullptr, &process)) return VOs::GetLastError();
        EXPECT_TRUE(VOs::ProcessWait(process, 20000));
        VOs::ProcessClose(process);
        return 0;
    }

    fs::path dir_;
};

TEST_F(OsProgramFilePosix, AgreesWithTheStart) {
    const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const auto readable = fs::perms::owner_read | fs::perms::owner_write;
    const std::string elf = Read(VEXIL_PROCESS_CHILD);
    struct Case {
        const char* name;
        std::string data;
        fs::perms mode;
        uint32_t error;  // 0: it starts
    } cases[] = {
        {"elf", elf, executable, 0},
        {"script", "#!/bin/sh\nexit 0\n", executable, 0},
        {"empty", "", executable, VOs::kErrorBadExeFormat},
        {"text", "just text\n", executable, VOs::kErrorBadExeFormat},
        {"short", "#", executable, VOs::kErrorBadExeFormat},
        {"elf without execute bit", elf, readable, VOs::kErrorAccessDenied},
        {"script without execute bit", "#!/bin/sh\n", readable, VOs::kErrorAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.data, c.mode);
        VOs::SetLastError(0);
        EXPECT_EQ(c.error == 0, VOs::ProgramFileCheck(path.c_str()));
        if (c.error != 0) {
            EXPECT_EQ(c.error, VOs::GetLastError());
        }
        EXPECT_EQ(c.error, StartError(path));
        // The same file still to be written with the permissions of the one it replaces.
        const std::string model = Write(std::string(c.name) + ".model", "", c.mode);
        EXPECT_EQ(c.error == 0, VOs::ProgramImageCheck(path.c_str(), c.data.data(),
                                                       static_cast<uint32_t>(c.data.size()), model.c_str()));
        if (c.error != 0) {
            EXPECT_EQ(c.error, VOs::GetLastError());
        }
    }
    // A new file is not executable, whatever it holds.
    EXPECT_FALSE(VOs::ProgramImageCheck((dir_ / "new").c_str(), elf.data(), 4, nullptr));
    EXPECT_EQ(VOs::kErrorAccessDenied, VOs::GetLastError());
    // A folder is no program file, and a missing file is not there.
    EXPECT_FALSE(VOs::ProgramFileCheck(dir_.c_str()));
    EXPECT_EQ(VOs::kErrorFileNotFound, VOs::GetLastError());
    EXPECT_EQ(VOs::kErrorFileNotFound, StartError(dir_.string()));
    EXPECT_FALSE(VOs::ProgramFileCheck((dir_ / "none").c_str()));
    EXPECT_EQ(VOs::kErrorFileNotFound, VOs::GetLastError());
}

}  // namespace
