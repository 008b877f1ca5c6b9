// The library's own codecs in 4096-byte sectors: the Huffman decoder with fixed types and
// with the adaptive type against zlib's inflate of the same sectors, and the throughput of
// the ADPCM and sparse decoders. Prints the speed ratios and the coded sizes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "vexil/comp/adpcm.h"
#include "vexil/comp/huffman.h"
#include "vexil/comp/sparse.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every source yields sectors of exactly this many bytes, and Run rejects a decoded sector of any
// other size, so a new source must keep to it too.
constexpr uint32_t kSector = 4096;
constexpr uint32_t kSectors = 1024;  // 4 MiB of each source

// One source after coding. Each sector is coded on its own, so that it can be decoded without its
// neighbours. The two totals give the coded / plain ratio, and plainBytes also gives the
// throughput in Run.
struct Coded {
    std::vector<Bytes> sectors;
    uint64_t codedBytes = 0;
    uint64_t plainBytes = 0;
};

// Sources. Text: words of English-like lengths with line ends; binary: bytes skewed to
// small values and 0xFF like code and tables; mostly zero: sparse tables; sound: tones.
Bytes TextSector(std::mt19937& engine) {
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    static const char* const kWords[] = {"the",    "of",    "and",  "to",     "in",    "gate",    "river",
                                         "north",  "stone", "is",   "that",   "for",   "archive", "with",
                                         "sector", "on",    "file", "reader", "games", "patch",   "Grim"};
    Bytes text;
    // Whole words are added until the sector is full, so the text can run past the end; the resize
    // below cuts it to size, perhaps in the middle of a word.
    while (text.size() < kSector) {
        const char* word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        text.insert(text.end(), word, word + strlen(word));
        // One separator in 16 is a line end of two bytes, one in 16 a comma and the rest are
        // spaces.
        uint32_t r = rng() % 16;
        text.push_back(r == 0 ? '\r' : (r == 1 ? ',' : ' '));
        if (r == 0) text.push_back('\n');
    }
    text.resize(kSector);
    return text;
}

Bytes BinarySector(std::mt19937& engine) {
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    Bytes data(kSector);
    for (uint8_t& b : data) {
        uint32_t r = rng() % 100;
        // Of 100 draws, 30 give 0, 8 give 0xFF, 22 a value below 16 and 40 any byte. The last two
        // cases draw a second number.
        b = r < 30
                ? 0
                : (r < 38 ? 0xFF : (r < 60 ? static_cast<uint8_t>(rng() % 16) : static_cast<uint8_t>(rng())));
    }
    return data;
}

Bytes MostlyZeroSector(std::mt19937& engine) {
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    Bytes data(kSector, 0);
    for (uint32_t i = 0; i < kSector; ++i) {
        // Only the first 64 bytes of each 256 can be set, and two thirds of those are: about 683
        // of the 4096 bytes. The generator is drawn from only inside these runs, because the
        // position is tested first.
        if ((i / 64) % 4 == 0 && rng() % 3 != 0) data[i] = static_cast<uint8_t>(rng());
    }
    return data;
}

