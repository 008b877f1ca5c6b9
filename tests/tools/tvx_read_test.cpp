// Archives that tvx build writes, read back through VFile and through tvx list, extract and
// info, also when appended to another file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_run.h"
#include "vexil/archive/vfile.h"

#ifndef VEXIL_TVX_PATH
#error "the build gives the path of the tvx tool"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_shell::Quote;

using test_shell::ReadAll;

using test_shell::WriteAll;

Bytes Sample(size_t size, uint32_t seed, bool compressible) {
    std::mt19937 gen(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = compressible ? static_cast<uint8_t>("archive text "[i % 13] + (i / 5000) % 2)
                               : static_cast<uint8_t>(gen());
    return data;
}

class TvxRead : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_read_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

TEST_F(TvxRead, EveryKindOfFileLoadsThroughVFile) {
    struct Case {
        const char* name;
        const char* options;
        Bytes data;
    } cases[] = {
        {"plain.bin", R"("codec": "none")", Sample(9000, 1, true)},
        {"plainenc.bin", R"("codec": "none", "encrypt": true)", Sample(9000, 2, false)},
        {"zlib.bin", R"("codec": "zlib")", Sample(20000, 3, true)},
        {"mixed.bin", R"("codec": "huffman+bzip2+sparse", "encrypt": true)", Sample(20000, 4, true)},
        {"noise.bin", R"("codec": "zlib", "encrypt": true, "position_keyed": true)", Sample(8193, 5, false)},
        {"imploded.bin", R"("codec": "none", "imploded": true, "encrypt": true)", Sample(12288, 6, true)},
        {"unit.bin", R"("codec": "zlib", "single_unit": true, "encrypt": true)", Sample(30000, 7, true)},
        {"unitraw.bin", R"("codec": "zlib", "single_unit": true)", Sample(3000, 8, false)},
        {"empty.bin", R"("codec": "zlib")", Bytes()},
    };
    std::string manifest = R"({"attributes": "crc,time,md5", "listfile": true, "files": [)";
    for (const Case& c : cases) {
        WriteAll(folder_ / "in" / c.name, c.data);
        manifest += std::string(manifest.back() == '[' ? "" : ",") + R"({"name": "data\\)" + c.name +
                    R"(", "source": "in/)" + c.name + "\", " + c.options + "}";
    }
    manifest += "]}";
    std::ofstream(Path("m.json")) << manifest;
    ASSERT_EQ(0, Tvx({"build", "-o", Path("a.tvx"), "--manifest", Path("m.json")})) << err_;

    VFile::HVARCHIVE archive = nullptr;
    ASSERT_NE(0, VFile::OpenArchive(Path("a.tvx").c_str(), 0, VFile::kOpenNoLooseFiles, &archive));
    for (const Case& c : cases) {
        std::string name = std::string("data\\") + c.name;
        void* buffer = nullptr;
        uint32_t size = 0;
        ASSERT_NE(0, VFile::LoadFile(archive, name.c_str(), &buffer, &size, 0, 0, nullptr)) << name;
        EXPECT_EQ(c.data.size(), size) << name;
        EXPECT_TRUE(size == c.data.size() && (size == 0 || std::memcmp(buffer, c.data.data(), size) == 0))
            << name;
        VFile::UnloadFile(buffer);
    }
    VFile::CloseArchive(archive);
}

TEST_F(TvxRead, ListExtractAndInfoAlsoOnAnAppendedArchive) {
    const Bytes text = Sample(15000, 1, true), noise = Sample(5000, 2, false);
    WriteAll(folder_ / "tree" / "a.txt", text);
    WriteAll(folder_ / "tree" / "sub" / "b.bin", noise);
    ASSERT_EQ(0,
              Tvx({"build", "-o", Path("a.tvx"), "--listfile", "--codec", "zlib", "--encrypt", Path("tree")}))
        << err_;
    // After 5 KiB of something else, as behind an executable.
    Bytes program = Sample(5120, 9, false);
    Bytes archive = ReadAll(Path("a.tvx"));
    program.insert(program.end(), archive.begin(), archive.end());
    WriteAll(Path("prog.exe"), program);

    for (const char* container : {"a.tvx", "prog.exe"}) {
        ASSERT_EQ(0, Tvx({"list", Path(container)})) << err_;
        EXPECT_NE(std::string::npos, out_.find("15000")) << out_;
        EXPECT_NE(std::string::npos, out_.find("sub\\b.bin")) << out_;

        ASSERT_EQ(0, Tvx({"info", Path(container)})) << err_;
        EXPECT_NE(std::string::npos,
                  out_.find(container[0] == 'a' ? "archive start      0x0\n" : "archive start      0x1400\n"))
            << out_;
        EXPECT_NE(std::string::npos, out_.find("multi-codec,encrypted")) << out_;
        EXPECT_NE(std::string::npos, out_.find("(listfile)")) << out_;

        fs::remove_all(folder_ / "x");
        ASSERT_EQ(0, Tvx({"extract", Path(container), "a.txt", "sub\\b.bin", "-C", Path("x")})) << err_;
        EXPECT_TRUE(ReadAll(folder_ / "x" / "a.txt") == text);
        EXPECT_TRUE(ReadAll(folder_ / "x" / "sub" / "b.bin") == noise);
    }

    // Names that would leave the folder are refused; missing names and non-archives fail.
    EXPECT_EQ(1, Tvx({"extract", Path("a.tvx"), "..\\a.txt", "-C", Path("x")}));
    EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
    EXPECT_EQ(1, Tvx({"extract", Path("a.tvx"), "missing.txt", "-C", Path("x")}));
    EXPECT_FALSE(err_.empty());
    EXPECT_EQ(1, Tvx({"list", Path("tree/a.txt")}));
    EXPECT_NE(std::string::npos, err_.find("0x8510006C")) << err_;
}

}  // namespace
