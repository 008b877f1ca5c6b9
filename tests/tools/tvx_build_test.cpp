// tvx build, run as a process into a temporary folder, and its archives taken apart with the
// format's own records, the decipher and the codecs: every block flag, raw sectors where a
// codec does not help, the attribute arrays, the list file, identical bytes on every run,
// and the refusals.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_peak_memory.h"
#include "vexil/archive/format.h"
#include "vexil/archive/vhash.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"

#ifndef VEXIL_TVX_PATH
#error "the build gives the path of the tvx tool"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace VFile;

using test_shell::Quote;

using test_shell::ReadAll;

using test_shell::WriteAll;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes data(size);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());
    return data;
}

Bytes Compressible(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>("tvx sector text "[i % 16] + (i / 4096) % 3);
    return data;
}

// An archive taken apart: header, deciphered tables, and decoded files.
struct Archive {
    Bytes bytes;
    ArchiveHeader header{};
    std::vector<HashEntry> hash;
    std::vector<BlockEntry> blocks;

    bool Load(const fs::path& path) {
        bytes = ReadAll(path);
        if (bytes.size() < kHeaderReadSize || !IsHeaderCandidate(bytes.data())) return false;
        ParseHeader(bytes.data(), &header);
        if (CheckHeader(header, bytes.size()) != 0 || header.archiveSize != bytes.size()) return false;
        Bytes table(bytes.begin() + header.hashTableOffset,
                    bytes.begin() + header.hashTableOffset + header.hashEntries * kHashEntrySize);
        DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), HashTableKey());
        hash.resize(header.hashEntries);
        for (uint32_t i = 0; i < header.hashEntries; ++i)
            ParseHashEntry(table.data() + 16 * i, &hash[i]);
        table.assign(bytes.begin() + header.blockTableOffset,
                     bytes.begin() + header.blockTableOffset + header.blockEntries * kBlockEntrySize);
        DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), BlockTableKey());
        blocks.resize(header.blockEntries);
        for (uint32_t i = 0; i < header.blockEntries; ++i)
            ParseBlockEntry(table.data() + 16 * i, &blocks[i]);
        return CheckHashTable(hash.data(), header.hashEntries, header.blockEntries) == 0;
    }

    // Block index of name with exactly this locale and platform, or -1.
    int64_t Find(const std::string& name, uint16_t locale = 0, uint8_t platform = 0) const {
        uint32_t mask = header.hashEntries - 1;
        uint32_t a = HashName(name.c_str(), kHashCheckA), b = HashName(name.c_str(), kHashCheckB);
        for (uint32_t n = 0, slot = HashName(name.c_str(), kHashSlot) & mask; n <= mask;
             ++n, slot = (slot + 1) & mask) {
            const HashEntry& e = hash[slot];
            if (e.blockIndex == kHashEntryEmpty) return -1;
            if (e.blockIndex != kHashEntryDeleted && e.checkA == a && e.checkB == b && e.locale == locale &&
                e.platform == platform)
                return e.blockIndex;
        }
        return -1;
    }

    static bool DecodeUnit(uint32_t kind, Bytes* unit, uint32_t length) {
        if (unit->size() >= length) {
            unit->resize(length);
            return true;
        }
        Bytes out(length);
        uint32_t size = length;
        if (kind == kKindMultiCodec) {
            if (VComp::Decompress(out.data(), &size, unit->data(), static_cast<uint32_t>(unit->size())) == 0)
                return false;
        } else if (kind == kKindImploded) {
            Bytes work(VComp::kExplodeWorkSize);
            if (VComp::ExplodeBuffer(out.data(), &size, unit->data(), static_cast<uint32_t>(unit->size()),
                                     work.data()) != VComp::kExplodeOk)
                return false;
        } else {
            return false;
        }
        if (size != length) return false;
        unit->swap(out);
        return true;
    }

    // Decodes the file stored under name (opened by that name); rawSectors counts sectors
    // stored as they are.
    bool Read(const std::string& name, Bytes* data, uint16_t locale = 0,
              uint32_t* rawSectors = nullptr) const {
        int64_t index = Find(name, locale);
        if (index < 0) return false;
        const BlockEntry& e = blocks[static_cast<size_t>(index)];
        if (CheckBlockEntry(e, SectorSize(header), bytes.size()) != 0) return false;
        const uint8_t* stored = bytes.data() + e.dataOffset;
        const bool encrypted = (e.flags & kBlockEncrypted) != 0;
        const uint32_t key =
            FileKey(name.c_str(), (e.flags & kBlockPositionKeyed) != 0, e.dataOffset, e.fileSize);
        const uint32_t kind = CompressionKind(e.flags);
        const uint32_t sectorSize = SectorSize(header);
        data->clear();
        uint32_t raw = 0;
        if ((e.flags & kBlockSingleUnit) != 0) {
            Bytes unit(stored, stored + e.storedSize);
            if (encrypted) DecipherBlock(unit.data(), e.storedSize, key);
            if (unit.size() >= e.fileSize) ++raw;
            if (!DecodeUnit(kind, &unit, e.fileSize)) return false;
            *data = unit;
        } else if (kind == 0) {
            for (uint32_t i = 0; i < SectorCount(e.fileSize, sectorSize); ++i) {
                Bytes unit(stored + i * sectorSize,
                           stored + i * sectorSize + SectorLength(e.fileSize, sectorSize, i));
                if (encrypted) DecipherBlock(unit.data(), static_cast<uint32_t>(unit.size()), key + i);
                data->insert(data->end(), unit.begin(), unit.end());
                ++raw;
            }
        } else {
            uint32_t sectors = SectorCount(e.fileSize, sectorSize);
            Bytes table(stored, stored + 4 * (sectors + 1));
            if (encrypted) DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), key - 1);
            std::vector<uint32_t> offsets(sectors + 1);
            for (uint32_t i = 0; i <= sectors; ++i)
                offsets[i] = LoadLE32(table.data() + 4 * i);
            if (offsets[0] != table.size() || CheckSectorTable(offsets.data(), sectors, e.storedSize) != 0)
                return false;
            for (uint32_t i = 0; i < sectors; ++i) {
                Bytes unit(stored + offsets[i], stored + offsets[i + 1]);
                if (encrypted) DecipherBlock(unit.data(), static_cast<uint32_t>(unit.size()), key + i);
                uint32_t length = SectorLength(e.fileSize, sectorSize, i);
                if (unit.size() >= length) ++raw;
                if (!DecodeUnit(kind, &unit, length)) return false;
                data->insert(data->end(), unit.begin(), unit.end());
            }
        }
        if (rawSectors != nullptr) *rawSectors = raw;
        return data->size() == e.fileSize;
    }

    uint32_t Flags(const std::string& name, uint16_t locale = 0) const {
        int64_t index = Find(name, locale);
        return index < 0 ? 0 : blocks[static_cast<size_t>(index)].flags;
    }
};

class TvxBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_build_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs tvx build with args; returns its exit status and keeps its error output.
    int Build(const std::vector<std::string>& args) {
        std::string command = Quote(VEXIL_TVX_PATH);
        command += " build";
        for (const std::string& arg : args) {
            command += ' ';
            command += Quote(arg);
        }
        command += " 2>";
        command += Quote((folder_ / "err.txt").string());
        int status = std::system(command.c_str());
        Bytes err = ReadAll(folder_ / "err.txt");
        err_.assign(err.begin(), err.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string err_;
};

TEST_F(TvxBuild, ManifestCoversEveryBlockFlagAndReadsBack) {
    const Bytes compressible = Compressible(3 * 4096 + 100);
    const Bytes exact = Compressible(2 * 4096);
    const Bytes noise = Random(9000, 7);
    WriteAll(folder_ / "in" / "text.txt", compressible);
    WriteAll(folder_ / "in" / "exact.bin", exact);
    WriteAll(folder_ / "in" / "noise.bin", noise);
    std::ofstream(Path("m.json")) << R"({
      "sector_shift": 3, "hash_entries": 64, "attributes": ["crc", "md5"], "listfile": true,
      "defaults": {"codec": "zlib"},
      "files": [
        {"name": "data\\plain.txt", "source": "in/text.txt", "codec": "none"},
        {"name": "data\\plainenc.txt", "source": "in/text.txt", "codec": "none", "encrypt": true},
        {"name": "data\\zlib.txt", "source": "in/text.txt"},
        {"name": "data\\multi.txt", "source": "in/text.txt", "codec": "huffman+bzip2+sparse"},
        {"name": "data\\hex.txt", "source": "in/text.txt", "codec": "0x21"},
        {"name": "data\\imploded.txt", "source": "in/text.txt", "codec": "none", "imploded": true},
        {"name": "data\\enc.txt", "source": "in/text.txt", "encrypt": true},
        {"name": "data\\pos.txt", "source": "in/text.txt", "encrypt": true, "position_keyed": true},
        {"name": "data\\unit.txt", "source": "in/text.txt", "single_unit": true, "encrypt": true},
        {"name": "data\\unitraw.bin", "source": "in/noise.bin", "single_unit": true},
        {"name": "data\\noise.bin", "source": "in/noise.bin", "encrypt": true},
        {"name": "data\\exact.bin", "source": "in/exact.bin", "imploded": true, "codec": "none"},
        {"name": "data\\empty.txt", "text": ""},
        {"name": "abc.txt", "text": "abc", "locale": 1031},
        {"name": "abc.txt", "text": "neutral abc"},
        {"name": "data/slash.txt", "text": "keyed by the whole name", "encrypt": true},
        {"name": "gone.txt", "delete": true}
      ]
    })";
    ASSERT_EQ(0, Build({"-o", Path("a.tvx"), "--manifest", Path("m.json")})) << err_;
    Archive archive;
    ASSERT_TRUE(archive.Load(Path("a.tvx")));
    EXPECT_EQ(3u, archive.header.sectorShift);
    EXPECT_EQ(64u, archive.header.hashEntries);
    EXPECT_EQ(19u, archive.header.blockEntries);  // 17 files, list file, attributes
    EXPECT_EQ(44u, archive.header.headerSize);

    const uint32_t x = kBlockExists;
    struct Case {
        const char* name;
        uint32_t flags;
        const Bytes* data;
    } cases[] = {
        {"data\\plain.txt", x, &compressible},
        {"data\\plainenc.txt", x | kBlockEncrypted, &compressible},
        {"data\\zlib.txt", x | kBlockMultiCodec, &compressible},
        {"data\\multi.txt", x | kBlockMultiCodec, &compressible},
        {"data\\hex.txt", x | kBlockMultiCodec, &compressible},
        {"data\\imploded.txt", x | kBlockImploded, &compressible},
        {"data\\enc.txt", x | kBlockMultiCodec | kBlockEncrypted, &compressible},
        {"data\\pos.txt", x | kBlockMultiCodec | kBlockEncrypted | kBlockPositionKeyed, &compressible},
        {"data\\unit.txt", x | kBlockMultiCodec | kBlockEncrypted | kBlockSingleUnit, &compressible},
        {"data\\unitraw.bin", x | kBlockMultiCodec | kBlockSingleUnit, &noise},
        {"data\\noise.bin", x | kBlockMultiCodec | kBlockEncrypted, &noise},
        {"data\\exact.bin", x | kBlockImploded, &exact},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.flags, archive.Flags(c.name)) << c.name;
        Bytes data;
        ASSERT_TRUE(archive.Read(c.name, &data)) << c.name;
        EXPECT_TRUE(data == *c.data) << c.name;
    }
    // Compressed sectors are shorter than the data; noise stays raw in every sector.
    EXPECT_LT(archive.blocks[archive.Find("data\\zlib.txt")].storedSize, compressible.size() / 4);
    uint32_t raw = 0;
    Bytes data;
    ASSERT_TRUE(archive.Read("data\\noise.bin", &data, 0, &raw));
    EXPECT_EQ(3u, raw);
    ASSERT_TRUE(archive.Read("data\\unitraw.bin", &data, 0, &raw));
    EXPECT_EQ(noise.size(), archive.blocks[archive.Find("data\\unitraw.bin")].storedSize);
    ASSERT_TRUE(archive.Read("data\\zlib.txt", &data, 0, &raw));
    EXPECT_EQ(0u, raw);

    // An empty compressed file is a table of one value.
    EXPECT_EQ(4u, archive.blocks[archive.Find("data\\empty.txt")].storedSize);
    ASSERT_TRUE(archive.Read("data\\empty.txt", &data));
    EXPECT_TRUE(data.empty());

    // Two locales of one name; the '/' spelling keys the file with the whole name, so the
    // '\' spelling finds the entry but deciphers garbage.
    ASSERT_TRUE(archive.Read("abc.txt", &data, 1031));
    EXPECT_EQ(Text("abc"), data);
    ASSERT_TRUE(archive.Read("ABC.TXT", &data, 0));
    EXPECT_EQ(Text("neutral abc"), data);
    ASSERT_TRUE(archive.Read("data/slash.txt", &data));
    EXPECT_EQ(Text("keyed by the whole name"), data);
    EXPECT_FALSE(archive.Read("data\\slash.txt", &data) && data == Text("keyed by the whole name"));

    const BlockEntry& gone = archive.blocks[archive.Find("gone.txt")];
    EXPECT_EQ(kBlockExists | kBlockDeletionMarker, gone.flags);
    EXPECT_EQ(0u, gone.dataOffset);

    ASSERT_TRUE(archive.Read(kListfileName, &data));
    std::string list(data.begin(), data.end());
    EXPECT_EQ(0u, list.find("data\\plain.txt\r\ndata\\plainenc.txt\r\n"));
    EXPECT_EQ(std::string::npos, list.find("gone.txt"));

    // "(attributes)": the last block, CRC and MD5 arrays over every block.
    int64_t attrIndex = archive.Find(kAttributesName);
    ASSERT_EQ(18, attrIndex);
    ASSERT_TRUE(archive.Read(kAttributesName, &data));
    uint32_t flags = 0;
    AttributesLayout layout{};
    ASSERT_TRUE(ParseAttributes(data.data(), static_cast<uint32_t>(data.size()), 19, &flags, &layout));
    EXPECT_EQ(kAttributeCrc32 | kAttributeMd5, flags);
    int64_t textIndex = archive.Find("data\\zlib.txt");
    EXPECT_EQ(crc32(0, compressible.data(), static_cast<uInt>(compressible.size())),
              LoadLE32(data.data() + layout.crcOffset + 4 * textIndex));
    const uint8_t md5Abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(0,
              std::memcmp(md5Abc, data.data() + layout.md5Offset + 16 * archive.Find("abc.txt", 1031), 16));
}

