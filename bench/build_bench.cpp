// The patch author's tool against tar: `tvx build` of a folder of game data, as an author
// builds a patch (--reserve-signature --listfile), with the zlib codec against `tar -czf`
// (gzip's default level, 6) and with the bzip2 codec against `tar -cjf` of the same folder;
// and `tvx sign` with both development keys of the archive built with zlib. The cases: 1,000
// files of 64 KiB; 10,000 files of 64 KiB, the case where memory that grows with the files
// shows (1,500 contents of their own, copied in turn, since making them all would take half a
// minute); and with --big-file one file of 512 MiB. Each run's peak resident size and its
// processor time are GNU time's. A short run (the test script's, which sets a minimum time) measures only the
// peaks of the case of 10,000 files, with one build with zlib and one sign.
//
// Before each timed run, outside the timer, the run's output is removed and the system is
// synced, so that no run pays for the pages that an earlier one left; the inputs stay in the
// page cache for every side alike. Neither side flushes its output. Every run of sign signs a
// fresh copy of the unsigned archive. The runs of all benchmarks are interleaved at random, so
// that a change in the machine's load weighs on every side alike.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_ratio.h"
#include "game_data.h"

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
    bool big;        // one large file, a block repeated
    int distinct;    // files of their own content, the others copies; 0: all
    bool peaksOnly;  // in a short run only one build with zlib and one sign, for their peaks
};

constexpr Case kCases[] = {
    {"1000x64KiB", "1,000 files of 64 KiB", 1000, 64u << 10, false, 0, false},
    {"10000x64KiB", "10,000 files of 64 KiB", 10000, 64u << 10, false, 1500, true},
    {"1x512MiB", "one file of 512 MiB", 1, 512ull << 20, true, 0, false},
};

// A codec of tvx build and the tar option that compresses with the same method.
struct Codec {
    const char* name;    // tvx's --codec
    const char* tar;     // tar's option
    const char* suffix;  // of the tarball
    double timeGoal;     // of build / tar
    double sizeGoal;     // of archive / tarball; 0 when there is none
};

constexpr Codec kCodecs[] = {
    {"zlib", "-czf", ".tar.gz", 1.0, 1.0},
    {"bzip2", "-cjf", ".tar.bz2", 1.2, 0},
};
constexpr double kPeakGoalMiB = 64;
// The largest file whose contents are checked after a build.
constexpr uint64_t kExtractLimit = 64u << 20;

std::string Name(const std::string& kind, const Case& spec) {
    return kind + "/" + spec.key;
}
std::string BuildName(const Codec& codec, const Case& spec) {
    return Name(std::string("build-") + codec.name, spec);
}
std::string TarName(const Codec& codec, const Case& spec) {
    return Name(std::string("tar") + codec.tar, spec);
}

// The size of each benchmark's output, in bytes.
std::map<std::string, uint64_t> gSizes;

struct Fixture {
    const Case& spec;
    fs::path root;                   // everything of the case
    fs::path source;                 // the folder with Data/ that both sides archive
    fs::path unsigned_;              // an archive built with zlib, what sign starts from
    std::vector<std::string> names;  // relative paths with '/'
    std::set<std::string> verified;  // the benchmarks whose output has been checked
    bool ready = false;

