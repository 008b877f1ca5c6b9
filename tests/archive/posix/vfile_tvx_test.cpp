// Archives written by tvx build, read back through VFile: every storage option of the tool
// (codecs, implode, encryption, position keys, single units, sector sizes, attribute
// arrays), also behind a program image at a 512-byte boundary.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../vfile_fixture.h"
#include "common/shell.h"

#ifndef VEXIL_TVX_PATH
#error "the build gives the path of the tvx tool"
#endif

namespace vfile_test {
namespace {

using test_shell::Quote;

// Runs the tvx tool on generated inputs and reads the archives back through VFile, comparing each
// file's content with what went in. Build hands back the archive as bytes, so a test can open it
// as it is or put a program image in front of it first. The manifest test instead opens its
// archives from disk and leaves them open together, since it is about which of several entries a
// lookup without an archive handle finds.
class VFileTvx : public VFileTest {
  protected:
    // Runs tvx build over the inputs (stored as "dir\<index>") and returns the archive's bytes.
    std::vector<uint8_t> Build(const std::string& options, const std::vector<std::vector<uint8_t>>& inputs) {
        // Every call writes the same output and input paths, so the result is read into memory
        // before a later call replaces it.
        std::string output = (folder_ / "out.tvx").string();
        // Built in steps: GCC 12 at -O3 warns falsely about "literal" + temporary string.
        std::string command = VEXIL_TVX_PATH;
        command.append(" build -o ").append(Quote(output)).append(" ").append(options);
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::string index = std::to_string(i);
            std::string input = Write(std::string("input").append(index), inputs[i]);
            // append changes input in place, giving path=dir\0 for the first one. The whole
            // argument is quoted because the shell would otherwise take the backslash as an
            // escape.
            command.append(" ").append(Quote(input.append("=dir\\").append(index)));
        }
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(output, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(VFileTvx, EveryBuildOptionReadsBack) {
    std::vector<std::vector<uint8_t>> inputs;
    // The position in the list becomes the stored name, so dir\0 is the empty file. The other
    // sizes include 511, just under 512, and 4096 with its neighbour 4097.
    for (uint32_t size : {0u, 1u, 511u, 4096u, 4097u, 30000u})
        inputs.push_back(Pattern(size, size));
    std::vector<uint8_t> noise;
    // The product wraps at 32 bits and bits 11 to 18 are kept, so i = 1 gives 239. This becomes
    // dir\6, the one input that does not come from Pattern.
    for (uint32_t i = 0; i < 5000; ++i)
        noise.push_back(static_cast<uint8_t>((i * 2654435761u) >> 11));
    inputs.push_back(noise);
    // Each row goes into the command unquoted, so the shell splits it into separate switches.
    const char* options[] = {
        "",
        "--codec zlib",
        "--codec huffman+zlib --sector-shift 0",
        "--codec 0x12 --encrypt",
        "--codec sparse+bzip2 --position-keyed",
        "--imploded",
        "--imploded --encrypt --sector-shift 5",
        "--encrypt",
        "--single-unit",
        "--single-unit --codec zlib --encrypt",
        "--single-unit --imploded",
        "--attributes crc,time,md5 --listfile --hash-entries 64",
    };
    VSettings::Set(VSettings::kCheckFileCrc, 1);
    int index = 0;
    for (const char* option : options) {
        VFile::HVARCHIVE archive = Open(Build(option, inputs));
        // Stops here because a null handle would turn the loads below into lookups across
        // archives, as the next test uses them.
        ASSERT_NE(archive, nullptr) << option;
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::string name = std::string("dir\\").append(std::to_string(i));
            uint32_t error = 0;
            EXPECT_EQ(Load(archive, name.c_str(), &error), inputs[i])
                << option << " " << name << " " << error;
        }
        Close(archive);
        ++index;
    }
}

TEST_F(VFileTvx, ManifestLocalesAndADeletionMarkerInAnotherArchive) {
    auto manifest = [&](const std::string& name, const std::string& json) {
        std::string path = Write(name + ".json", std::vector<uint8_t>(json.begin(), json.end()));
        std::string output = (folder_ / (name + ".tvx")).string();
        std::string command = VEXIL_TVX_PATH;
        command.append(" build -o ").append(Quote(output)).append(" --manifest ").append(Quote(path));
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        VFile::HVARCHIVE archive = nullptr;
        // The patch opens with 1 and the base with 0, which lets the patch's deletion marker hide
        // the base's file in lookups without a handle.
        EXPECT_EQ(VFile::OpenArchive(output.c_str(), name == "patch" ? 1 : 0, 0, &archive), 1);
        opened_.push_back(archive);
        return archive;
    };
    // The doubled backslashes are JSON escapes inside a raw string; the stored name is
    // text\readme.txt, once neutral and once for locale 1031.
    VFile::HVARCHIVE base = manifest("base", R"({"files": [
        {"name": "text\\readme.txt", "text": "neutral"},
        {"name": "text\\readme.txt", "text": "deutsch", "locale": 1031, "encrypt": true},
        {"name": "bin\\old.dll", "text": "old"}]})");
    manifest("patch", R"({"files": [{"name": "bin\\old.dll", "delete": true},
        {"name": "bin\\new.dll", "text": "new", "platform": 2}]})");
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    EXPECT_EQ(Load(nullptr, "text\\readme.txt"), text("neutral"));
    VFile::SetLocale(1031);
    EXPECT_EQ(Load(nullptr, "text\\readme.txt"), text("deutsch"));
    // No entry has locale 1033, so the lookup falls back to the neutral one.
    VFile::SetLocale(1033);
    EXPECT_EQ(Load(nullptr, "text\\readme.txt"), text("neutral"));
    uint32_t error = 0;
    // An empty result could also come from an empty file, so the error code is checked as well.
    EXPECT_TRUE(Load(nullptr, "bin\\old.dll", &error).empty());
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(VFile::IsFileDeleted(nullptr, "bin\\old.dll"), 1);
    // Through the base's own handle the marker in the other archive has no effect.
    EXPECT_EQ(Load(base, "bin\\old.dll"), text("old"));
    // The entry for platform 2 stays hidden until that platform is set.
    EXPECT_TRUE(Load(nullptr, "bin\\new.dll").empty());
    VFile::SetPlatform(2);
    EXPECT_EQ(Load(nullptr, "bin\\new.dll"), text("new"));
}

