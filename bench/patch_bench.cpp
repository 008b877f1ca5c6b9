// A whole patch run against tar and unzip: the runner, as a process, extracts the files of its
// patch program into a fresh copy of a game folder; the references are `tar -xzf` and
// `unzip -o -q` of the same files into a fresh folder. The cases: 1,000 files of 64 KiB, 10
// files of 64 KiB, 10,000 files of 1 KB (1,000 bytes), and with --big-file one file of
// 512 MiB (it takes a few minutes to make). Each run's peak resident size is measured by GNU
// time, which reports the command's own and not that of the benchmark that forked it.
//
// What the ratios count. The runner always flushes: every file and folder that it writes is
// on the disk before its run ends, and that cannot be turned off, so its time always counts
// its flushes. Each reference is measured twice:
// - plain, with no sync at all: the ratios that the goals are set on. They charge the runner
//   for a durability that tar and unzip do not give, so a goal met there holds against any
//   fairer measure;
// - durable, followed by `sync` of every file and folder that it wrote (each fsync'ed by
//   name, never the whole system, which would time other processes' writes on a shared
//   machine): the same files on the disk when the timed command ends, like for like.
// Before each timed run, outside the timer, a fresh folder is made and the system is synced,
// so that no run pays for the pages that an earlier one left. The runs of all benchmarks are
// interleaved at random, so that a change in the machine's load weighs on every side alike.
//
// The patch program is made once per case with the tvx program (build, both signatures with
// the development keys, append to the release runner), the tarball with tar (gzip's default
// level, 6) and the zip with Python's zipfile at deflate level 6.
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"

#ifndef VEXIL_TVX_PATH
#error "VEXIL_TVX_PATH must name the tvx program"
#endif

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* key;    // the benchmarks' name suffix
    const char* title;  // for the summary
    int files;
    uint64_t fileSize;
    bool big;          // content of one large block repeated
    double goal;       // of the plain ratios, against tar and against unzip
    bool durableGoal;  // the durable ratio against tar has a goal too
};

constexpr Case kCases[] = {
    {"1000x64KiB", "1,000 files of 64 KiB", 1000, 64u << 10, false, 0.7, true},
    {"10x64KiB", "10 files of 64 KiB", 10, 64u << 10, false, 1.2, false},
    {"10000x1KB", "10,000 files of 1 KB", 10000, 1000, false, 1.2, false},
    {"1x512MiB", "one file of 512 MiB", 1, 512ull << 20, true, 0.7, true},
};
constexpr double kDurableGoal = 1.5;
constexpr double kPeakGoalMiB = 32;

constexpr int kFolders = 20;
// The big file repeats a block of game data: past the deflate window, so it compresses as
// its kind does, but it is made in a moment.
constexpr size_t kBigBlock = 8u << 20;
constexpr char kTime[] = "/usr/bin/time";

