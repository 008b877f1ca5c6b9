// The strong check of a 64 MiB archive (reading it through its stack, the held-back digest
// and one 2048-bit exponentiation) against our SHA-1 of the same bytes in memory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/signature/sha1.h"
#include "vexil/archive/signature/signature.h"

namespace {

constexpr uint32_t kSize = 64u << 20;

struct Fixture {
    std::string folder;
    std::vector<uint8_t> bytes;
    VFile::HVARCHIVE archive = nullptr;

    Fixture() {
        folder = (std::filesystem::temp_directory_path() / "signature_bench").string();
        std::filesystem::create_directories(folder);
        Tvx::FileEntry file;
        file.storedName = "payload.bin";
        file.data.resize(kSize);
        // The fixed seed gives the same payload in every run. Each byte comes from the top of the
        // state, because the low bits of a generator modulo 2^32 repeat after short cycles.
        uint32_t x = 12345;
        for (uint8_t& byte : file.data) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 24);
        }
        Tvx::ArchiveOptions options;
        options.hashEntries = 4;
        std::string error;
        if (!Tvx::BuildArchive(options, {file}, &bytes, &error)) {
            std::fprintf(stderr, "signature_bench: the writer failed: %s\n", error.c_str());
            std::exit(1);
        }
        // A block that does not verify costs the check as much as one that does.
        std::vector<uint8_t> withBlock = bytes;
        // The block goes on the copy only, so bytes stays the bare archive that Sha1 hashes. It is
        // the four magic bytes and then a modulus-sized run of filler in place of a real
        // signature.
        withBlock.insert(withBlock.end(), VSignature::kBlockMagic, VSignature::kBlockMagic + 4);
        withBlock.resize(withBlock.size() + VSignature::kStrongModulusSize, 0x3C);
        std::string path = folder + "/bench.tvx";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before OpenArchive reads it by path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(withBlock.data()),
                   static_cast<std::streamsize>(withBlock.size()));
        VFile::OpenArchive(path.c_str(), 0, VFile::kOpenNoLooseFiles, &archive);
    }
    ~Fixture() {
        // The archive is closed before its folder goes, since some systems refuse to delete an
        // open file. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        VFile::CloseArchive(archive);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& Shared() {
    // Built on the first call and shared by both benchmarks. They call this before their timed
    // loops, so the building never counts.
    static Fixture fixture;
    return fixture;
}

void StrongCheck(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        uint32_t code = 0;
        VFile::CheckStrongSignature(fixture.archive, &code, nullptr, 0, nullptr, 0);
        // The filler block must end in this code. Any other result means the run did not take the
        // path to be timed, so it is reported as an error instead of a time.
        if (code != VFile::AUTH_NO_SIGNATURE) {
            state.SkipWithError("the check did not run");
            break;
        }
    }
}

void Sha1(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        uint8_t digest[VSha1::kDigestSize];
        VSha1::Digest(fixture.bytes.data(), fixture.bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (auto* benchmark : {benchmark::RegisterBenchmark("CheckStrongSignature", StrongCheck),
                            benchmark::RegisterBenchmark("VSha1", Sha1)})
        benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        // The last two names must stay the same as those registered above.
        reporter.PrintRatio("CheckStrongSignature 64 MiB / SHA-1", "CheckStrongSignature", "VSha1",
                            "  (goal: at most 1.2)");
    });
}