TEST_F(VFileTvx, AttributesAndAnAppendedArchive) {
    std::vector<uint8_t> data = Pattern(10000, 9);
    std::vector<uint8_t> archive = Build("--attributes crc,md5", {data});
    // The image is exactly 1536 bytes long, so the archive lands on a 512-byte boundary without
    // padding.
    std::vector<uint8_t> program = Pattern(3 * 512, 1);
    program.insert(program.end(), archive.begin(), archive.end());
    VFile::HVARCHIVE handle = Open(program);
    ASSERT_NE(handle, nullptr);
    VFile::HVFILE file = nullptr;
    ASSERT_EQ(VFile::OpenFile(handle, "dir\\0", 0, &file), 1);
    EXPECT_EQ(VFile::GetFileCrc(file), static_cast<uint32_t>(crc32(0, data.data(), 10000)));
    uint8_t md5[16];
    EXPECT_NE(VFile::GetFileMd5(file, md5), 0);
    // The offset counts from the start of the whole program, so it cannot be less than the image's
    // length.
    EXPECT_EQ(VFile::GetFileDataOffset(file) >= 3 * 512, true);
    VFile::CloseFile(file);
    EXPECT_EQ(Load(handle, "dir\\0"), data);
    // With this flag the archive behind the image is not searched for, and the same bytes fail to
    // open.
    EXPECT_EQ(Open(program, 0, VFile::kOpenNoScan), nullptr);
}

}  // namespace
}  // namespace vfile_test
