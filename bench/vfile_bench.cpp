// LoadFile of a 64 MiB stored file: plain against reading the same bytes from the same
// archive file with the system's read calls (from the entry's data offset, the file's pages as
// warm for both), zlib-compressed in 4 KiB sectors against inflating the same sectors with zlib
// from memory, and enciphered plain against plain. Every variant writes into a fresh block
// of the memory manager, as LoadFile does, so first-touch costs weigh alike.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/vfile.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/vmem.h"
#include "vexil/os/file.h"

namespace {

// Runs of repeated bytes among random ones, so that zlib has something to win.
std::vector<uint8_t> MixedData(uint32_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 2654435761u + 1;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>((i / 7) % 5 == 0 ? 'a' : (x >> 24) % 16 + 'A');
    }
    return data;
}

constexpr uint32_t kSize = 64u << 20;
constexpr uint32_t kSector = 4096;

struct Fixture {
    std::string folder;
    std::string path;
    uint64_t plainOffset = 0;  // of the plain file's bytes in the archive file
    VFile::HVARCHIVE archive = nullptr;
    std::vector<std::vector<uint8_t>> sectors;  // zlib streams of the compressed file's sectors

    Fixture() {
        folder = (std::filesystem::temp_directory_path() / "vfile_bench").string();
        std::filesystem::create_directories(folder);
        std::vector<uint8_t> data = MixedData(kSize);
        Tvx::FileEntry plain;
        plain.storedName = "plain.bin";
        plain.data = data;
        Tvx::FileEntry packed = plain;
        packed.storedName = "zlib.bin";
        packed.codecMask = VComp::kMaskZlib;
        Tvx::FileEntry secret = plain;
        secret.storedName = "secret.bin";
        secret.encrypt = true;
        Tvx::ArchiveOptions options;
        options.sectorShift = 3;
        options.hashEntries = 16;
        std::vector<uint8_t> bytes;
        std::string error;
        if (!Tvx::BuildArchive(options, {plain, packed, secret}, &bytes, &error)) {
            std::fprintf(stderr, "vfile_bench: the writer failed: %s\n", error.c_str());
            std::exit(1);
        }
        path = folder + "/bench.tvx";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        VFile::OpenArchive(path.c_str(), 0, VFile::kOpenNoLooseFiles, &archive);
        // A plain entry is stored whole and contiguous: the reference reads it from there, and
        // must get exactly the bytes that LoadFile returns.
        uint32_t storedSize = 0, flags = 0;
        std::vector<uint8_t> stored(kSize);
        if (!VFile::GetStoredEntry(archive, "plain.bin", 0, 0, &plainOffset, &storedSize, &flags) ||
            storedSize != kSize || !ReadPlain(stored.data()) || stored != data) {
            std::fprintf(stderr, "vfile_bench: the system reads do not give the plain file's bytes\n");
            std::exit(1);
        }
        for (uint32_t at = 0; at < kSize; at += kSector) {
            uLongf length = compressBound(kSector);
            std::vector<uint8_t> stream(length);
            compress2(stream.data(), &length, data.data() + at, kSector, 9);
            stream.resize(length);
            sectors.push_back(std::move(stream));
        }
    }
    // Reads the plain file's bytes from the archive file with the system's calls; false when
    // they do not all come.
    bool ReadPlain(uint8_t* buffer) const {
        VOs::FileHandle file =
            VOs::FileOpen(path.c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting);
        if (file == nullptr) return false;
        uint32_t total = 0;
        if (VOs::FileSeek(file, static_cast<int64_t>(plainOffset), VOs::kSeekBegin, nullptr)) {
            for (uint32_t done = 1; total < kSize && done != 0; total += done) {
                if (!VOs::FileRead(file, buffer + total, kSize - total, &done)) break;
            }
        }
        VOs::FileClose(file);
        return total == kSize;
    }
    ~Fixture() {
        VFile::CloseArchive(archive);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void Load(benchmark::State& state, const char* name) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (!VFile::LoadFile(fixture.archive, name, &buffer, &size, 0, 0, nullptr) || size != kSize) {
            state.SkipWithError("LoadFile failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        VFile::UnloadFile(buffer);
    }
}

void LoadPlain(benchmark::State& state) {
    Load(state, "plain.bin");
}
void LoadZlib(benchmark::State& state) {
    Load(state, "zlib.bin");
}
void LoadEncrypted(benchmark::State& state) {
    Load(state, "secret.bin");
}

void SystemRead(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(VMem::Alloc(kSize, "bench", __LINE__));
        const bool read = fixture.ReadPlain(buffer);
        benchmark::DoNotOptimize(buffer);
        VMem::Free(buffer, "bench", __LINE__);
        if (!read) {
            state.SkipWithError("the system reads failed");
            break;
        }
    }
}

void ZlibFromMemory(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(VMem::Alloc(kSize, "bench", __LINE__));
        for (size_t i = 0; i < fixture.sectors.size(); ++i) {
            uLongf length = kSector;
            uncompress(buffer + i * kSector, &length, fixture.sectors[i].data(),
                       static_cast<uLong>(fixture.sectors[i].size()));
        }
        benchmark::DoNotOptimize(buffer);
        VMem::Free(buffer, "bench", __LINE__);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A few passes over the 64 MiB each, also in a short run of the test script.
    for (auto* benchmark : {benchmark::RegisterBenchmark("LoadFile/plain", LoadPlain),
                            benchmark::RegisterBenchmark("system/read", SystemRead),
                            benchmark::RegisterBenchmark("LoadFile/zlib", LoadZlib),
                            benchmark::RegisterBenchmark("zlib/uncompress", ZlibFromMemory),
                            benchmark::RegisterBenchmark("LoadFile/encrypted", LoadEncrypted)})
        benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("LoadFile plain / system reads", "LoadFile/plain", "system/read",
                            "  (goal: at most 1.2)");
        reporter.PrintRatio("LoadFile zlib / zlib from memory", "LoadFile/zlib", "zlib/uncompress",
                            "  (goal: at most 1.15)");
        reporter.PrintRatio("LoadFile encrypted / LoadFile plain", "LoadFile/encrypted", "LoadFile/plain");
    });
}
