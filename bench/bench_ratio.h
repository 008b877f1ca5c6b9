// What every benchmark program of ours shares: a console reporter that also keeps each
// benchmark's time by name, so that the program can print the ratios against the reference
// that it measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A benchmark with repetitions counts by its median, others by their one run.
            if (run.run_type == Run::RT_Iteration)
                times_.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
            else if (run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark by its registered name, 0 when it did not run.
    double Time(const std::string& name) const {
        auto found = times_.find(name);
        return found == times_.end() ? 0.0 : found->second;
    }

    // Prints "label = time(name) / time(reference)" when both ran.
    void PrintRatio(const char* label, const std::string& name, const std::string& reference,
                    const char* goal = "") const {
        double time = Time(name), base = Time(reference);
        if (time > 0 && base > 0) std::printf("%-42s = %.2f%s\n", label, time / base, goal);
    }

  private:
    std::map<std::string, double> times_;
};

// Runs the registered benchmarks and then prints what the program makes of their times.
inline int RunBenchmarks(int argc, char** argv,
                         const std::function<void(const RatioReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