// Makes 16-bit little-endian samples, with the channels interleaved; channels must not be 0. The
// two tones add up to at most 11500 in magnitude, which fits int16_t.
Bytes SoundSector(uint32_t index, uint32_t channels) {
    Bytes data(kSector);
    for (uint32_t i = 0; i < kSector / 2; ++i) {
        // The sample number runs on from sector to sector, so the tones continue: sector 1 starts
        // at sample 2048, where sector 0 ended.
        const double t = index * (kSector / 2) + i;
        const uint32_t channel = i % channels;
        // Dividing by the channel count keeps the pitch of the main tone independent of it.
        // Channel 0 uses the factor 0.031 and channel 1 uses 0.041, so the channels of a stereo
        // sector differ.
        const double v = 9000 * std::sin(t / channels * (0.031 + 0.01 * channel)) + 2500 * std::sin(t * 0.29);
        const auto s = static_cast<int16_t>(v);
        data[2 * i] = static_cast<uint8_t>(s);
        data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    return data;
}

Bytes AdpcmCodes(const Bytes& pcm, uint32_t channels, uint32_t shift) {
    Bytes out(kSector + 64);
    uint32_t size = static_cast<uint32_t>(out.size());
    VComp::AdpcmEncode(out.data(), &size, pcm.data(), static_cast<uint32_t>(pcm.size()), channels, shift);
    // First cut to the length that the encoder reported, then filled up with zeros to the full
    // sector.
    out.resize(size);
    out.resize(kSector, 0);  // whole sectors of codes
    return out;
}

// The mixed source: a quarter each of text, binary, mostly-zero data and ADPCM codes.
const std::vector<Bytes>& Mixed() {
    // Made once, on the first call. The seed is constant and one engine serves all the sectors in
    // turn, so a change to how many numbers one source draws changes every random sector after it.
    static const std::vector<Bytes> sectors = [] {
        std::mt19937 engine(2024);
        std::vector<Bytes> all;
        for (uint32_t i = 0; i < kSectors; ++i) {
            switch (i % 4) {
                case 0:
                    all.push_back(TextSector(engine));
                    break;
                case 1:
                    all.push_back(BinarySector(engine));
                    break;
                case 2:
                    all.push_back(MostlyZeroSector(engine));
                    break;
                default:
                    // The shift goes round 3, 4, 5 over the ADPCM sectors: i = 3 gives 3, i = 7
                    // gives 4, i = 11 gives 5 and i = 15 gives 3 again.
                    all.push_back(AdpcmCodes(SoundSector(i, 1), 1, 3 + i / 4 % 3));
                    break;
            }
        }
        return all;
    }();
    return sectors;
}

Bytes HuffmanCode(const Bytes& sector, uint8_t type) {
    Bytes out(3 * sector.size() + 64);
    // Goes in as the room in the buffer and comes back as the coded length.
    uint32_t size = static_cast<uint32_t>(out.size());
    if (!VComp::HuffmanEncode(out.data(), &size, sector.data(), static_cast<uint32_t>(sector.size()), type))
        abort();
    out.resize(size);
    return out;
}

// Each sector with the fixed type that codes it shortest.
const Coded& HuffmanFixed() {
    static const Coded coded = [] {
        Coded c;
        for (const Bytes& sector : Mixed()) {
            Bytes best;
            for (uint8_t type = 1; type < VComp::kHuffmanTypeCount; ++type) {
                Bytes trial = HuffmanCode(sector, type);
                // An empty best marks the first trial. On a tie the lower type stays, since only a
                // shorter result replaces it.
                if (best.empty() || trial.size() < best.size()) best.swap(trial);
            }
            // Counted before the move below, which takes the bytes out of best.
            c.codedBytes += best.size();
            c.plainBytes += sector.size();
            c.sectors.push_back(std::move(best));
        }
        return c;
    }();
    return coded;
}

const Coded& HuffmanAdaptive() {
    static const Coded coded = [] {
        Coded c;
        for (const Bytes& sector : Mixed()) {
            c.sectors.push_back(HuffmanCode(sector, VComp::kHuffmanAdaptive));
            c.codedBytes += c.sectors.back().size();
            c.plainBytes += sector.size();
        }
        return c;
    }();
    return coded;
}

const Coded& Deflated() {
    static const Coded coded = [] {
        Coded c;
        for (const Bytes& sector : Mixed()) {
            // compressBound gives the worst case for this input, so compress2 cannot run out of
            // room.
            uLongf size = compressBound(static_cast<uLong>(sector.size()));
            Bytes out(size);
            if (compress2(out.data(), &size, sector.data(), static_cast<uLong>(sector.size()), 9) != Z_OK)
                abort();
            out.resize(size);
            c.codedBytes += size;
            c.plainBytes += sector.size();
            c.sectors.push_back(std::move(out));
        }
        return c;
    }();
    return coded;
}

// Each channel count has its own static set, built when that instantiation is first called.
template <uint32_t Channels>
const Coded& Adpcm() {
    static const Coded coded = [] {
        Coded c;
        for (uint32_t i = 0; i < kSectors; ++i) {
            Bytes pcm = SoundSector(i, Channels);
            Bytes out(kSector + 64);
            uint32_t size = static_cast<uint32_t>(out.size());
            if (!VComp::AdpcmEncode(out.data(), &size, pcm.data(), kSector, Channels, 4)) abort();
            out.resize(size);
            c.codedBytes += size;
            c.plainBytes += kSector;
            c.sectors.push_back(std::move(out));
        }
        return c;
    }();
    return coded;
}

const Coded& Sparse() {
    static const Coded coded = [] {
        Coded c;
        // An engine of its own, so these sectors do not depend on what Mixed draws.
        std::mt19937 engine(7);
        for (uint32_t i = 0; i < kSectors; ++i) {
            Bytes sector = MostlyZeroSector(engine);
            Bytes out(kSector + kSector / 32 + 8);
            uint32_t size = static_cast<uint32_t>(out.size());
            if (!VComp::SparseEncode(out.data(), &size, sector.data(), kSector)) abort();
            out.resize(size);
            c.codedBytes += size;
            c.plainBytes += kSector;
            c.sectors.push_back(std::move(out));
        }
        return c;
    }();
    return coded;
}

using Decoder = int (*)(void*, uint32_t*, const void*, uint32_t);

// Gives zlib's uncompress the signature of the library's decoders: 1 on success, 0 on failure. The
// length goes through a local because uLongf can be wider than uint32_t.
int Inflate(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    uLongf size = *outSize;
    if (uncompress(static_cast<Bytef*>(out), &size, static_cast<const Bytef*>(in), inSize) != Z_OK) return 0;
    *outSize = static_cast<uint32_t>(size);
    return 1;
}

// One iteration decodes the whole set, sector by sector, into the same buffer. Only the result and
// the length are checked, not the bytes; ADPCM is lossy and would not give the input back.
void Run(benchmark::State& state, const Coded& coded, Decoder decode) {
    Bytes out(kSector);
    for (auto _ : state) {
        for (const Bytes& sector : coded.sectors) {
            // Set anew for each sector, since the decoder overwrites it with the length it
            // produced.
            uint32_t size = kSector;
            if (!decode(out.data(), &size, sector.data(), static_cast<uint32_t>(sector.size())) ||
                size != kSector) {
                state.SkipWithError("a sector did not decode");
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes, not coded ones, so the throughputs of codecs that compress differently
    // can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(coded.plainBytes));
}

// What the program makes of the times: speeds against inflate's, and the coded sizes.
void PrintRatios(const RatioReporter& reporter) {
    auto time = [&reporter](const char* name) { return reporter.Time(name); };
    // The names must match those registered in main. A benchmark that was filtered out has time 0,
    // and its ratio is then left out.
    const double inflate = time("Inflate/mixed");
    const double fixed = time("Huffman/fixed/mixed");
    const double adaptive = time("Huffman/adaptive/mixed");
    if (inflate > 0 && fixed > 0) {
        // Both decode the same plain data, so the speed ratio is the inverse of the time ratio: 10
        // ms for inflate against 20 ms here gives 0.50.
        printf("Huffman fixed types: speed / inflate's = %.2f  (goal: at least 0.5)\n", inflate / fixed);
    }
    if (inflate > 0 && adaptive > 0) {
        printf("Huffman adaptive type: speed / inflate's = %.2f\n", inflate / adaptive);
    }
    auto size = [](const char* name, const Coded& coded) {
        printf("%-28s coded / plain = %.3f\n", name,
               static_cast<double>(coded.codedBytes) / static_cast<double>(coded.plainBytes));
    };
    // The sizes do not depend on which benchmarks ran: a set that none of them needed is coded
    // here.
    size("deflate (level 9), mixed", Deflated());
    size("Huffman fixed, mixed", HuffmanFixed());
    size("Huffman adaptive, mixed", HuffmanAdaptive());
    size("ADPCM 1 channel, shift 4", Adpcm<1>());
    size("ADPCM 2 channels, shift 4", Adpcm<2>());
    size("sparse, mostly zero", Sparse());
}

}  // namespace

int main(int argc, char** argv) {
    // The set is an argument of Run, so it is coded before the timed loop starts, and later calls
    // of the same benchmark reuse it.
    benchmark::RegisterBenchmark("Inflate/mixed", [](benchmark::State& s) { Run(s, Deflated(), Inflate); });
    benchmark::RegisterBenchmark("Huffman/fixed/mixed",
                                 [](benchmark::State& s) { Run(s, HuffmanFixed(), VComp::HuffmanDecode); });
    benchmark::RegisterBenchmark("Huffman/adaptive/mixed", [](benchmark::State& s) {
        Run(s, HuffmanAdaptive(), VComp::HuffmanDecode);
    });
    benchmark::RegisterBenchmark("Adpcm/mono",
                                 [](benchmark::State& s) { Run(s, Adpcm<1>(), VComp::AdpcmDecodeMono); });
    benchmark::RegisterBenchmark("Adpcm/stereo",
                                 [](benchmark::State& s) { Run(s, Adpcm<2>(), VComp::AdpcmDecodeStereo); });
    benchmark::RegisterBenchmark("Sparse/mostly-zero",
                                 [](benchmark::State& s) { Run(s, Sparse(), VComp::SparseDecode); });
    return RunBenchmarks(argc, argv, PrintRatios);
}