TEST_F(TvxBuild, SameInputsGiveSameBytes) {
    WriteAll(folder_ / "tree" / "a.txt", Compressible(10000));
    WriteAll(folder_ / "tree" / "sub" / "b.bin", Random(5000, 3));
    const std::vector<std::string> options = {"--attributes", "crc,time,md5",     "--listfile", "--codec",
                                              "zlib+huffman", "--position-keyed", Path("tree")};
    std::vector<std::string> first = {"-o", Path("one.tvx")}, second = {"-o", Path("two.tvx")};
    first.insert(first.end(), options.begin(), options.end());
    second.insert(second.end(), options.begin(), options.end());
    ASSERT_EQ(0, Build(first)) << err_;
    ASSERT_EQ(0, Build(second)) << err_;
    Bytes one = ReadAll(Path("one.tvx"));
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(one == ReadAll(Path("two.tvx")));

    // A folder is archived sorted, named relative to it.
    Archive archive;
    ASSERT_TRUE(archive.Load(Path("one.tvx")));
    Bytes data;
    ASSERT_TRUE(archive.Read("a.txt", &data));
    EXPECT_TRUE(data == Compressible(10000));
    ASSERT_TRUE(archive.Read("sub\\b.bin", &data));
    EXPECT_TRUE(data == Random(5000, 3));
    EXPECT_EQ(0u, archive.blocks[archive.Find("a.txt")].dataOffset - 44);
}

