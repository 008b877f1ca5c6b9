// Archives that tvx build writes, read back through VFile and through tvx list, extract and
// info, also when appended to another file; "(listfile)", written unless asked not to, and
// what list and extract do without it.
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
#include "vexil/archive/format.h"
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

// The seed makes the data the same on every run. Compressible data repeats a 13-character text,
// raised by one in every second block of 5000 bytes: byte 0 is 'a', while byte 5000 falls on index
// 8, 't', and becomes 'u'. Otherwise each byte is the low byte of a generator value, which leaves
// a codec nothing to shrink.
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

    // Each call overwrites out_ and err_, so a test that needs the output of two commands must
    // copy the first.
    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

// One archive holds a file for each way of storing that the table names. It is written by the tool
// but read through the library, so the two must agree on the format.
TEST_F(TvxRead, EveryKindOfFileLoadsThroughVFile) {
    struct Case {
        const char* name;
        // A fragment of JSON that is pasted into the file's manifest entry as it stands.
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
        // The comma is left out just after the opening '['. The raw string puts two backslashes
        // into the JSON, which decode to the single one in the name that LoadFile is given below.
        // The source paths are relative to the manifest's folder, as Run does not change the
        // working directory.
        manifest += std::string(manifest.back() == '[' ? "" : ",") + R"({"name": "data\\)" + c.name +
                    R"(", "source": "in/)" + c.name + "\", " + c.options + "}";
    }
    manifest += "]}";
    // The temporary stream is destroyed at the end of this statement, so the manifest is flushed
    // and closed before tvx reads it.
    std::ofstream(Path("m.json")) << manifest;
    ASSERT_EQ(0, Tvx({"build", "-o", Path("a.tvx"), "--manifest", Path("m.json")})) << err_;

    VFile::HVARCHIVE archive = nullptr;
    // VFile calls return nonzero on success, hence the comparisons with 0.
    ASSERT_NE(0, VFile::OpenArchive(Path("a.tvx").c_str(), 0, VFile::kOpenNoLooseFiles, &archive));
    for (const Case& c : cases) {
        std::string name = std::string("data\\") + c.name;
        void* buffer = nullptr;
        uint32_t size = 0;
        ASSERT_NE(0, VFile::LoadFile(archive, name.c_str(), &buffer, &size, 0, 0, nullptr)) << name;
        EXPECT_EQ(c.data.size(), size) << name;
        // The size is compared first so that memcmp cannot run past a short buffer, and a size of
        // 0 skips it, so empty.bin does not depend on what buffer points to.
        EXPECT_TRUE(size == c.data.size() && (size == 0 || std::memcmp(buffer, c.data.data(), size) == 0))
            << name;
        // The buffer comes from LoadFile and goes back through UnloadFile, here before its archive
        // is closed.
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
    // The 5120 bytes in front are 0x1400, the archive start that info must report for prog.exe;
    // for a.tvx it is 0x0.
    program.insert(program.end(), archive.begin(), archive.end());
    WriteAll(Path("prog.exe"), program);

    for (const char* container : {"a.tvx", "prog.exe"}) {
        ASSERT_EQ(0, Tvx({"list", Path(container)})) << err_;
        // 15000 is the unpacked size of a.txt, which list must show although the file is stored
        // compressed.
        EXPECT_NE(std::string::npos, out_.find("15000")) << out_;
        EXPECT_NE(std::string::npos, out_.find("sub\\b.bin")) << out_;

        ASSERT_EQ(0, Tvx({"info", Path(container)})) << err_;
        // The first letter tells the containers apart: 'a' for a.tvx, 'p' for prog.exe.
        EXPECT_NE(std::string::npos,
                  out_.find(container[0] == 'a' ? "archive start      0x0\n" : "archive start      0x1400\n"))
            << out_;
        EXPECT_NE(std::string::npos, out_.find("multi-codec,encrypted")) << out_;
        EXPECT_NE(std::string::npos, out_.find("(listfile)")) << out_;

        // Without this, files left by the first container could make the extraction from the
        // second one pass.
        fs::remove_all(folder_ / "x");
        ASSERT_EQ(0, Tvx({"extract", Path(container), "a.txt", "sub\\b.bin", "-C", Path("x")})) << err_;
        EXPECT_TRUE(ReadAll(folder_ / "x" / "a.txt") == text);
        // The backslash in the archive name must have become a folder on disk.
        EXPECT_TRUE(ReadAll(folder_ / "x" / "sub" / "b.bin") == noise);
    }

    // Names that would leave the folder are refused; missing names and non-archives fail, in
    // words and with the code's name.
    EXPECT_EQ(1, Tvx({"extract", Path("a.tvx"), "..\\a.txt", "-C", Path("x")}));
    // From x, "..\\a.txt" would land exactly here. The input lies in tree, so nothing else puts a
    // file at this path.
    EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
    EXPECT_EQ(1, Tvx({"extract", Path("a.tvx"), "missing.txt", "-C", Path("x")}));
    EXPECT_EQ("tvx: missing.txt: the file is not in the archive (ERROR_FILE_NOT_FOUND)\n", err_);
    EXPECT_EQ(1, Tvx({"list", Path("tree/a.txt")}));
    EXPECT_EQ("tvx: " + Path("tree/a.txt") +
                  ": the file is no archive, or its header or tables are damaged (VEXIL_ERROR_NOT_ARCHIVE)\n",
              err_);
    EXPECT_EQ(1, Tvx({"info", Path("none.tvx")}));
    EXPECT_EQ("tvx: " + Path("none.tvx") + ": the file does not exist (ERROR_FILE_NOT_FOUND)\n", err_);
}

