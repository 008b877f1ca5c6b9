// A whole patch run against tar: the runner, as a process, extracts 1000 zlib-compressed
// files of 64 MiB in all into a fresh copy of a game folder, every file on the disk before
// the run ends; the references are `tar -xzf` of the same files into a fresh folder, and the
// same followed by `sync` of every file and folder that it wrote, which is as durable as the
// runner. With --big-file, the same for one file of 512 MiB. The patch program is made once
// with the tvx program (build, both signatures with the development keys, append to the
// release runner), the tarball once with tar; each timed run starts from a new folder made
// outside the timer. Each run's peak resident size is measured by GNU time, which reports
// the command's own and not that of the benchmark that forked it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"

#ifndef VEXIL_TVX_PATH
#error "VEXIL_TVX_PATH must name the tvx program"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;
constexpr int kFolders = 20;
constexpr uint64_t kTotal = 64ull << 20;
constexpr uint64_t kBigSize = 512ull << 20;
// The big file repeats a block of game data: past the deflate window, so it compresses as
// its kind does, but it is made in a moment.
constexpr size_t kBigBlock = 8u << 20;
constexpr char kTime[] = "/usr/bin/time";

// Runs a shell command; false (with a message) when it fails.
bool Shell(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "patch_bench: failed: %s\n", command.c_str());
    return false;
}

