// The dispatcher on 64 MiB of mixed data in 4096-byte sectors (text, records, mostly-zero
// data and 16-bit audio) coded by VComp::Compress, against zlib's inflate of the same streams
// called directly with zlib's own allocation, in the same run: VComp::Decompress into a
// separate buffer (goal: at most 0.7 times zlib's time) and in place, as the archive reader
// decodes a sector where it was read, through the work buffer. On a loaded machine a 5% goal
// needs many passes taken in turns: fifteen each, the benchmarks' repetitions interleaved in
// random order so that a burst of load falls on both sides alike; prints the ratios of the
// medians at the end. The library's own codecs have their benchmark in codec_bench.cpp.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "vexil/comp/vcomp.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSector = 4096;
constexpr uint32_t kSectors = 64u * 1024 * 1024 / kSector;

enum class Kind { kText, kRecords, kSparse, kAudio };

void FillText(uint8_t* sector, std::mt19937& random) {
    static const char* const kWords[] = {"the",  "stone", "gate",   "of",    "castle", "keeps",   "a",
                                         "map",  "and",   "silver", "river", "north",  "under",   "hall",
                                         "road", "to",    "ward",   "old",   "ember",  "lantern", "moor"};
    uint32_t pos = 0;
    while (pos < kSector) {
        const char* word = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        while (*word != 0 && pos < kSector)
            sector[pos++] = static_cast<uint8_t>(*word++);
        if (pos < kSector) sector[pos++] = random() % 9 == 0 ? '\n' : ' ';
    }
}

void FillRecords(uint8_t* sector, std::mt19937& random, uint32_t index) {
    for (uint32_t pos = 0; pos < kSector; pos += 16) {
        const uint32_t fields[4] = {index * 256 + pos / 16, static_cast<uint32_t>(random() % 16),
                                    0x00010000u * (pos % 3), static_cast<uint32_t>(random() % 1000)};
        for (uint32_t f = 0; f < 4; ++f)
            for (uint32_t b = 0; b < 4; ++b)
                sector[pos + f * 4 + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
    }
}

void FillSparse(uint8_t* sector, std::mt19937& random) {
    for (uint32_t pos = 0; pos < kSector; ++pos)
        sector[pos] = 0;
    for (uint32_t pos = static_cast<uint32_t>(random() % 200); pos + 40 < kSector;
         pos += 150 + static_cast<uint32_t>(random() % 300))
        for (uint32_t i = 0; i < 40; ++i)
            sector[pos + i] = static_cast<uint8_t>(random());
}

void FillAudio(uint8_t* sector, std::mt19937& random, uint32_t index) {
    for (uint32_t n = 0; n < kSector / 2; ++n) {
        const double t = (index * (kSector / 2) + n) / 22050.0;
        const double value = 9000.0 * std::sin(6.2831853 * 440.0 * t) +
                             3000.0 * std::sin(6.2831853 * 1250.0 * t) + double(random() % 200) - 100.0;
        const int16_t sample = static_cast<int16_t>(value);
        sector[2 * n] = static_cast<uint8_t>(sample & 0xFF);
        sector[2 * n + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
}

struct Corpus {
    Bytes data;               // kSectors sectors
    std::vector<Bytes> zlib;  // zlib blocks of every sector, with the mask byte
};

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        c.data.resize(uint64_t{kSectors} * kSector);
        std::mt19937 random(0x5EED);
        for (uint32_t i = 0; i < kSectors; ++i) {
            uint8_t* sector = c.data.data() + uint64_t{i} * kSector;
            const uint32_t pick = static_cast<uint32_t>(random() % 20);
            const Kind kind = pick < 8    ? Kind::kText
                              : pick < 14 ? Kind::kRecords
                              : pick < 17 ? Kind::kSparse
                                          : Kind::kAudio;
            switch (kind) {
                case Kind::kText:
                    FillText(sector, random);
                    break;
                case Kind::kRecords:
                    FillRecords(sector, random, i);
                    break;
                case Kind::kSparse:
                    FillSparse(sector, random);
                    break;
                case Kind::kAudio:
                    FillAudio(sector, random, i);
                    break;
            }
            Bytes block(kSector);
            uint32_t size = kSector;
            VComp::Compress(block.data(), &size, sector, kSector, VComp::kMaskZlib);
            block.resize(size);
            c.zlib.push_back(std::move(block));
        }
        return c;
    }();
    return corpus;
}

bool Stored(const Bytes& block) {
    return block.size() == kSector;
}

void VCompZlib(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Bytes out(kSector);
    for (auto _ : state) {
        for (const Bytes& block : corpus.zlib) {
            uint32_t size = kSector;
            if (!VComp::Decompress(out.data(), &size, block.data(), static_cast<uint32_t>(block.size())))
                state.SkipWithError("VComp::Decompress failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kSectors} * kSector);
}

// The reference: the same streams through zlib's own calls and allocation; a stored sector
// is copied, as the dispatcher does.
void ZlibInflate(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Bytes out(kSector);
    for (auto _ : state) {
        for (const Bytes& block : corpus.zlib) {
            if (Stored(block)) {
                memcpy(out.data(), block.data(), kSector);
                continue;
            }
            z_stream stream{};
            stream.next_in = const_cast<Bytef*>(block.data() + 1);
            stream.avail_in = static_cast<uInt>(block.size() - 1);
            stream.next_out = out.data();
            stream.avail_out = kSector;
            if (inflateInit(&stream) != Z_OK || inflate(&stream, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
            inflateEnd(&stream);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kSectors} * kSector);
}

// The archive reader's way: the stored bytes stand in the sector's own buffer, which the
// block is decoded into. The copy that puts them there is timed too.
void VCompZlibInPlace(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Bytes buffer(kSector);
    for (auto _ : state) {
        for (const Bytes& block : corpus.zlib) {
            memcpy(buffer.data(), block.data(), block.size());
            uint32_t size = kSector;
            if (!VComp::Decompress(buffer.data(), &size, buffer.data(), static_cast<uint32_t>(block.size())))
                state.SkipWithError("VComp::Decompress failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kSectors} * kSector);
}

}  // namespace

int main(int argc, char** argv) {
    // Fifteen passes over the 64 MiB each, interleaved unless the command line says otherwise.
    for (auto* benchmark : {benchmark::RegisterBenchmark("zlib/inflate", ZlibInflate),
                            benchmark::RegisterBenchmark("VComp/zlib", VCompZlib),
                            benchmark::RegisterBenchmark("VComp/zlib in place", VCompZlibInPlace)})
        benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->DisplayAggregatesOnly(true);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return RunBenchmarks(count, args.data(), [](const RatioReporter& reporter) {
        reporter.PrintRatio("VComp::Decompress / zlib inflate", "VComp/zlib", "zlib/inflate",
                            "  (goal: at most 0.7)");
        reporter.PrintRatio("VComp::Decompress in place / zlib inflate", "VComp/zlib in place",
                            "zlib/inflate");
    });
}
