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
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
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
        names = WriteGameFolder(source, spec.files, spec.fileSize, spec.big, random);
        for (int folder = 0; folder < std::min(kGameFolders, spec.files); ++folder) {
            std::string name = "set" + std::to_string(folder);
            fs::create_directories(game / "Data" / name);
            list += (extracted / "Data" / name).string() + '\0';
        }
        for (const std::string& name : names) {
            list += (extracted / name).string() + '\0';
            std::string stored = name, escaped;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            for (char letter : stored)
                escaped += letter == '\\' ? std::string("\\\\") : std::string(1, letter);
            script += "Extract\t" + stored + "\r\n";
            manifest += ",\n{\"name\": \"" + escaped + "\", \"source\": \"" + name + "\"}";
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
    TimedProcess(state, name, fixture.root / "peak.txt", prepare, check);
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

}  // namespace

int main(int argc, char** argv) {
    // The big file takes minutes to make and each of its runs writes 512 MiB: only when asked
    // for.
    ProcessArguments parsed = ParseProcessArguments(argc, argv);

    for (const Case& spec : kCases) {
        if (spec.big && !parsed.big) continue;
        // Every run is one whole extraction, so a few runs each, whatever the minimum time; a
        // short run (the test script's, which sets a minimum time) makes the fewest that give
        // a median.
        const int repetitions = spec.big || parsed.brief ? 3 : 5;
        for (auto* benchmark :
             {benchmark::RegisterBenchmark(Name("patch", spec).c_str(), PatchRun, &spec),
              benchmark::RegisterBenchmark(Name("tar", spec).c_str(), Reference, &spec, false, false),
              benchmark::RegisterBenchmark(Name("unzip", spec).c_str(), Reference, &spec, true, false),
              benchmark::RegisterBenchmark(Name("tar+sync", spec).c_str(), Reference, &spec, false, true),
              benchmark::RegisterBenchmark(Name("unzip+sync", spec).c_str(), Reference, &spec, true, true)})
            ProcessBenchmark(benchmark, repetitions);
    }
    return RunBenchmarks(parsed.argc(), parsed.argv(), [](const RatioReporter& reporter) {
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
