// tvx build on several threads: the same bytes as on one, whatever the count and for every
// kind of stored file; a failure met while units are still being coded is the one that a
// build on one thread meets, with the same bytes before it; the tool's defaults (large
// sectors, a fast zlib level) and --best.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tools/tvx/writer.h"
#include "tvx_run.h"
#include "vexil/archive/format.h"
#include "vexil/archive/vfile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_shell::ReadAll;
using test_shell::WriteAll;

// Text of a small vocabulary with skewed word frequencies: compressible, and coded smaller
// by a stronger level.
Bytes Text(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::geometric_distribution<int> pick(0.05);
    Bytes data;
    while (data.size() < size) {
        const int word = std::min(pick(random), 199);
        for (int i = 0; i < 2 + word % 7; ++i)
            data.push_back(static_cast<uint8_t>('a' + (word * 7 + i * 3) % 26));
        data.push_back(random() % 9 == 0 ? '\n' : ' ');
    }
    data.resize(size);
    return data;
}

Bytes Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

class TvxBuildThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_threads_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Build(std::vector<std::string> args) {
        args.insert(args.begin(), "build");
        return tvx_run::Run(folder_, args, &out_, &err_);
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    // The stored file through the library's reader, as the runner reads it.
    static bool Load(const std::string& archivePath, const std::string& name, Bytes* data) {
        VFile::HVARCHIVE archive = nullptr;
        if (VFile::OpenArchive(archivePath.c_str(), 0, VFile::kOpenNoLooseFiles, &archive) == 0) return false;
        void* buffer = nullptr;
        uint32_t size = 0;
        const bool loaded = VFile::LoadFile(archive, name.c_str(), &buffer, &size, 0, 0, nullptr) != 0;
        if (loaded) {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            data->assign(bytes, bytes + size);
            VFile::UnloadFile(buffer);
        }
        VFile::CloseArchive(archive);
        return loaded;
    }

    fs::path folder_;
    std::string out_, err_;
};

// Every layout and cipher in one archive of small sectors, so that many units of different
// coded sizes are in flight at once: a unit written out of its turn would move every offset
// after it, and position-keyed files would be keyed with the wrong offset.
TEST_F(TvxBuildThreads, AnyThreadCountGivesTheBytesOfOne) {
    struct Stored {
        std::string name;  // stored and source name
        Bytes data;
        std::string options;  // manifest keys of the file
    };
    std::vector<Stored> stored;
    const char* kinds[] = {
        R"("codec": "zlib")",
        R"("codec": "bzip2")",
        R"("codec": "huffman+zlib", "encrypt": true)",
        R"("codec": "zlib", "position_keyed": true, "encrypt": true)",
        R"("imploded": true)",
        R"("codec": "zlib", "single_unit": true, "position_keyed": true, "encrypt": true)",
        R"("codec": "none", "encrypt": true)",
        R"("codec": "none", "single_unit": true, "position_keyed": true, "encrypt": true)",
    };
    const size_t sizes[] = {0, 1, 511, 512, 513, 3000, 20000, 70001};
    uint32_t seed = 1;
    for (const char* kind : kinds) {
        for (size_t size : sizes) {
            ++seed;
            Stored file{"f" + std::to_string(seed) + ".bin",
                        seed % 3 == 0 ? Noise(size, seed) : Text(size, seed), kind};
            WriteAll(folder_ / "in" / file.name, file.data);
            stored.push_back(file);
        }
    }
    std::string manifest =
        R"({"sector_shift": 0, "attributes": "crc,time,md5", "listfile": true, "reserve_signature": true,
            "files": [)";
    for (const Stored& file : stored)
        manifest +=
            R"({"name": ")" + file.name + R"(", "source": "in/)" + file.name + R"(", )" + file.options + "},";
    manifest += R"({"name": "gone.txt", "delete": true}]})";
    std::ofstream(Path("m.json")) << manifest;

    ASSERT_EQ(0, Build({"-o", Path("one.tvx"), "--threads", "1", "--manifest", Path("m.json")})) << err_;
    const Bytes one = ReadAll(Path("one.tvx"));
    ASSERT_FALSE(one.empty());
    for (const char* threads : {"2", "7", "32", ""}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        std::vector<std::string> args = {"-o", Path("many.tvx"), "--manifest", Path("m.json")};
        if (*threads != 0) args.insert(args.end(), {"--threads", threads});
        ASSERT_EQ(0, Build(args)) << err_;
        EXPECT_TRUE(ReadAll(Path("many.tvx")) == one);
    }
    for (const Stored& file : stored) {
        Bytes data;
        ASSERT_TRUE(Load(Path("many.tvx"), file.name, &data)) << file.name;
        EXPECT_TRUE(data == file.data) << file.name;
    }
}