std::string Quoted(const fs::path& path) {
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Game data of three kinds, each about as compressible as its real kind: text from a small
// vocabulary whose words come with skewed frequencies, binary records whose fields change
// a little from one record to the next, and a noisy smooth 8-bit field.
uint32_t Next(std::mt19937& random, uint32_t below) {
    return static_cast<uint32_t>(random() % below);
}

std::string Content(int kind, size_t size, std::mt19937& random) {
    std::string data;
    data.reserve(size + 64);
    if (kind == 0) {
        static const std::vector<std::string> words = [] {
            std::vector<std::string> list;
            std::mt19937 wordRandom(7);
            for (int i = 0; i < 400; ++i) {
                std::string word;
                for (uint32_t n = 2 + Next(wordRandom, 8); n > 0; --n)
                    word += static_cast<char>('a' + Next(wordRandom, 26));
                list.push_back(word);
            }
            return list;
        }();
        std::geometric_distribution<int> pick(0.02);
        int line = 0;
        while (data.size() < size) {
            data += "line " + std::to_string(line++) + ":";
            for (uint32_t n = 4 + Next(random, 10); n > 0; --n)
                data += " " + words[static_cast<size_t>(std::min(pick(random), 399))];
            data += "\r\n";
        }
    } else if (kind == 1) {
        uint32_t id = Next(random, 1000), x = Next(random, 4096), y = Next(random, 4096);
        while (data.size() < size) {
            id += 1 + Next(random, 3);
            x += Next(random, 17) - 8;  // unsigned: a step back wraps as it should
            y += Next(random, 17) - 8;
            uint32_t fields[4] = {id, x, y, Next(random, 4) << 8};
            for (uint32_t field : fields)
                for (int b = 0; b < 4; ++b)
                    data += static_cast<char>(field >> (8 * b));
        }
    } else {
        std::normal_distribution<double> noise(0.0, 3.0);
        double phase = Next(random, 100);
        for (size_t i = 0; data.size() < size; ++i) {
            double level = 128 + 90 * std::sin(phase + static_cast<double>(i) / 300.0) + noise(random);
            data += static_cast<char>(std::clamp(static_cast<int>(level), 0, 255));
        }
    }
    data.resize(size);
    return data;
}

struct Fixture {
    fs::path root;                   // everything of the benchmark
    fs::path game;                   // the game folder's skeleton: the game, the updater, the folders
    fs::path program;                // the patch program
    fs::path tarball;                // the same files for tar
    fs::path registry;               // the runner's private hives
    fs::path runtime;                // its private lock folder
    std::vector<std::string> names;  // relative paths with '/'
    std::vector<size_t> sizes;
    bool ready = false;

    explicit Fixture(bool big) {
        root = fs::temp_directory_path() / (big ? "patch_bench_big" : "patch_bench");
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::path source = root / "source";
        game = root / "game";
        registry = root / "registry";
        runtime = root / "run";
        for (const fs::path& folder : {source, game, registry, runtime})
            fs::create_directories(folder);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

        const int files = big ? 1 : kFiles;
        const uint64_t all = big ? kBigSize : kTotal;
        // Sizes spread evenly on a log scale over three decades, scaled to 64 MiB in all.
        std::mt19937 random(20261219);
        std::uniform_real_distribution<double> exponent(0.0, std::log(1000.0));
        std::vector<double> weights(files);
        double sum = 0;
        for (double& weight : weights)
            sum += weight = std::exp(exponent(random));
        uint64_t total = 0;
        for (int i = 0; i < files; ++i) {
            size_t size = i + 1 < files ? static_cast<size_t>(weights[i] / sum * static_cast<double>(all))
                                        : all - total;
            total += size;
            sizes.push_back(size);
        }

        std::string manifest = "{\"defaults\": {\"codec\": \"zlib\"}, \"files\": [\n";
        manifest += "{\"name\": \"daskell.lst\", \"source\": \"daskell.lst\", \"codec\": \"none\"}";
        std::string script;
        for (int folder = 0; folder < kFolders; ++folder) {
            std::string name = "set" + std::to_string(folder);
            fs::create_directories(source / "Data" / name);
            fs::create_directories(game / "Data" / name);
        }
        for (int i = 0; i < files; ++i) {
            std::string folder = "set" + std::to_string(i % kFolders);
            std::string file = "item" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".dat");
            names.push_back("Data/" + folder + "/" + file);
            if (big) {
                const std::string block = Content(1, kBigBlock, random);
                std::ofstream out(source / names.back(), std::ios::binary);
                for (uint64_t written = 0; written < sizes[i]; written += block.size())
                    out.write(block.data(), static_cast<std::streamsize>(
                                                std::min<uint64_t>(block.size(), sizes[i] - written)));
            } else {
                WriteFile(source / names.back(), Content(i % 3, sizes[i], random));
            }
            std::string stored = "Data\\" + folder + "\\" + file;
            script += "Extract\t" + stored + "\r\n";
            manifest += ",\n{\"name\": \"Data\\\\" + folder + "\\\\" + file + "\", \"source\": \"" +
                        names.back() + "\"}";
        }
        manifest += "\n]}\n";
        WriteFile(source / "daskell.lst", script);
        WriteFile(source / "patch.json", manifest);
        WriteFile(game / "Grimhold III.exe", "MZ");
        // The updater that the runner starts by default when the script has run.
        WriteFile(game / "VELQUIN.EXE", "#!/bin/sh\nexit 0\n");
        fs::permissions(game / "VELQUIN.EXE", fs::perms::owner_all, fs::perm_options::replace);

        std::string tvx = Quoted(VEXIL_TVX_PATH), keys = VEXIL_DEV_KEYS;
        fs::path archive = root / "patch.tvx";
        program = root / "patch";
        tarball = root / "files.tar.gz";
        ready = Shell(tvx + " build --reserve-signature --manifest " + Quoted(source / "patch.json") +
                      " -o " + Quoted(archive)) &&
                Shell(tvx + " sign " + Quoted(archive) + " --weak " + Quoted(keys + "/weak-private.pem") +
                      " --strong " + Quoted(keys + "/strong-private.pem")) &&
                Shell(tvx + " append " + Quoted(VEXIL_DASKELL_PATH) + " " + Quoted(archive) + " -o " +
                      Quoted(program) + " >/dev/null") &&
                Shell("tar -czf " + Quoted(tarball) + " -C " + Quoted(source) + " Data");
        fs::remove_all(source, ignored);
        fs::remove(archive, ignored);
        if (ready)
            std::printf(
                "%d files, %.1f MiB; compressed: %.1f MiB in the patch program, %.1f MiB in the tarball\n",
                files, static_cast<double>(all) / (1 << 20),
                static_cast<double>(fs::file_size(program)) / (1 << 20),
                static_cast<double>(fs::file_size(tarball)) / (1 << 20));
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Checks the files that a run wrote below folder: every one there with its size.
    bool Complete(const fs::path& folder) const {
        for (size_t i = 0; i < names.size(); ++i) {
            std::error_code error;
            if (fs::file_size(folder / names[i], error) != sizes[i] || error) return false;
        }
        return true;
    }
};

Fixture& Shared(bool big) {
    if (big) {
        static Fixture fixture(true);
        return fixture;
    }
    static Fixture fixture(false);
    return fixture;
}

// The largest peak resident size of any run of each benchmark, in KiB.
std::map<std::string, long> gPeaks;

// A fresh folder for one run: a copy of the game folder with the patch program linked into
// it, or an empty one; then the pages written so far go to the disk, so that no run pays
// for the one before it.
void FreshFolder(const Fixture& fixture, const fs::path& folder, bool asGame) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (asGame) {
        fs::copy(fixture.game, folder, fs::copy_options::recursive);
        fs::create_hard_link(fixture.program, folder / fixture.program.filename());
    } else {
        fs::create_directories(folder);
    }
    Shell("sync");
}

