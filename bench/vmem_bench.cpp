// VMem against the C library's malloc and free on the same work: a steady mix of frees
// and requests over a working set of live blocks, sizes log-uniform from 8 bytes to
// 64 KiB, each block filled as a program fills its buffers. The sequence is random with a
// fixed seed, so both allocators see exactly the same requests. Prints VMem / malloc.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "vexil/core/vmem.h"

namespace {

constexpr uint32_t kWorkingSet = 2048;  // live blocks
constexpr uint32_t kSteps = 1 << 16;    // one pass over the sequence

struct Step {
    uint32_t slot;  // the block in this slot is freed and replaced
    uint32_t size;
};

struct Mix {
    const char* name;
    uint32_t minSize;
    uint32_t maxSize;
};

// The main mix, and two parts of it that show where the time goes.
const Mix kMixes[] = {{"mix", 8, 65536}, {"small", 8, 2048}, {"pages", 4096, 65536}};

std::vector<Step> MakeSequence(const Mix& mix) {
    std::mt19937 random(0x5EED);
    std::uniform_real_distribution<double> logSize(std::log(double(mix.minSize)),
                                                   std::log(double(mix.maxSize)));
    std::uniform_int_distribution<uint32_t> slot(0, kWorkingSet - 1);
    std::vector<Step> steps(kSteps);
    for (Step& step : steps) {
        step.slot = slot(random);
        step.size = static_cast<uint32_t>(std::exp(logSize(random)));
    }
    return steps;
}

struct VMemAllocator {
    static void* Alloc(uint32_t size) { return VMem::Alloc(size, "vmem_bench.cpp", __LINE__); }
    static void Free(void* pointer) { VMem::Free(pointer, "vmem_bench.cpp", __LINE__); }
};

struct MallocAllocator {
    static void* Alloc(uint32_t size) { return malloc(size); }
    static void Free(void* pointer) { free(pointer); }
};

template <typename Allocator>
void Run(benchmark::State& state, const Mix* mix) {
    std::vector<Step> steps = MakeSequence(*mix);
    std::vector<void*> live(kWorkingSet);
    // The working set is built before timing starts.
    for (uint32_t i = 0; i < kWorkingSet; ++i) {
        live[i] = Allocator::Alloc(steps[i].size);
        memset(live[i], static_cast<int>(i), steps[i].size);
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const Step& step : steps) {
            Allocator::Free(live[step.slot]);
            void* block = Allocator::Alloc(step.size);
            memset(block, static_cast<int>(step.slot), step.size);
            live[step.slot] = block;
            bytes += step.size;
        }
        benchmark::ClobberMemory();
    }
    for (void* block : live)
        Allocator::Free(block);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Mix& mix : kMixes) {
        benchmark::RegisterBenchmark((std::string("VMem/") + mix.name).c_str(), Run<VMemAllocator>, &mix)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("malloc/") + mix.name).c_str(), Run<MallocAllocator>, &mix)
            ->Unit(benchmark::kMillisecond);
    }
    return RunBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        for (const Mix& mix : kMixes) {
            std::string label = std::string(mix.name) + " VMem / malloc";
            reporter.PrintRatio(label.c_str(), std::string("VMem/") + mix.name,
                                std::string("malloc/") + mix.name,
                                mix.minSize == 8 && mix.maxSize == 65536 ? "  (goal: at most 2)" : "");
        }
    });
}