// The writer with units in flight: a source that cannot be opened, or a sink that fails,
// ends the build with the error that one thread meets, after the same bytes.
TEST_F(TvxBuildThreads, AFailureEndsTheBuildAsOnOneThread) {
    std::vector<Tvx::FileEntry> files;
    for (int i = 0; i < 40; ++i) {
        Tvx::FileEntry entry;
        entry.storedName = "f" + std::to_string(i);
        entry.data = i % 4 == 0 ? Noise(3000 + 97 * i, i) : Text(5000 + 131 * i, i);
        entry.codecMask = i % 2 == 0 ? 0x02 : 0x10;
        entry.encrypt = i % 3 == 0;
        entry.positionKeyed = entry.encrypt;
        files.push_back(entry);
    }
    Tvx::FileEntry missing;
    missing.storedName = "missing";
    missing.source = Path("not-there");
    missing.sourceSize = 100;
    missing.codecMask = 0x02;
    std::vector<Tvx::FileEntry> withMissing = files;
    withMissing.insert(withMissing.begin() + 30, missing);

    struct Result {
        bool ok;
        std::string error;
        Bytes bytes;
    };
    // failAt: the sink refuses a write that reaches past this offset.
    auto build = [](const std::vector<Tvx::FileEntry>& entries, uint32_t threads, uint64_t failAt) {
        Tvx::ArchiveOptions options;
        options.sectorShift = 1;
        options.attributes = Tvx::kAttrCrc;
        options.threads = threads;
        Result result{false, "", {}};
        const Tvx::ArchiveSink sink = [&](uint64_t offset, const uint8_t* data, size_t size,
                                          std::string* error) {
            if (offset + size > failAt) {
                *error = "refused at " + std::to_string(offset);
                return false;
            }
            if (offset + size > result.bytes.size()) result.bytes.resize(static_cast<size_t>(offset + size));
            std::copy(data, data + size, result.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        };
        result.ok = Tvx::WriteArchive(options, entries, sink, &result.error);
        return result;
    };

    const Result whole = build(files, 1, UINT64_MAX);
    ASSERT_TRUE(whole.ok) << whole.error;
    struct Case {
        const char* what;
        const std::vector<Tvx::FileEntry>* entries;
        uint64_t failAt;
        std::string error;
    } cases[] = {
        {"a source that cannot be opened", &withMissing, UINT64_MAX, Path("not-there") + ": cannot open"},
        {"a sink that fails", &files, whole.bytes.size() / 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result single = build(*c.entries, 1, c.failAt);
        EXPECT_FALSE(single.ok);
        if (!c.error.empty()) {
            EXPECT_EQ(c.error, single.error);
        }
        EXPECT_FALSE(single.bytes.empty());
        for (uint32_t threads : {2u, 8u}) {
            const Result many = build(*c.entries, threads, c.failAt);
            EXPECT_FALSE(many.ok) << threads;
            EXPECT_EQ(single.error, many.error) << threads;
            EXPECT_TRUE(single.bytes == many.bytes) << threads;
        }
    }
    Tvx::ArchiveOptions badLevel;
    badLevel.zlibLevel = 10;
    std::string error;
    EXPECT_FALSE(Tvx::WriteArchive(
        badLevel, files, [](uint64_t, const uint8_t*, size_t, std::string*) { return true; }, &error));
    EXPECT_NE(std::string::npos, error.find("zlib level")) << error;
}

// Without options tvx codes sectors of 256 KiB at a fast level; --best codes them smaller,
// and both read back.
TEST_F(TvxBuildThreads, DefaultsAndTheStrongestLevel) {
    const Bytes text = Text(700000, 5);
    WriteAll(folder_ / "text.txt", text);
    ASSERT_EQ(0, Build({"-o", Path("default.tvx"), "--codec", "zlib", Path("text.txt") + "=text.txt"}))
        << err_;
    ASSERT_EQ(0, Build({"-o", Path("best.tvx"), "--codec", "zlib", "--best", Path("text.txt") + "=text.txt"}))
        << err_;
    const Bytes fast = ReadAll(Path("default.tvx")), best = ReadAll(Path("best.tvx"));
    ASSERT_GE(fast.size(), VFile::kHeaderReadSize);
    VFile::ArchiveHeader header{};
    VFile::ParseHeader(fast.data(), &header);
    EXPECT_EQ(Tvx::kBuildSectorShift, header.sectorShift);
    EXPECT_LT(best.size(), fast.size());
    for (const char* name : {"default.tvx", "best.tvx"}) {
        Bytes data;
        ASSERT_TRUE(Load(Path(name), "text.txt", &data)) << name;
        EXPECT_TRUE(data == text) << name;
    }
    for (const char* threads : {"0", "-1", "many"}) {
        EXPECT_EQ(2, Build({"-o", Path("x.tvx"), "--threads", threads, Path("text.txt")})) << threads;
        EXPECT_FALSE(fs::exists(Path("x.tvx"))) << threads;
    }
}

}  // namespace
