// Fixture of the VFile tests: a fresh folder that is also the base directory, archives
// written into it, the reader's corrupt-data display switched off, and everything closed
// again after each test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vfile_archives.h"

namespace vfile_test {

class VFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  (std::string("vfile_") + info->test_suite_name() + "_" + info->name() + "_" +
                   std::to_string(VOs::CurrentProcessId()));  // runs of other builds beside it
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ASSERT_TRUE(VFile::SetBaseDirectory(folder_.string().c_str()));
        VSettings::Set(VSettings::kHideCorruptData, 1);
        VSettings::Set(VSettings::kCheckFileCrc, 0);
        VFile::SetLocale(0);
        VFile::SetPlatform(0);
        VFile::SetLooseFileFlags(0);
        VFile::SetReadErrorHandling(0, nullptr);
        VFile::SetOpenNotification(nullptr, nullptr);
    }
    void TearDown() override {
        for (VFile::HVARCHIVE archive : opened_)
            VFile::CloseArchive(archive);
        VFile::Shutdown();
        VFile::SetBaseDirectory("");
        VSettings::Set(VSettings::kCheckFileCrc, 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Opens bytes written to a file as an archive; null with the last error on failure.
    VFile::HVARCHIVE Open(const std::vector<uint8_t>& bytes, int32_t priority = 0, uint32_t flags = 0,
                          std::string name = "") {
        // Distinct files: Windows refuses to rewrite one that an open archive holds.
        if (name.empty()) name = "archive" + std::to_string(++written_) + ".tvx";
        VFile::HVARCHIVE archive = nullptr;
        if (!VFile::OpenArchive(Write(name, bytes).c_str(), priority, flags, &archive)) return nullptr;
        opened_.push_back(archive);
        return archive;
    }

    // Writes bytes as a keyed container: enciphered in 4096-byte blocks through a cipher stack.
    std::string WriteKeyed(const std::string& name, const std::vector<uint8_t>& bytes, const uint8_t* key,
                           uint32_t keyLength) {
        std::string path = (folder_ / name).string();
        IOFileParams params{path.c_str(), VOs::kGenericRead | VOs::kGenericWrite, VOs::kShareNone,
                            VOs::kCreateAlways, VOs::kAttrNormal};
        IOUnit* file = IOCreateFileUnit(params);
        EXPECT_NE(file, nullptr);
        IOUnit* cipher = file ? IOCreateARC4Unit(IOARC4Params{key, keyLength, 4096}, file) : nullptr;
        EXPECT_NE(cipher, nullptr);
        IOUnit* top = cipher ? IOCreateAlignUnit(IOAlignParams{0, 4096, 4, 0, 1, 1}, cipher) : nullptr;
        EXPECT_NE(top, nullptr);
        if (top) {
            EXPECT_TRUE(top->Write(bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
            IOReleaseUnit(top);
        }
        return path;
    }

    void Close(VFile::HVARCHIVE archive) {
        std::erase(opened_, archive);
        VFile::CloseArchive(archive);
    }

    std::vector<uint8_t> Load(VFile::HVARCHIVE archive, const char* name, uint32_t* error = nullptr) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (!VFile::LoadFile(archive, name, &buffer, &size, 0, 0, nullptr)) {
            if (error) *error = VOs::GetLastError();
            return {};
        }
        std::vector<uint8_t> data(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
        VFile::UnloadFile(buffer);
        if (error) *error = 0;
        return data;
    }

    std::filesystem::path folder_;
    int written_ = 0;
    std::vector<VFile::HVARCHIVE> opened_;
};

}  // namespace vfile_test
