// Links as the layer reports them: attributes of the link itself, never of its target, the
// same from FileGetAttributes and from a folder's search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/file.h"

namespace {

namespace fs = std::filesystem;

class OsFileLinks : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               (std::string("vexil-links-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "file.txt", std::ios::binary) << "0123456789";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_.string() + "\\" + name; }

    // Each entry's attributes as a search of the folder reports them, with its size.
    std::map<std::string, std::pair<uint32_t, uint64_t>> Search() const {
        std::map<std::string, std::pair<uint32_t, uint64_t>> entries;
        VOs::FindData found{};
        VOs::FindHandle find = VOs::FindFirst(Path("*").c_str(), &found);
        EXPECT_NE(find, nullptr) << VOs::GetLastError();
        if (find == nullptr) return entries;
        do {
            entries[found.name] = {found.attributes, found.size};
        } while (VOs::FindNext(find, &found));
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreFiles);
        VOs::FindClose(find);
        return entries;
    }

    fs::path dir_;
};

constexpr uint32_t kKind = VOs::kAttrDirectory | VOs::kAttrReparsePoint;

TEST_F(OsFileLinks, PlainEntriesCarryNoLinkBit) {
    uint32_t attributes = 0;
    ASSERT_TRUE(VOs::FileGetAttributes(Path("file.txt").c_str(), &attributes));
    EXPECT_EQ(attributes & kKind, 0u);
    ASSERT_TRUE(VOs::FileGetAttributes(Path("folder").c_str(), &attributes));
    EXPECT_EQ(attributes & kKind, VOs::kAttrDirectory);
    auto entries = Search();
    EXPECT_EQ(entries["file.txt"].first & kKind, 0u);
    EXPECT_EQ(entries["file.txt"].second, 10u);
    EXPECT_EQ(entries["folder"].first & kKind, VOs::kAttrDirectory);
}

TEST_F(OsFileLinks, LinksAreReportedAsLinks) {
    std::error_code error;
    fs::create_symlink(dir_ / "file.txt", dir_ / "to-file", error);
    if (!error) fs::create_directory_symlink(dir_ / "folder", dir_ / "to-folder", error);
    if (!error) fs::create_symlink(dir_ / "nothing", dir_ / "dangling", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links here: " << error.message();

    const struct {
        const char* name;
        uint32_t kind;
    } cases[] = {
        {"to-file", VOs::kAttrReparsePoint},
        {"to-folder", VOs::kAttrReparsePoint | VOs::kAttrDirectory},
        {"dangling", VOs::kAttrReparsePoint},  // the link is there, though its target is not
    };
    auto entries = Search();
    for (const auto& c : cases) {
        uint32_t attributes = 0;
        ASSERT_TRUE(VOs::FileGetAttributes(Path(c.name).c_str(), &attributes)) << c.name;
        EXPECT_EQ(attributes & kKind, c.kind) << c.name;
        ASSERT_EQ(entries.count(c.name), 1u) << c.name;
        EXPECT_EQ(entries[c.name].first & kKind, c.kind) << c.name;
    }
    // The size is the link's, not its target's.
    EXPECT_EQ(entries["to-file"].second, 0u);
    // An entry reached through a link to a folder is what it is.
    std::ofstream(dir_ / "folder" / "inner.txt", std::ios::binary) << "x";
    uint32_t attributes = 0;
    ASSERT_TRUE(VOs::FileGetAttributes((Path("to-folder") + "\\inner.txt").c_str(), &attributes));
    EXPECT_EQ(attributes & kKind, 0u);
}

}  // namespace
