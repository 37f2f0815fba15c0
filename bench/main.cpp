// Runs the benchmarks with the library started, then judges them by the goals.
//
//     bench.exe [Google Benchmark's flags]
//
// Each case is repeated and judged by its median. It exits with 1 when a case that ran missed its goal.
#include <benchmark/benchmark.h>

#include <vector>

#include "auf/lifecycle.hpp"
#include "bench/goals.hpp"

int main(int argc, char** argv) {
    // Defaults, which flags given later override.
    std::vector<char*> arguments{argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=0.2";
    arguments.insert(arguments.end(), {repetitions, aggregates, minTime});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

    // The background read of the root certificates would only disturb the figures.
    auf::g_enablePreloadAtStartup = false;
    if (!auf::init()) return 1;
    bench::MedianCollector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    auf::stop();
    benchmark::Shutdown();
    return bench::reportGoals(results) ? 0 : 1;
}