// Writes a zip of every file below folder/Data, names relative to folder, in sorted order.
constexpr char kZipScript[] = R"(import os, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
    for folder, subfolders, files in os.walk(os.path.join(source, "Data")):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, source))
)";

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
    const Case& spec;
    fs::path root;                   // everything of the case
    fs::path game;                   // the game folder's skeleton: the game, the updater, the folders
    fs::path program;                // the patch program
    fs::path tarball;                // the same files for tar
    fs::path zip;                    // and for unzip
    fs::path registry;               // the runner's private hives
    fs::path runtime;                // its private lock folder
    fs::path extracted;              // where tar and unzip write
    fs::path written;                // what they write, files and folders, NUL-separated
    std::vector<std::string> names;  // relative paths with '/'
    std::string summary;             // sizes, for the summary
    bool ready = false;

    explicit Fixture(const Case& c) : spec(c) {
        // A name of its own, so that benchmarks run at the same time keep apart.
        root = fs::temp_directory_path() /
               (std::string("patch_bench_") + spec.key + "_" + std::to_string(std::random_device()()));
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::path source = root / "source";
        game = root / "game";
        registry = root / "registry";
        runtime = root / "run";
        extracted = root / "extracted";
        written = root / "written.list";
        for (const fs::path& folder : {source, game, registry, runtime})
            fs::create_directories(folder);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

        std::mt19937 random(20261219);
        std::string manifest = "{\"defaults\": {\"codec\": \"zlib\"}, \"files\": [\n";
        manifest += "{\"name\": \"daskell.lst\", \"source\": \"daskell.lst\", \"codec\": \"none\"}";
        std::string script, list = extracted.string() + '\0' + (extracted / "Data").string() + '\0';
        for (int folder = 0; folder < std::min(kFolders, spec.files); ++folder) {
            std::string name = "set" + std::to_string(folder);
            fs::create_directories(source / "Data" / name);
            fs::create_directories(game / "Data" / name);
            list += (extracted / "Data" / name).string() + '\0';
        }
        const std::string block = spec.big ? Content(1, kBigBlock, random) : std::string();
        for (int i = 0; i < spec.files; ++i) {
            std::string folder = "set" + std::to_string(i % kFolders);
            std::string file = "item" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".dat");
            names.push_back("Data/" + folder + "/" + file);
            list += (extracted / names.back()).string() + '\0';
            if (spec.big) {
                std::ofstream out(source / names.back(), std::ios::binary);
                for (uint64_t done = 0; done < spec.fileSize; done += block.size())
                    out.write(block.data(), static_cast<std::streamsize>(
                                                std::min<uint64_t>(block.size(), spec.fileSize - done)));
            } else {
                WriteFile(source / names.back(), Content(i % 3, spec.fileSize, random));
            }
            std::string stored = "Data\\" + folder + "\\" + file;
            script += "Extract\t" + stored + "\r\n";
            manifest += ",\n{\"name\": \"Data\\\\" + folder + "\\\\" + file + "\", \"source\": \"" +
                        names.back() + "\"}";
        }
        manifest += "\n]}\n";
        WriteFile(source / "daskell.lst", script);
        WriteFile(source / "patch.json", manifest);
        WriteFile(root / "zip.py", kZipScript);
        WriteFile(written, list);
        WriteFile(game / "Grimhold III.exe", "MZ");
        // The updater that the runner starts by default when the script has run.
        WriteFile(game / "VELQUIN.EXE", "#!/bin/sh\nexit 0\n");
        fs::permissions(game / "VELQUIN.EXE", fs::perms::owner_all, fs::perm_options::replace);

        std::string tvx = Quoted(VEXIL_TVX_PATH), keys = VEXIL_DEV_KEYS;
        fs::path archive = root / "patch.tvx";
        program = root / "patch";
        tarball = root / "files.tar.gz";
        zip = root / "files.zip";
        ready = Shell(tvx + " build --reserve-signature --manifest " + Quoted(source / "patch.json") +
                      " -o " + Quoted(archive)) &&
                Shell(tvx + " sign " + Quoted(archive) + " --weak " + Quoted(keys + "/weak-private.pem") +
                      " --strong " + Quoted(keys + "/strong-private.pem")) &&
                Shell(tvx + " append " + Quoted(VEXIL_DASKELL_PATH) + " " + Quoted(archive) + " -o " +
                      Quoted(program) + " >/dev/null") &&
                Shell("tar -czf " + Quoted(tarball) + " -C " + Quoted(source) + " Data") &&
                Shell("python3 " + Quoted(root / "zip.py") + " " + Quoted(source) + " " + Quoted(zip));
        fs::remove_all(source, ignored);
        fs::remove(archive, ignored);
        if (ready) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "%.1f MiB in all; compressed: %.1f MiB in the patch program, %.1f MiB in the "
                          "tarball, %.1f MiB in the zip",
                          static_cast<double>(spec.fileSize) * spec.files / (1 << 20),
                          static_cast<double>(fs::file_size(program)) / (1 << 20),
                          static_cast<double>(fs::file_size(tarball)) / (1 << 20),
                          static_cast<double>(fs::file_size(zip)) / (1 << 20));
            summary = line;
            std::printf("%s: %s\n", spec.title, line);
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Checks the files that a run wrote below folder: every one there with its size.
    bool Complete(const fs::path& folder) const {
        for (const std::string& name : names) {
            std::error_code error;
            if (fs::file_size(folder / name, error) != spec.fileSize || error) return false;
        }
        return true;
    }
};

// Each case's fixture, made when one of its benchmarks first runs.
std::map<std::string, std::unique_ptr<Fixture>> gFixtures;