// tvx build writes "(listfile)" unless --no-listfile or the manifest's "listfile": false say
// otherwise, and says what it wrote. extract without names takes every listed name; without
// a list file, list and extract say that the names are unknown, and write nothing.
TEST_F(TvxRead, ListfileByDefaultAndWhatListAndExtractDoWithout) {
    const Bytes text = Sample(15000, 1, true), noise = Sample(5000, 2, false), empty;
    WriteAll(folder_ / "tree" / "a.txt", text);
    // The space in the name has to survive the list file and the extraction as part of a single
    // name.
    WriteAll(folder_ / "tree" / "sub" / "b b.bin", noise);
    WriteAll(folder_ / "tree" / "sub" / "deeper" / "empty", empty);
    // "old" has no source: it is a deletion marker, which build counts apart from the files and
    // extract must not write.
    std::ofstream(Path("plain.json")) << R"({"files": [{"name": "a.txt", "source": "tree/a.txt"},
        {"name": "sub\\b b.bin", "source": "tree/sub/b b.bin"},
        {"name": "sub\\deeper\\empty", "source": "tree/sub/deeper/empty"}, {"name": "old", "delete": true}]})";
    std::ofstream(Path("off.json"))
        << R"({"listfile": false, "files": [{"name": "a.txt", "source": "tree/a.txt"}]})";
    std::ofstream(Path("on.json"))
        << R"({"listfile": true, "files": [{"name": "a.txt", "source": "tree/a.txt"}]})";
    struct Case {
        std::vector<std::string> options;
        bool listfile;
        const char* holds;  // what build says the archive holds
    } cases[] = {
        {{Path("tree")}, true, "3 files and \"(listfile)\""},
        {{"--listfile", Path("tree")}, true, "3 files and \"(listfile)\""},
        {{"--no-listfile", Path("tree")}, false, "3 files"},
        {{"--attributes", "crc", "--reserve-signature", Path("tree")},
         true,
         "3 files, \"(listfile)\", \"(attributes)\" and a reserved \"(signature)\""},
        {{"--manifest", Path("plain.json")}, true, "3 files, 1 deletion marker and \"(listfile)\""},
        {{"--manifest", Path("off.json")}, false, "1 file"},
        // The manifest's archive options override the command line's.
        {{"--no-listfile", "--manifest", Path("on.json")}, true, "1 file and \"(listfile)\""},
    };
    for (const Case& c : cases) {
        // The options serve as the trace, so a failure in the loop shows which row it belongs to.
        std::string trace;
        for (const std::string& option : c.options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = {"build", "-o", Path("a.tvx")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(0, Tvx(args)) << err_;
        // The byte count is taken from the file on disk, so the message is checked without fixing
        // an archive size here.
        EXPECT_EQ("wrote " + Path("a.tvx") + ": " + c.holds + ", " +
                      std::to_string(fs::file_size(Path("a.tvx"))) + " bytes\n",
                  out_);

        VFile::HVARCHIVE archive = nullptr;
        ASSERT_NE(0, VFile::OpenArchive(Path("a.tvx").c_str(), 0, VFile::kOpenNoLooseFiles, &archive));
        void* buffer = nullptr;
        // Asking the library for the list file checks what build wrote independently of what tvx
        // list says about it.
        const bool listed =
            VFile::LoadFile(archive, VFile::kListfileName, &buffer, nullptr, 0, 0, nullptr) != 0;
        EXPECT_EQ(c.listfile, listed);
        // There is a buffer to give back only when the load succeeded.
        if (listed) VFile::UnloadFile(buffer);
        VFile::CloseArchive(archive);

        // The rows share x, and the check below that a failed extract creates no folder needs it
        // gone beforehand.
        fs::remove_all(folder_ / "x");
        const int listStatus = Tvx({"list", Path("a.tvx")});
        // Kept because the extract that follows replaces out_ and err_.
        const std::string listOut = out_, listErr = err_;
        const int status = Tvx({"extract", Path("a.tvx"), "-C", Path("x")});
        if (c.listfile) {
            EXPECT_EQ(0, listStatus) << listErr;
            EXPECT_NE(std::string::npos, listOut.find("15000")) << listOut;
            ASSERT_EQ(0, status) << err_;
            EXPECT_EQ("", err_);
            EXPECT_TRUE(ReadAll(folder_ / "x" / "a.txt") == text);
            // The first digit of the expected text tells whether the row packed all three files or
            // a.txt alone: "3 files, 1 deletion marker..." gives true, "1 file and..." gives
            // false. In the latter case the other two files must be missing from x, so both
            // comparisons below have to come out false.
            const bool whole = c.holds[0] == '3';
            EXPECT_EQ(whole, ReadAll(folder_ / "x" / "sub" / "b b.bin") == noise);
            EXPECT_EQ(whole, fs::is_regular_file(folder_ / "x" / "sub" / "deeper" / "empty"));
            EXPECT_FALSE(fs::exists(folder_ / "x" / "old"));
        } else {
            const std::string unknown = "tvx: " + Path("a.tvx") +
                                        ": the archive has no \"(listfile)\", so the " +
                                        "names of its files are unknown";
            EXPECT_EQ(1, listStatus);
            EXPECT_EQ("", listOut);
            // Position 0 means that the message starts with this text; whatever follows it is left
            // open here.
            EXPECT_EQ(0u, listErr.find(unknown)) << listErr;
            EXPECT_EQ(1, status);
            EXPECT_EQ(0u, err_.find(unknown)) << err_;
            EXPECT_NE(std::string::npos, err_.find("name the files to extract")) << err_;
            EXPECT_FALSE(fs::exists(folder_ / "x"));
            // Named, they extract all the same.
            ASSERT_EQ(0, Tvx({"extract", Path("a.tvx"), "a.txt", "-C", Path("x")})) << err_;
            EXPECT_TRUE(ReadAll(folder_ / "x" / "a.txt") == text);
        }
    }
}

// The names of "(listfile)" come from the archive: extract without names holds them to the
// same rule as names given, and writes the others.
TEST_F(TvxRead, ExtractAllRefusesListedNamesThatLeaveTheFolder) {
    // With "listfile" false, build adds no list of its own and the third entry supplies a handmade
    // one. Its text contains )" in the name "(listfile)", which would end a plain raw string,
    // hence the json delimiter. The \r\n sequences are JSON escapes that become line ends when the
    // manifest is parsed.
    std::ofstream(Path("m.json")) << R"json({"listfile": false, "files": [{"name": "a.txt", "text": "a"},
        {"name": "..\\evil.txt", "text": "e"},
        {"name": "(listfile)", "text": "..\\evil.txt\r\na.txt\r\n/abs.txt\r\n"}]})json";
    ASSERT_EQ(0, Tvx({"build", "-o", Path("a.tvx"), "--manifest", Path("m.json")})) << err_;
    // The target is one level down, so "..\\evil.txt" would end up in x, still inside the test's
    // folder, where it can be looked for and is removed afterwards.
    EXPECT_EQ(1, Tvx({"extract", Path("a.tvx"), "-C", Path("x/in")}));
    // The refusals come in the order of the list. "/abs.txt" is not stored in the archive at all,
    // yet it is reported as refused and not as missing, so the name is judged before it is looked
    // up.
    EXPECT_EQ(
        "tvx: ..\\evil.txt: refused, it would leave the target folder\n"
        "tvx: /abs.txt: refused, it would leave the target folder\n",
        err_);
    // a.txt stands between the two refused names, so its presence shows that a refusal does not
    // end the run, although the exit status is 1.
    EXPECT_EQ(Bytes{'a'}, ReadAll(folder_ / "x" / "in" / "a.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "x" / "evil.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

}  // namespace