TEST_F(TvxBuild, CommandLineOptionsShapeTheArchive) {
    WriteAll(folder_ / "f.bin", Compressible(70000));
    ASSERT_EQ(0, Build({"-o", Path("a.tvx"), "--sector-shift", "0", "--hash-entries", "4", "--imploded",
                        "--encrypt", "--single-unit", Path("f.bin") + "=x\\f.bin"}))
        << err_;
    Archive archive;
    ASSERT_TRUE(archive.Load(Path("a.tvx")));
    EXPECT_EQ(512u, SectorSize(archive.header));
    EXPECT_EQ(4u, archive.header.hashEntries);
    EXPECT_EQ(kBlockExists | kBlockImploded | kBlockEncrypted | kBlockSingleUnit, archive.Flags("x\\f.bin"));
    Bytes data;
    ASSERT_TRUE(archive.Read("x\\f.bin", &data));
    EXPECT_TRUE(data == Compressible(70000));

    // 512-byte sectors, multi-codec: 137 sectors of which the last holds 368 bytes.
    ASSERT_EQ(0, Build({"-o", Path("b.tvx"), "--sector-shift", "0", "--codec", "bzip2", Path("f.bin")}))
        << err_;
    ASSERT_TRUE(archive.Load(Path("b.tvx")));
    ASSERT_TRUE(archive.Read(Path("f.bin").substr(Path("f.bin").rfind('/') + 1), &data));
    EXPECT_TRUE(data == Compressible(70000));
}