const Fixture& Shared(const Case& spec) {
    std::unique_ptr<Fixture>& fixture = gFixtures[spec.key];
    if (!fixture) fixture = std::make_unique<Fixture>(spec);
    return *fixture;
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
void Timed(benchmark::State& state, const std::string& name, const Fixture& fixture, Prepare prepare,
           Check check) {
    if (!fixture.ready) {
        state.SkipWithError("the patch program, the tarball or the zip could not be made");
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

std::string Name(const char* kind, const Case& spec) {
    return std::string(kind) + "/" + spec.key;
}

void PatchRun(benchmark::State& state, const Case* spec) {
    const Fixture& fixture = Shared(*spec);
    fs::path folder = fixture.root / "patched";
    bool complete = false;
    Timed(
        state, Name("patch", *spec), fixture,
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

// tar -xzf or unzip -o -q of the same files, and with durable the sync of every file and
// folder that it made.
void Reference(benchmark::State& state, const Case* spec, bool unzip, bool durable) {
    const Fixture& fixture = Shared(*spec);
    bool complete = false;
    Timed(
        state, Name(unzip ? (durable ? "unzip+sync" : "unzip") : (durable ? "tar+sync" : "tar"), *spec),
        fixture,
        [&] {
            FreshFolder(fixture, fixture.extracted, false);
            std::string command =
                unzip ? "unzip -o -q " + Quoted(fixture.zip) + " -d " + Quoted(fixture.extracted)
                      : "tar -xzf " + Quoted(fixture.tarball) + " -C " + Quoted(fixture.extracted);
            // xargs, since 10,000 names do not fit in one argument of sh -c.
            return command + (durable ? " && xargs -0 -a " + Quoted(fixture.written) + " sync" : "");
        },
        [&] { return complete || (complete = fixture.Complete(fixture.extracted)); });
}

// The peak of a benchmark in MiB, or a dash when it did not run.
std::string Peak(const std::string& name) {
    auto found = gPeaks.find(name);
    if (found == gPeaks.end() || found->second == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(found->second) / 1024);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The big file takes minutes to make and each of its runs writes 512 MiB: only when asked
    // for.
    bool big = false;
    bool interleaving = false;
    bool brief = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--big-file") == 0) {
            big = true;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleaving = true;
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) brief = true;
        arguments.push_back(argv[i]);
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving) arguments.insert(arguments.begin() + 1, interleave);
    arguments.push_back(nullptr);
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();

    for (const Case& spec : kCases) {
        if (spec.big && !big) continue;
        // Every run is one whole extraction, so a few runs each, whatever the minimum time; a
        // short run (the test script's, which sets a minimum time) makes the fewest that give
        // a median.
        const int repetitions = spec.big || brief ? 3 : 5;
        for (auto* benchmark :
             {benchmark::RegisterBenchmark(Name("patch", spec).c_str(), PatchRun, &spec),
              benchmark::RegisterBenchmark(Name("tar", spec).c_str(), Reference, &spec, false, false),
              benchmark::RegisterBenchmark(Name("unzip", spec).c_str(), Reference, &spec, true, false),
              benchmark::RegisterBenchmark(Name("tar+sync", spec).c_str(), Reference, &spec, false, true),
              benchmark::RegisterBenchmark(Name("unzip+sync", spec).c_str(), Reference, &spec, true, true)})
            benchmark->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->ComputeStatistics(
                    "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ComputeStatistics(
                    "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
                ->DisplayAggregatesOnly(true);
    }
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        char goal[64];
        bool explained = false;
        for (const Case& spec : kCases) {
            const std::string patch = Name("patch", spec);
            if (reporter.Time(patch) <= 0) continue;
            if (!explained)
                std::printf(
                    "\nThe patch run's time counts its flushes (it always makes every file and folder it "
                    "writes durable).\nplain: tar and unzip with no sync; durable: followed by sync of "
                    "every file and folder they wrote.\nRatios of the medians of the repetitions (min and "
                    "max above), runs interleaved at random.\n");
            explained = true;
            const auto found = gFixtures.find(spec.key);
            std::printf("\n%s (%s)\n", spec.title,
                        found == gFixtures.end() ? "" : found->second->summary.c_str());
            std::snprintf(goal, sizeof goal, "  (goal: at most %.1f)", spec.goal);
            reporter.PrintRatio("patch run / tar -xzf, plain", patch, Name("tar", spec), goal);
            reporter.PrintRatio("patch run / unzip -o -q, plain", patch, Name("unzip", spec), goal);
            std::snprintf(goal, sizeof goal, "  (goal: at most %.1f)", kDurableGoal);
            reporter.PrintRatio("patch run / tar -xzf + sync, durable", patch, Name("tar+sync", spec),
                                spec.durableGoal ? goal : "");
            reporter.PrintRatio("patch run / unzip -o -q + sync, durable", patch, Name("unzip+sync", spec));
            std::printf(
                "%-42s = %s  (goal: under %.0f MiB, not growing with the files); tar -xzf %s, "
                "unzip %s\n",
                "peak resident size, patch run", Peak(patch).c_str(), kPeakGoalMiB,
                Peak(Name("tar", spec)).c_str(), Peak(Name("unzip", spec)).c_str());
        }
    });
}