// Times the command that prepare() returns, after it made the command's fresh folder; check()
// looks at what the command did.
template <typename Prepare, typename Check>
void Timed(benchmark::State& state, const char* name, const Fixture& fixture, Prepare prepare, Check check) {
    if (!fixture.ready) {
        state.SkipWithError("the patch program or the tarball could not be made");
        return;
    }
    const fs::path peakFile = fixture.root / "peak.txt";
    long peak = 0;
    for (auto _ : state) {
        std::string command = prepare();
        std::string timed =
            std::string(kTime) + " -f %M -o " + Quoted(peakFile) + " sh -c " + Quoted(command);
        auto started = std::chrono::steady_clock::now();
        int status = std::system(timed.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (status != 0 || !check()) {
            state.SkipWithError(("the run failed: " + command).c_str());
            break;
        }
        peak = std::max(peak, std::atol(ReadFile(peakFile).c_str()));
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
    long& kept = gPeaks[name];
    kept = std::max(kept, peak);
}

void PatchRun(benchmark::State& state, bool big) {
    const Fixture& fixture = Shared(big);
    fs::path folder = fixture.root / "patched";
    bool complete = false;
    Timed(
        state, big ? "patch/big" : "patch/run", fixture,
        [&] {
            FreshFolder(fixture, folder, true);
            return "env -u VEXIL_DEBUG_OUTPUT VEXIL_REGISTRY=" + Quoted(fixture.registry) +
                   " XDG_RUNTIME_DIR=" + Quoted(fixture.runtime) + " " +
                   Quoted(folder / fixture.program.filename()) + " </dev/null";
        },
        [&] {
            // The log is new in every fresh folder, so its one result line is this run's.
            if (ReadFile(folder / "velquin.log").find("RESULT: Daskell successful") == std::string::npos)
                return false;
            return complete || (complete = fixture.Complete(folder));
        });
}

// tar -xzf, and with durable the sync of every file and folder that it made.
void TarExtract(benchmark::State& state, bool big, bool durable) {
    const Fixture& fixture = Shared(big);
    fs::path folder = fixture.root / "untarred";
    std::string written;
    if (durable) {
        std::vector<std::string> folders = {"Data"};
        for (const std::string& name : fixture.names) {
            written += " " + Quoted(folder / name);
            std::string parent = fs::path(name).parent_path().string();
            if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
        }
        for (const std::string& name : folders)
            written += " " + Quoted(folder / name);
    }
    bool complete = false;
    Timed(
        state,
        big       ? "tar/big+sync"
        : durable ? "tar/xzf+sync"
                  : "tar/xzf",
        fixture,
        [&] {
            FreshFolder(fixture, folder, false);
            return "tar -xzf " + Quoted(fixture.tarball) + " -C " + Quoted(folder) +
                   (durable ? " && sync" + written : "");
        },
        [&] { return complete || (complete = fixture.Complete(folder)); });
}

}  // namespace

int main(int argc, char** argv) {
    // The big file takes a minute to make: only when asked for.
    bool big = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big-file") == 0) {
            big = true;
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    }
    // Each run writes 64 MiB, so a few runs each, also in a short run of the test script.
    std::vector<benchmark::internal::Benchmark*> registered = {
        benchmark::RegisterBenchmark("patch/run", PatchRun, false),
        benchmark::RegisterBenchmark("tar/xzf", TarExtract, false, false),
        benchmark::RegisterBenchmark("tar/xzf+sync", TarExtract, false, true)};
    if (big) {
        registered.push_back(benchmark::RegisterBenchmark("patch/big", PatchRun, true));
        registered.push_back(benchmark::RegisterBenchmark("tar/big+sync", TarExtract, true, true));
    }
    for (auto* benchmark : registered)
        benchmark->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(big ? 3 : 5)
            ->DisplayAggregatesOnly(true);
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("patch run / tar -xzf (1000 files, 64 MiB)", "patch/run", "tar/xzf");
        reporter.PrintRatio("patch run / tar -xzf + sync (1000 files)", "patch/run", "tar/xzf+sync",
                            "  (goal: at most 1.5)");
        reporter.PrintRatio("patch run / tar -xzf + sync (512 MiB file)", "patch/big", "tar/big+sync",
                            "  (goal: at most 1.5)");
        for (const auto& [name, peak] : gPeaks)
            std::printf(
                "%-42s = %.1f MiB%s\n", ("peak resident size, " + name).c_str(),
                static_cast<double>(peak) / 1024,
                name.rfind("patch/", 0) == 0 ? "  (goal: under 32 MiB, not growing with the file)" : "");
    });
}
