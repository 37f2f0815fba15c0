/*
 * Judges benchmark results against a fixed table of goals. While the benchmarks run,
 * MedianCollector prints each report and keeps the medians and failures; afterwards reportGoals
 * looks up both sides of each row there, by name and thread count. Judging turns the library's
 * item rate into a rate or a time per operation, divides ours by the peer's and compares that with
 * the bound. A row whose cases were not run is shown but does not count as missed, so a filtered
 * run can still succeed.
 */
#include "bench/goals.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {
namespace {

// Operations per second, which is better when higher, or nanoseconds per operation on one thread.
enum class Measure { kRate, kTime };

// The name must equal what nameOf builds, arguments included, as in "scale/vantrel/1000". The
// thread count is matched separately.
struct Case {
    const char* name;
    int threads = 1;
};

// A row with a counter also needs a named peer, because judge reads the counter from both sides.
struct Goal {
    const char* row;
    Measure measure;
    Case ours;
    Case peer;  // With no name, the bound is in nanoseconds per operation.
    double bound;
    const char* unit = "ops/s";
    // A second bound, on how far our figure of that counter may exceed the peer's.
    const char* counter = nullptr;
    // As a ratio: 0.25 lets our figure be at most a quarter of the peer's.
    double counterBound = 0;
};

// A rate must reach the peer's times the bound; a time and a counter must stay within it.
constexpr Goal kGoals[] = {
    {"log-off", Measure::kTime, {"log-off/vantrel"}, {}, 2},
    {"log-call", Measure::kTime, {"log-call/vantrel"}, {"log-call/spdlog"}, 0.2},
    {"log-call-4", Measure::kTime, {"log-call/vantrel", 4}, {"log-call/spdlog", 4}, 0.2},
    {"log-file",
     Measure::kRate,
     {"log-file/vantrel"},
     {"log-file/spdlog"},
     1,
     "lines/s",
     "bytes_per_line",
     0.25},
    {"pool-post", Measure::kRate, {"pool-post/vantrel"}, {"pool-post/asio"}, 2, "calls/s"},
    {"pool-post-4", Measure::kRate, {"pool-post/vantrel", 4}, {"pool-post/asio", 4}, 2, "calls/s"},
    {"strand-post", Measure::kRate, {"strand-post/vantrel"}, {"strand-post/asio"}, 2, "calls/s"},
    {"strand-post-4", Measure::kRate, {"strand-post/vantrel", 4}, {"strand-post/asio", 4}, 2, "calls/s"},
    {"pool-alloc", Measure::kTime, {"pool-alloc/vantrel"}, {"pool-alloc/malloc"}, 1},
    {"mutex", Measure::kTime, {"mutex/vantrel"}, {"mutex/slim-lock"}, 1.5},
    {"tcp-echo", Measure::kRate, {"tcp-echo/vantrel"}, {"tcp-echo/asio"}, 0.8, "round trips/s"},
    {"tcp-bulk", Measure::kRate, {"tcp-bulk/vantrel"}, {"tcp-bulk/asio"}, 0.9, "64 KiB/s"},
    {"udp", Measure::kRate, {"udp/vantrel"}, {"udp/asio"}, 0.9, "datagrams/s"},
    {"scale", Measure::kTime, {"scale/vantrel/1000"}, {"scale/vantrel/10"}, 1.5},
};

// Leaves out the suffixes that the library adds to a full name, such as those for real time and
// threads, so the table can use the plain registered name.
std::string nameOf(const benchmark::BenchmarkReporter::Run& run) {
    const auto& name = run.run_name;
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

// The library derives this counter from SetItemsProcessed. A case that never called it gives 0,
// which figureOf turns into NAN.
double itemsPerSecond(const benchmark::BenchmarkReporter::Run& run) {
    const auto items = run.counters.find("items_per_second");
    return items == run.counters.end() ? 0 : items->second.value;
}

// A missing counter gives NAN, which fails the comparison in judge, so the goal is missed instead
// of passing unnoticed.
double counterOf(const benchmark::BenchmarkReporter::Run& run, const char* counter) {
    const auto found = run.counters.find(counter);
    return found == run.counters.end() ? NAN : found->second.value;
}

// The figure of a case in the goal's measure.
double figureOf(const benchmark::BenchmarkReporter::Run& run, Measure measure) {
    const double rate = itemsPerSecond(run);
    if (rate <= 0) return NAN;
    // The rate is the sum over all threads, so a time has to be scaled back to one of them: 4
    // threads with 20 million operations a second together spend 200 ns on each.
    return measure == Measure::kRate ? rate : static_cast<double>(run.threads) * 1e9 / rate;
}

// Shortens a figure for the table: 1234567 becomes "1.23M ops/s" and 2500 becomes "2.5k ops/s".
// NAN, which marks a figure that does not exist, becomes "-".
std::string format(double figure, Measure measure, const char* unit) {
    char text[48];
    if (std::isnan(figure)) return "-";
    if (measure == Measure::kTime) {
        std::snprintf(text, sizeof text, figure < 100 ? "%.2f ns" : "%.0f ns", figure);
    } else if (figure >= 1e6) {
        std::snprintf(text, sizeof text, "%.2fM %s", figure / 1e6, unit);
    } else {
        std::snprintf(text, sizeof text, "%.1fk %s", figure / 1e3, unit);
    }
    return text;
}

// How one goal fared: "met", "MISSED", or why it could not be judged.
struct Verdict {
    std::string ours, peer, ratio, goal, outcome;
    // Also set for cases that failed, but not for those that were not run.
    bool missed = false;
};

// Settles a row in stages: a recorded error ends it first, then a missing result, and only then
// are figures compared. The goal's text is made before that, so it is shown in each of these
// outcomes.
Verdict judge(const Goal& goal, const MedianCollector& results) {
    Verdict verdict;
    const char* const sense = goal.measure == Measure::kRate ? ">=" : "<=";
    char text[64];
    std::snprintf(text, sizeof text, goal.peer.name ? "%s %g" : "%s %g ns", sense, goal.bound);
    verdict.goal = text;
    if (goal.counter) {
        std::snprintf(text, sizeof text, ", %s <= %g", goal.counter, goal.counterBound);
        verdict.goal += text;
    }

    // Errors go before medians, since a case can have a usable run and a failed one. A failing
    // peer also counts as a miss, because nothing is left to compare with.
    for (const Case* side : {&goal.ours, &goal.peer}) {
        if (!side->name) continue;
        if (const std::string* error = results.error(side->name, side->threads)) {
            verdict.outcome = "FAILED: " + std::string(side->name) + ": " + *error;
            verdict.missed = true;
            return verdict;
        }
    }
    const auto* ours = results.median(goal.ours.name, goal.ours.threads);
    const auto* peer = goal.peer.name ? results.median(goal.peer.name, goal.peer.threads) : nullptr;
    // Leaves missed false, so picking out some benchmarks does not fail the others.
    if (!ours || (goal.peer.name && !peer)) {
        verdict.outcome = "not run";
        return verdict;
    }

    const double ourFigure = figureOf(*ours, goal.measure);
    const double peerFigure = peer ? figureOf(*peer, goal.measure) : NAN;
    verdict.ours = format(ourFigure, goal.measure, goal.unit);
    verdict.peer = format(peerFigure, goal.measure, goal.unit);
    // Without a peer this is our figure itself, in nanoseconds. With one, 6 million calls a second
    // against 2.5 million give 2.4, which meets a bound of 2.
    const double ratio = peer ? ourFigure / peerFigure : ourFigure;
    bool met = goal.measure == Measure::kRate ? ratio >= goal.bound : ratio <= goal.bound;
    // With "-" as the format, the extra argument is ignored.
    std::snprintf(text, sizeof text, peer ? "%.3g" : "-", ratio);
    verdict.ratio = text;
    if (goal.counter) {
        // Both bounds must hold: 20 bytes a line against 60 gives 0.333, which misses 0.25 however
        // good the rate was.
        const double counterRatio = counterOf(*ours, goal.counter) / counterOf(*peer, goal.counter);
        met = met && counterRatio <= goal.counterBound;
        std::snprintf(text, sizeof text, ", %.3g", counterRatio);
        verdict.ratio += text;
    }
    // NAN here means that one side had no item rate. Comparisons with NAN are false, so without
    // this branch the row would read as a plain miss.
    if (std::isnan(ratio)) {
        verdict.outcome = "FAILED: no operations were counted";
        verdict.missed = true;
    } else {
        verdict.outcome = met ? "met" : "MISSED";
        verdict.missed = !met;
    }
    return verdict;
}

// Serves const and non-const vectors alike, and so returns a pointer that can be written through
// only for the latter. The first match wins.
template <typename Runs>
auto* findIn(Runs& runs, std::string_view name, std::int64_t threads) {
    for (auto& run : runs) {
        if (run.threads == threads && nameOf(run) == name) return &run;
    }
    // The cast gives both returns the same type, which auto* needs. The element inside decltype is
    // not evaluated, so an empty vector is no problem.
    return static_cast<decltype(&runs[0])>(nullptr);
}

}  // namespace

void MedianCollector::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Failed runs are kept apart, so their figures never take the place of a median.
        // Aggregates other than the median, such as the mean, are only printed.
        if (run.error_occurred) {
            failures_.push_back(run);
        } else if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
            // A case with repetitions ends with its median, which then replaces the single runs.
            if (Run* const known = findIn(medians_, nameOf(run), run.threads)) {
                *known = run;
            } else {
                medians_.push_back(run);
            }
        }
    }
}

// The pointer leads into the vector, so it holds only until the next ReportRuns, which may move
// the elements.
const benchmark::BenchmarkReporter::Run* MedianCollector::median(std::string_view name, int threads) const {
    return findIn(medians_, name, threads);
}

// If several repetitions failed, this is the error of the first one reported.
const std::string* MedianCollector::error(std::string_view name, int threads) const {
    const Run* const failed = findIn(failures_, name, threads);
    return failed ? &failed->error_message : nullptr;
}

bool reportGoals(const MedianCollector& results) {
    bool allMet = true;
    std::printf("\n%-14s %-24s %-24s %-12s %-30s %s\n", "row", "ours", "peer", "ratio", "goal", "outcome");
    // Goes on after a miss, so that the table is complete.
    for (const Goal& goal : kGoals) {
        const Verdict verdict = judge(goal, results);
        allMet = allMet && !verdict.missed;
        std::printf("%-14s %-24s %-24s %-12s %-30s %s\n", goal.row, verdict.ours.c_str(),
                    verdict.peer.c_str(), verdict.ratio.c_str(), verdict.goal.c_str(),
                    verdict.outcome.c_str());
    }
    std::fflush(stdout);
    return allMet;
}

}  // namespace bench
