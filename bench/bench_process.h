// What the benchmarks that time whole programs share: shell commands and files, a timed run
// of a command with its peak resident size, the command line that interleaves the runs at
// random, and the registration of a benchmark whose every run is one command.
//
// The peak is GNU time's, which reports the command's own and not that of the benchmark that
// forked it. Every run is one command, so a benchmark makes a few runs whatever the minimum
// time; the minimum time given on the command line marks a short run.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The program's name for its messages, set by ParseProcessArguments.
inline std::string gProcessBenchName = "bench";

// Runs a shell command; false (with a message) when it fails.
inline bool Shell(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "%s: failed: %s\n", gProcessBenchName.c_str(), command.c_str());
    return false;
}

inline std::string Quoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The largest peak resident size of any run of each benchmark, in KiB.
inline std::map<std::string, long> gPeaks;

// The processor time (user and system) of each benchmark's runs, in seconds, and their number.
struct ProcessorTime {
    double seconds = 0;
    int runs = 0;
};
inline std::map<std::string, ProcessorTime> gProcessorTimes;

// Times the command that prepare() returns, after it made what the command needs; check()
// looks at what the command did. GNU time writes the command's peak and processor time to
// peakFile.
template <typename Prepare, typename Check>
void TimedProcess(benchmark::State& state, const std::string& name, const std::filesystem::path& peakFile,
                  Prepare prepare, Check check) {
    long peak = 0;
    for (auto _ : state) {
        std::string command = prepare();
        std::string timed =
            "/usr/bin/time -f '%M %U %S' -o " + Quoted(peakFile) + " sh -c " + Quoted(command);
        auto started = std::chrono::steady_clock::now();
        int status = std::system(timed.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (status != 0 || !check()) {
            state.SkipWithError(("the run failed: " + command).c_str());
            break;
        }
        long runPeak = 0;
        double userTime = 0, systemTime = 0;
        if (std::sscanf(ReadFile(peakFile).c_str(), "%ld %lf %lf", &runPeak, &userTime, &systemTime) == 3) {
            ProcessorTime& used = gProcessorTimes[name];
            used.seconds += userTime + systemTime;
            ++used.runs;
        }
        peak = std::max(peak, runPeak);
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
    long& kept = gPeaks[name];
    kept = std::max(kept, peak);
}

// The peak of a benchmark in MiB, or a dash when it did not run.
inline std::string Peak(const std::string& name) {
    auto found = gPeaks.find(name);
    if (found == gPeaks.end() || found->second == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(found->second) / 1024);
    return text;
}

// The mean processor time of a benchmark's runs in seconds, 0 when it did not run.
inline double MeanProcessorTime(const std::string& name) {
    auto found = gProcessorTimes.find(name);
    return found == gProcessorTimes.end() || found->second.runs == 0
               ? 0.0
               : found->second.seconds / found->second.runs;
}

// The command line for benchmark::Initialize, with random interleaving unless it was set, and
// what the program's own options asked for.
struct ProcessArguments {
    std::vector<char*> arguments;  // ends with a null pointer
    bool big = false;              // --big-file, taken out of the arguments
    bool brief = false;            // a minimum time was given: a short run

    int argc() const { return static_cast<int>(arguments.size()) - 1; }
    char** argv() { return arguments.data(); }
};

inline ProcessArguments ParseProcessArguments(int argc, char** argv) {
    ProcessArguments parsed;
    if (argc > 0) gProcessBenchName = std::filesystem::path(argv[0]).filename().string();
    bool interleaving = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--big-file") == 0) {
            parsed.big = true;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleaving = true;
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) parsed.brief = true;
        parsed.arguments.push_back(argv[i]);
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving && !parsed.arguments.empty())
        parsed.arguments.insert(parsed.arguments.begin() + 1, interleave);
    parsed.arguments.push_back(nullptr);
    return parsed;
}

// One run per repetition, timed by TimedProcess, in milliseconds; the median, min and max of
// the repetitions shown.
inline void ProcessBenchmark(benchmark::internal::Benchmark* benchmark, int repetitions) {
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
