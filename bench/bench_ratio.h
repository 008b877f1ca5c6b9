// What every benchmark program of ours shares: a console reporter that also keeps each
// benchmark's time by name, so that the program can print the ratios against the reference
// that it measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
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
            if (run.run_type == Run::RT_Aggregate)
                aggregates_[{run.run_name.function_name, run.aggregate_name}] = run.GetAdjustedRealTime();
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

    // An aggregate of a benchmark's repetitions by its name ("min", "max" when the benchmark
    // computes them), 0 when there is none.
    double Aggregate(const std::string& name, const std::string& aggregate) const {
        auto found = aggregates_.find({name, aggregate});
        return found == aggregates_.end() ? 0.0 : found->second;
    }

    // As PrintRatio, with the ratios of the minima and of the maxima beside when both
    // benchmarks computed them.
    void PrintRatioRange(const char* label, const std::string& name, const std::string& reference,
                         const char* goal = "") const {
        double time = Time(name), base = Time(reference);
        if (time <= 0 || base <= 0) return;
        double low = Aggregate(name, "min"), lowBase = Aggregate(reference, "min");
        double high = Aggregate(name, "max"), highBase = Aggregate(reference, "max");
        if (low > 0 && lowBase > 0 && high > 0 && highBase > 0)
            std::printf("%-42s = %.2f  (min %.2f, max %.2f)%s\n", label, time / base, low / lowBase,
                        high / highBase, goal);
        else
            std::printf("%-42s = %.2f%s\n", label, time / base, goal);
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::pair<std::string, std::string>, double> aggregates_;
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