    explicit Fixture(const Case& c) : spec(c) {
        // A name of its own, so that benchmarks run at the same time keep apart.
        root = fs::temp_directory_path() /
               (std::string("build_bench_") + spec.key + "_" + std::to_string(std::random_device()()));
        std::error_code ignored;
        fs::remove_all(root, ignored);
        source = root / "source";
        unsigned_ = root / "unsigned.tvx";
        fs::create_directories(source);
        std::mt19937 random(20261219);
        names = WriteGameFolder(source, spec.files, spec.fileSize, spec.big, random, spec.distinct);
        std::error_code error;
        ready = fs::file_size(source / names.back(), error) == spec.fileSize && !error;
        if (!ready)
            std::fprintf(stderr, "build_bench: the game data of %s could not be written\n", spec.title);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The line that tvx prints on what it wrote is dropped, as tar prints nothing.
    std::string BuildCommand(const Codec& codec, const fs::path& output) const {
        return Quoted(VEXIL_TVX_PATH) + " build --codec " + codec.name +
               " --reserve-signature --listfile -o " + Quoted(output) + " " + Quoted(source / "Data") +
               "=Data >/dev/null";
    }

    // Whether an archive holds the first and the last file with their bytes: a build that
    // lost data would flatter every ratio. Checked once for each benchmark, and only where the
    // files are small enough for tvx extract, which loads a whole file into memory (the file of
    // 512 MiB is not).
    bool Holds(const std::string& benchmark, const fs::path& archive) {
        if (verified.count(benchmark) != 0 || spec.fileSize > kExtractLimit) return true;
        const fs::path folder = root / "verify";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        for (const std::string& name : {names.front(), names.back()}) {
            std::string stored = name;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            if (!Shell(Quoted(VEXIL_TVX_PATH) + " extract " + Quoted(archive) + " " + Quoted(stored) +
                       " -C " + Quoted(folder) + " >/dev/null") ||
                !Shell("cmp -s " + Quoted(source / name) + " " + Quoted(folder / name)))
                return false;
        }
        fs::remove_all(folder, ignored);
        verified.insert(benchmark);
        return true;
    }
};

// Each case's fixture, made when one of its benchmarks first runs.
std::map<std::string, std::unique_ptr<Fixture>> gFixtures;

Fixture& Shared(const Case& spec) {
    std::unique_ptr<Fixture>& fixture = gFixtures[spec.key];
    if (!fixture) fixture = std::make_unique<Fixture>(spec);
    return *fixture;
}

// Removes what an earlier run left at output, then sends the pages written so far to the disk.
void Fresh(const fs::path& output) {
    std::error_code ignored;
    fs::remove(output, ignored);
    Shell("sync");
}

// Times the command that prepare() returns; check() looks at what it did.
template <typename Prepare, typename Check>
void Timed(benchmark::State& state, const std::string& name, const Fixture& fixture, Prepare prepare,
           Check check) {
    if (!fixture.ready) {
        state.SkipWithError("the game data could not be written");
        return;
    }
    TimedProcess(state, name, fixture.root / "peak.txt", prepare, check);
}

// The size of a run's output, kept for the summary; false when there is none.
bool Sized(const std::string& name, const fs::path& output) {
    std::error_code error;
    const uint64_t size = fs::file_size(output, error);
    if (error || size == 0) return false;
    gSizes[name] = size;
    return true;
}

void Build(benchmark::State& state, const Case* spec, const Codec* codec) {
    Fixture& fixture = Shared(*spec);
    const std::string name = BuildName(*codec, *spec);
    const fs::path output = fixture.root / (std::string("build-") + codec->name + ".tvx");
    const bool keep = codec == &kCodecs[0];
    Timed(
        state, name, fixture,
        [&] {
            Fresh(output);
            return fixture.BuildCommand(*codec, output);
        },
        [&] {
            if (!Sized(name, output) || !fixture.Holds(name, output)) return false;
            // The same inputs give the same bytes: the zlib archive is what sign starts from.
            std::error_code error;
            if (keep) fs::rename(output, fixture.unsigned_, error);
            return !error;
        });
}

void Tar(benchmark::State& state, const Case* spec, const Codec* codec) {
    Fixture& fixture = Shared(*spec);
    const std::string name = TarName(*codec, *spec);
    const fs::path output = fixture.root / (std::string("files") + codec->suffix);
    Timed(
        state, name, fixture,
        [&] {
            Fresh(output);
            return "tar " + std::string(codec->tar) + " " + Quoted(output) + " -C " + Quoted(fixture.source) +
                   " Data";
        },
        [&] { return Sized(name, output); });
}

void Sign(benchmark::State& state, const Case* spec) {
    Fixture& fixture = Shared(*spec);
    const std::string name = Name("sign", *spec);
    const fs::path output = fixture.root / "signed.tvx";
    const std::string keys = VEXIL_DEV_KEYS;
    Timed(
        state, name, fixture,
        [&] {
            // When sign runs before any build of its case, it builds its archive untimed.
            std::error_code error;
            if (!fs::exists(fixture.unsigned_, error))
                Shell(fixture.BuildCommand(kCodecs[0], fixture.unsigned_));
            fs::remove(output, error);
            fs::copy_file(fixture.unsigned_, output, error);
            Shell("sync");
            return Quoted(VEXIL_TVX_PATH) + " sign " + Quoted(output) + " --weak " +
                   Quoted(keys + "/weak-private.pem") + " --strong " + Quoted(keys + "/strong-private.pem") +
                   " >/dev/null";
        },
        [&] {
            // The strong block follows the archive; both signatures are checked once.
            std::error_code error;
            const uint64_t before = fs::file_size(fixture.unsigned_, error);
            if (error || !Sized(name, output) || gSizes[name] <= before) return false;
            if (fixture.verified.count(name) != 0) return true;
            if (!Shell(Quoted(VEXIL_TVX_PATH) + " verify " + Quoted(output) + " --public " +
                       Quoted(keys + "/strong-public.bin") + " --public " +
                       Quoted(keys + "/weak-public.blob") + " >/dev/null"))
                return false;
            fixture.verified.insert(name);
            return true;
        });
}

double MiB(uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

// The size of a benchmark's output in MiB, or a dash when it did not run.
std::string Size(const std::string& name) {
    auto found = gSizes.find(name);
    if (found == gSizes.end()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", MiB(found->second));
    return text;
}

void PrintSummary(const RatioReporter& reporter) {
    char goal[64];
    char label[64];
    std::printf(
        "\ntvx build --reserve-signature --listfile and tar of the same folder; tvx sign --weak --strong of "
        "the archive built with zlib.\nRatios of the medians of the repetitions, with the ratios of the "
        "minima and of the maxima beside; runs interleaved at random.\nThe times are wall-clock times, "
        "whatever the number of processors each side uses; processor: the user and system time of the "
        "runs.\n");
    for (const Case& spec : kCases) {
        const std::string sign = Name("sign", spec);
        if (reporter.Time(BuildName(kCodecs[0], spec)) <= 0 && reporter.Time(sign) <= 0) continue;
        std::printf("\n%s (%.1f MiB of game data)\n", spec.title, MiB(spec.fileSize * spec.files));
        for (const Codec& codec : kCodecs) {
            const std::string build = BuildName(codec, spec), tar = TarName(codec, spec);
            std::snprintf(label, sizeof label, "build --codec %s / tar %s, time", codec.name, codec.tar);
            std::snprintf(goal, sizeof goal, "  (goal: at most %.1f)", codec.timeGoal);
            reporter.PrintRatioRange(label, build, tar, goal);
            const double used = MeanProcessorTime(build), usedByTar = MeanProcessorTime(tar);
            if (used > 0 && usedByTar > 0) {
                std::snprintf(label, sizeof label, "build --codec %s / tar %s, processor", codec.name,
                              codec.tar);
                std::printf("%-42s = %.2f  (user and system, means of the runs: %.1f s / %.1f s)\n", label,
                            used / usedByTar, used, usedByTar);
            }
            const auto archive = gSizes.find(build), tarball = gSizes.find(tar);
            if (archive == gSizes.end() || tarball == gSizes.end()) continue;
            std::snprintf(label, sizeof label, "build --codec %s / tar %s, size", codec.name, codec.tar);
            std::snprintf(goal, sizeof goal, "  (goal: at most %.1f)", codec.sizeGoal);
            std::printf("%-42s = %.2f  (%s / %s)%s\n", label,
                        static_cast<double>(archive->second) / static_cast<double>(tarball->second),
                        Size(build).c_str(), Size(tar).c_str(), codec.sizeGoal > 0 ? goal : "");
        }
        for (const Codec& codec : kCodecs) {
            const std::string build = BuildName(codec, spec);
            if (reporter.Time(build) <= 0) continue;
            std::snprintf(label, sizeof label, "peak resident size, build --codec %s", codec.name);
            const std::string tar = TarName(codec, spec);
            const std::string beside =
                reporter.Time(tar) > 0 ? std::string("; tar ") + codec.tar + " " + Peak(tar) : std::string();
            std::printf("%-42s = %s  (goal: under %.0f MiB)%s\n", label, Peak(build).c_str(), kPeakGoalMiB,
                        beside.c_str());
        }
        if (reporter.Time(sign) > 0)
            std::printf("%-42s = %s  (goal: under %.0f MiB); signed archive %s\n",
                        "peak resident size, sign --weak --strong", Peak(sign).c_str(), kPeakGoalMiB,
                        Size(sign).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The big file takes a while to make and each of its runs compresses 512 MiB: only when
    // asked for.
    ProcessArguments parsed = ParseProcessArguments(argc, argv);

    for (const Case& spec : kCases) {
        if (spec.big && !parsed.big) continue;
        // Every run is one whole build, so a few runs each, whatever the minimum time: the
        // fewest that give a median for the cases that take minutes and in a short run (the
        // test script's, which sets a minimum time), where a case of peaks only makes one run
        // of each of its two benchmarks.
        const bool peaksOnly = parsed.brief && spec.peaksOnly;
        const int repetitions = peaksOnly ? 1 : spec.big || spec.peaksOnly || parsed.brief ? 3 : 5;
        std::vector<benchmark::internal::Benchmark*> benchmarks;
        for (const Codec& codec : kCodecs) {
            if (peaksOnly && &codec != &kCodecs[0]) continue;
            benchmarks.push_back(
                benchmark::RegisterBenchmark(BuildName(codec, spec).c_str(), Build, &spec, &codec));
            if (!peaksOnly)
                benchmarks.push_back(
                    benchmark::RegisterBenchmark(TarName(codec, spec).c_str(), Tar, &spec, &codec));
        }
        benchmarks.push_back(benchmark::RegisterBenchmark(Name("sign", spec).c_str(), Sign, &spec));
        for (auto* benchmark : benchmarks)
            ProcessBenchmark(benchmark, repetitions);
    }
    return RunBenchmarks(parsed.argc(), parsed.argv(), PrintSummary);
}