TEST_F(TvxBuild, RefusesWhatItCannotWrite) {
    WriteAll(folder_ / "f.txt", Text("hello"));
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--hash-entries", "3", Path("f.txt")}, 1},
        {{"--hash-entries", "1", Path("f.txt"), Path("f.txt") + "=g.txt"}, 1},  // two names, one slot
        {{Path("f.txt"), Path("f.txt") + "=F.TXT"}, 1},                         // one name twice
        {{"--sector-shift", "16", Path("f.txt")}, 2},
        {{"--codec", "0x04", Path("f.txt")}, 2},
        {{"--codec", "zlib+lzma", Path("f.txt")}, 2},
        {{"--attributes", "crc,size", Path("f.txt")}, 2},
        {{"--codec", "zlib", "--imploded", Path("f.txt")}, 1},
        {{Path("missing.txt")}, 1},
        {{}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", Path("out.tvx")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = Build(args);
        EXPECT_EQ(c.status, status) << c.args.size() << " " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_NE(0, status);
        EXPECT_FALSE(err_.empty());
        EXPECT_FALSE(fs::exists(Path("out.tvx")));
    }
    const char* manifests[] = {
        "[1, 2]",
        R"({"files": [{"name": "a", "text": "x", "position_keyed": true}]})",
        R"({"files": [{"name": "a", "text": "x", "colour": "red"}]})",
        R"({"files": [{"name": "a", "text": "x", "locale": 70000}]})",
        R"({"files": [{"name": "a"}]})",
        R"({"files": [{"text": "x"}]})",
        R"({"files": [{"name": "a", "text": "x", "source": "f.txt"}]})",
        R"({"files": [{"name": "a", "text": "x", "codec": "zip"}]})",
        R"({"attributes": ["crc", 1], "files": []})",
        R"({"files": [)",
        R"({"files": [{"name": "a", "source": "."}]})",  // a folder as a file's source
    };
    for (const char* text : manifests) {
        std::ofstream(Path("m.json")) << text;
        EXPECT_EQ(1, Build({"-o", Path("out.tvx"), "--manifest", Path("m.json")})) << text;
        EXPECT_FALSE(err_.empty()) << text;
        EXPECT_FALSE(fs::exists(Path("out.tvx"))) << text;
    }
    EXPECT_NE(std::string::npos, err_.find("is a folder, not a file")) << err_;
}

