// The goals of the benchmarks: each row compares a case of ours with its peer in the same run.
//
// Every case counts its operations with state.SetItemsProcessed, from each of its threads. Its figure is
// then that count per second of wall time, or, for what a caller pays, the time that one operation takes
// on one of the case's threads.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Prints each run as usual, and keeps the median of every case and the cases that failed.
class MedianCollector final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The median of the case registered under that name with that many threads, or null.
    const Run* median(std::string_view name, int threads) const;
    // The error of a case that failed, or null.
    const std::string* error(std::string_view name, int threads) const;

private:
    std::vector<Run> medians_;
    std::vector<Run> failures_;
};

// Prints one line per goal and returns whether every case that ran met its goal.
bool reportGoals(const MedianCollector& results);

}  // namespace bench
