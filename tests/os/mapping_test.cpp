// Read-only mapping of a whole file.
#include "vexil/os/mapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace {

// What both systems answer for an empty file.

class OsMapping : public testing::Test {
  protected:
    // Each test gets an empty folder under its own name, cleared first in case an earlier run left
    // one behind.
    void SetUp() override {
        auto name =
            std::string("vexil-os-map-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes the file and gives its path in the library's form.
    std::string Write(const std::string& name, const std::string& bytes) const {
        // The stream closes at the end of the statement, so the bytes are written out before the
        // layer opens the file. The length comes from the string, so zero bytes are kept.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_.string() + "\\" + name;
    }
    std::filesystem::path dir_;
};

// All three fields must be cleared; a stale size beside a null view would mislead a caller that
// checks only the size.
bool IsZero(const VOs::FileMapping& mapping) {
    return mapping.mapping == nullptr && mapping.view == nullptr && mapping.size == 0;
}

TEST_F(OsMapping, MapsTheWholeFileAndOutlivesTheHandle) {
    // 70000 bytes are more than 64 KiB and no multiple of 4096, so the mapping spans several pages
    // and ends inside one. The size must still be the exact one.
    std::string bytes(70000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // 1. A view that starts at a wrong page would therefore show up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::string path = Write("data.bin", bytes);
    VOs::FileHandle file = VOs::FileOpen(path.c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting);
    ASSERT_NE(file, nullptr);
    VOs::FileMapping mapping{};
    ASSERT_TRUE(VOs::FileMapReadOnly(file, &mapping)) << VOs::GetLastError();
    // The view stays valid after the handle is closed; the mapping holds the file.
    ASSERT_TRUE(VOs::FileClose(file));
    ASSERT_NE(mapping.view, nullptr);
    ASSERT_EQ(mapping.size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.view), bytes.size()), bytes);
    VOs::FileUnmap(&mapping);
    // FileUnmap clears the struct it is given, which is what makes the second call below harmless.
    EXPECT_TRUE(IsZero(mapping));
    VOs::FileUnmap(&mapping);  // a zeroed mapping is left alone
}

TEST_F(OsMapping, Failures) {
    struct Case {
        const char* what;
        const char* content;  // null: no file, a null handle
        uint32_t access;
        uint32_t error;
    };
    // The file exists in the last two rows, so their errors come from the mapping and not from the
    // open.
    const Case cases[] = {
        {"null handle", nullptr, 0, VOs::kErrorInvalidHandle},
        {"empty file", "", VOs::kFileRead, VOs::kErrorFileInvalid},
        {"handle without read access", "data", VOs::kFileWrite, VOs::kErrorAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VOs::FileHandle file = nullptr;
        // The empty text is not null, so that row does write a file, of 0 bytes. Only the first
        // row keeps the null handle.
        if (c.content != nullptr) {
            std::string path = Write("case.bin", c.content);
            file =
                VOs::FileOpen(path.c_str(), c.access, VOs::kShareRead | VOs::kShareWrite, VOs::kOpenExisting);
            ASSERT_NE(file, nullptr);
        }
        // Filled with values that aren't zero, to show that a failed call clears the struct
        // itself. They are no real addresses and must not reach FileUnmap.
        VOs::FileMapping mapping{reinterpret_cast<void*>(1), reinterpret_cast<const uint8_t*>(1), 1};
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::FileMapReadOnly(file, &mapping));
        EXPECT_EQ(VOs::GetLastError(), c.error);
        EXPECT_TRUE(IsZero(mapping));
        // A failed mapping doesn't take over the handle; closing it stays with the caller.
        if (file != nullptr) {
            EXPECT_TRUE(VOs::FileClose(file));
        }
    }
}

}  // namespace