// Sources are read while the archive is written: plain data in chunks of whole sectors,
// a single unit enciphered as one run across them, and sectors larger than a chunk.
TEST_F(TvxBuild, LargeSourcesReadInPiecesReadBack) {
    const Bytes big = Random((5u << 19) + 3, 9);  // 2.5 MiB and 3 bytes
    WriteAll(folder_ / "big.bin", big);
    const std::vector<std::vector<std::string>> cases = {
        {"--encrypt", "--single-unit"},
        {"--position-keyed"},
        {"--encrypt", "--sector-shift", "13"},  // 4 MiB sectors
        {"--codec", "zlib", "--single-unit", "--encrypt"},
        {"--codec", "huffman", "--position-keyed", "--sector-shift", "12"},
    };
    for (const std::vector<std::string>& options : cases) {
        std::string trace;
        for (const std::string& option : options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = {"-o", Path("big.tvx"), "--attributes", "crc,md5"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Path("big.bin") + "=big.bin");
        ASSERT_EQ(0, Build(args)) << err_;
        Archive archive;
        ASSERT_TRUE(archive.Load(Path("big.tvx")));
        Bytes data;
        ASSERT_TRUE(archive.Read("big.bin", &data));
        EXPECT_TRUE(data == big);
        // The checksums taken on the way cover the whole file.
        Bytes attributes;
        ASSERT_TRUE(archive.Read(kAttributesName, &attributes));
        ASSERT_GE(attributes.size(), kAttributesHeaderSize + 4u);
        EXPECT_EQ(crc32(0, big.data(), static_cast<uInt>(big.size())),
                  LoadLE32(attributes.data() + kAttributesHeaderSize + 4 * archive.Find("big.bin")));
    }
}

// A build holds a sector and the tables, not its files: 64 MiB of sources take hardly more
// memory than one small file (measured against that, so that a sanitizer's own memory does
// not count).
TEST_F(TvxBuild, ManyFilesBuildInBoundedMemory) {
    const Bytes data = Compressible(1u << 20);
    WriteAll(folder_ / "small" / "f0", Text("one small file"));
    for (int i = 0; i < 64; ++i)
        WriteAll(folder_ / "tree" / ("f" + std::to_string(i)), data);
    long smallKib = 0, peakKib = 0;
    const std::vector<std::string> options = {"--codec", "zlib", "--attributes", "crc,md5"};
    std::vector<std::string> small = {"build", "-o", Path("small.tvx"), Path("small")};
    std::vector<std::string> large = {"build", "-o", Path("big.tvx"), Path("tree")};
    small.insert(small.end(), options.begin(), options.end());
    large.insert(large.end(), options.begin(), options.end());
    ASSERT_EQ(0, tvx_peak_memory::Run(small, Path("err.txt"), &smallKib));
    ASSERT_EQ(0, tvx_peak_memory::Run(large, Path("err.txt"), &peakKib));
    EXPECT_LT(peakKib - smallKib, 16 * 1024) << smallKib << " KiB for one small file";
    Archive archive;
    ASSERT_TRUE(archive.Load(Path("big.tvx")));
    Bytes read;
    ASSERT_TRUE(archive.Read("f63", &read));
    EXPECT_TRUE(read == data);
}

// Extract streams a stored file through one buffer: a file of 48 MiB takes hardly more
// memory than a small one, and comes out whole.
TEST_F(TvxBuild, ExtractsAFileOfAnySizeInBoundedMemory) {
    const Bytes data = Compressible(48u << 20);
    WriteAll(folder_ / "big.bin", data);
    WriteAll(folder_ / "small.bin", Text("one small file"));
    ASSERT_EQ(0, Build({"-o", Path("files.tvx"), "--codec", "zlib", Path("big.bin") + "=big.bin",
                        Path("small.bin") + "=small.bin"}))
        << err_;
    long smallKib = 0, peakKib = 0;
    ASSERT_EQ(0, tvx_peak_memory::Run({"extract", Path("files.tvx"), "small.bin", "-C", Path("out")},
                                      Path("err.txt"), &smallKib));
    ASSERT_EQ(0, tvx_peak_memory::Run({"extract", Path("files.tvx"), "big.bin", "-C", Path("out")},
                                      Path("err.txt"), &peakKib));
    EXPECT_LT(peakKib - smallKib, 16 * 1024) << smallKib << " KiB for one small file";
    EXPECT_TRUE(ReadAll(folder_ / "out" / "big.bin") == data);
}

}  // namespace
