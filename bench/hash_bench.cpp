// SHA-1 of 64 MiB: the library's own against OpenSSL's, and the library's MD5 against
// OpenSSL's. Five passes each; prints the throughput ratios of the medians.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/signature/sha1.h"

namespace {

// Must stay a multiple of 4: Data() fills the buffer four bytes at a time without checking the end
// inside a group.
constexpr size_t kSize = size_t{64} << 20;

// Built on the first call and then shared, so every benchmark here hashes the same bytes; the
// fixed seed repeats them from run to run.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kSize);
        std::mt19937 engine(64);
        for (size_t i = 0; i < kSize; i += 4) {
            const uint32_t word = static_cast<uint32_t>(engine());
            // Low byte first, whatever the machine's byte order: 0x11223344 is stored as 44 33 22
            // 11.
            for (size_t k = 0; k < 4; ++k)
                bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
        }
        return bytes;
    }();
    return data;
}

void OurSha1(benchmark::State& state) {
    const auto& data = Data();
    uint8_t digest[VSha1::kDigestSize];
    for (auto _ : state) {
        VSha1::Digest(data.data(), data.size(), digest);
        // Keeps the compiler from dropping a digest that nothing else reads.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void OurMd5(benchmark::State& state) {
    const auto& data = Data();
    uint8_t digest[VMd5::kDigestSize];
    for (auto _ : state) {
        VMd5::Digest(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The digest type comes from the caller, so the buffer has OpenSSL's largest digest size and fits
// SHA-1's 20 bytes as well as MD5's 16.
void OpenSsl(benchmark::State& state, const EVP_MD* type) {
    const auto& data = Data();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &size, type, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

int main(int argc, char** argv) {
    // Fills the buffer before any benchmark starts, so the first one to run does not do it.
    Data();
    // The names are also the keys given to PrintRatio below, so change both together.
    for (auto* benchmark :
         {benchmark::RegisterBenchmark("OpenSSL/SHA-1", [](benchmark::State& s) { OpenSsl(s, EVP_sha1()); }),
          benchmark::RegisterBenchmark("VSha1", OurSha1),
          benchmark::RegisterBenchmark("OpenSSL/MD5", [](benchmark::State& s) { OpenSsl(s, EVP_md5()); }),
          benchmark::RegisterBenchmark("VMd5", OurMd5)})
        benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
    // With medians of 40 ms for OpenSSL and 50 ms for VSha1, the ratio is 40 / 50 = 0.8, just at
    // the goal; higher is better.
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        // Time of the reference over our time: our throughput as a share of OpenSSL's.
        reporter.PrintRatio("SHA-1 throughput: VSha1 / OpenSSL", "OpenSSL/SHA-1", "VSha1",
                            "  (goal: at least 0.8)");
        reporter.PrintRatio("MD5 throughput: VMd5 / OpenSSL", "OpenSSL/MD5", "VMd5");
    });
}
