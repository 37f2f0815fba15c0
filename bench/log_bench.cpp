// Log statements beside spdlog's: one below its threshold, the caller's cost of a line that a background
// thread renders, and the rate of lines into a file.
//
// A line has three numbers on both sides. The background work is alike too: our log thread and spdlog's pool
// thread each render every line as text with their standard layout and count it, and the case checks that
// every line arrived. The file case writes our binary log with its default options against spdlog's file
// sink, and reads both files back.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "auf/auf_log2.hpp"
#include "auf/log/appender.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/file.hpp"
#include "auf/log/options.hpp"
#include "qel/path.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Lines that one thread logs before it waits for the background to catch up. With four threads at most four
// bursts are in flight: well inside spdlog's default queue of 8192 lines and our default FIFO.
constexpr int kBurstLines = 1024;
constexpr int kBursts = 100;
constexpr std::size_t kSpdlogQueueLines = 8192;
// How long the background may take to catch up before the lines that it has not taken count as lost.
constexpr auto kPatience = std::chrono::seconds(5);
// Lines between two flushes in the file case, and the most that may be queued there.
constexpr int kFileLines = 65536;
constexpr int kFileIterations = 4;
constexpr std::int64_t kFileLinesInFlight = 8192;

auf::LogComponent* const g_offLog = auf::createLogComponent("bench.off", "Statements below the threshold");
auf::LogComponent* const g_callLog = auf::createLogComponent("bench.call", "Lines of the log benchmarks");

// ---- Below the threshold ----

void logOffVantrel(benchmark::State& state) {
    g_offLog->setLevel(auf::LL_Warning);
    int evaluated = 0;
    for (auto _ : state) {
        AUF_LOG(g_offLog, auf::LL_Debug3, "Frame %d of stream %d took %d us", ++evaluated, 7, 42);
    }
    if (evaluated != 0) {
        state.SkipWithError("the arguments of a statement below its threshold were evaluated");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(logOffVantrel)->Name("log-off/vantrel");

// spdlog evaluates its arguments before it tests the level, so these are plain values.
void logOffSpdlog(benchmark::State& state) {
    spdlog::logger logger("bench.off");
    logger.set_level(spdlog::level::warn);
    int frame = 0;
    for (auto _ : state) {
        logger.debug("Frame {} of stream {} took {} us", frame, 7, 42);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(logOffSpdlog)->Name("log-off/spdlog");

// ---- The caller's cost ----

// Renders each line of the benchmark's component with the global formatter, and counts it.
class CountingAppender final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        if (line.component != g_callLog) return;
        const char* const text = formatter()->format(line, key, format, args, context);
        benchmark::DoNotOptimize(text);
        lines.fetch_add(1, std::memory_order_release);
    }
    void ILogAppender_flush() override {}

    std::atomic<std::int64_t> lines = 0;
};

// The same for spdlog: its formatter, then a count.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<std::int64_t> lines = 0;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t text;
        formatter_->format(message, text);
        benchmark::DoNotOptimize(text.data());
        lines.fetch_add(1, std::memory_order_release);
    }
    void flush_() override {}
};

// What the threads of one run share: made before they start, and checked by thread 0 once all have ended.
struct CallRun {
    std::atomic<std::int64_t> logged = 0;
    const std::atomic<std::int64_t>* arrived = nullptr;
};

// Returns once `arrived` has reached `target`, or the background has had its patience's worth of time.
void awaitArrival(const std::atomic<std::int64_t>& arrived, std::int64_t target) {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (arrived.load(std::memory_order_acquire) < target && Clock::now() < deadline) {
        std::this_thread::yield();
    }
}

// Times each burst of lines on the caller's thread, then waits, untimed, until the background has taken every
// line logged so far.
template <typename LogLine>
void runBursts(benchmark::State& state, CallRun& run, LogLine logLine) {
    int frame = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBurstLines; ++i) logLine(++frame, state.thread_index(), i);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        awaitArrival(*run.arrived, run.logged.fetch_add(kBurstLines) + kBurstLines);
    }
    state.SetItemsProcessed(state.iterations() * kBurstLines);
    if (state.thread_index() == 0 && run.arrived->load() != run.logged.load()) {
        state.SkipWithError("lines were lost on their way to the background");
    }
}

struct VantrelCallRun : CallRun {
    VantrelCallRun() : appender(auf::makeIntrusive<CountingAppender>()) {
        installed = auf::LogFactory::instance().addAppender(appender);
        arrived = &appender->lines;
    }
    ~VantrelCallRun() { auf::LogFactory::instance().removeAppender(installed); }

    const auf::IntrusivePtr<CountingAppender> appender;
    auf::InstalledLogAppender* installed;
};

// spdlog's asynchronous logger as its documentation sets it up: one pool thread, the default queue, and a
// caller that waits when that is full.
struct SpdlogCallRun : CallRun {
    SpdlogCallRun()
        : pool(std::make_shared<spdlog::details::thread_pool>(kSpdlogQueueLines, 1)),
          sink(std::make_shared<CountingSink>()),
          logger(std::make_shared<spdlog::async_logger>("bench.call", sink, pool,
                                                        spdlog::async_overflow_policy::block)) {
        logger->set_level(spdlog::level::debug);
        arrived = &sink->lines;
    }

    const std::shared_ptr<spdlog::details::thread_pool> pool;  // Joins its thread last.
    const std::shared_ptr<CountingSink> sink;
    const std::shared_ptr<spdlog::async_logger> logger;  // It hands its pool shared pointers to itself.
};

// One and four callers, each timed by its bursts.
void asCallCase(benchmark::internal::Benchmark* call) {
    call->Threads(1)->Threads(4)->Iterations(kBursts)->UseManualTime();
}

std::unique_ptr<VantrelCallRun> g_vantrelCall;
std::unique_ptr<SpdlogCallRun> g_spdlogCall;

void logCallVantrel(benchmark::State& state) {
    runBursts(state, *g_vantrelCall, [](int frame, int stream, int us) {
        AUF_LOG(g_callLog, auf::LL_Debug1, "Frame %d of stream %d took %d us", frame, stream, us);
    });
}
BENCHMARK(logCallVantrel)
    ->Name("log-call/vantrel")
    ->Setup([](const benchmark::State&) { g_vantrelCall = std::make_unique<VantrelCallRun>(); })
    ->Teardown([](const benchmark::State&) { g_vantrelCall.reset(); })
    ->Apply(asCallCase);

void logCallSpdlog(benchmark::State& state) {
    spdlog::async_logger& logger = *g_spdlogCall->logger;
    runBursts(state, *g_spdlogCall, [&](int frame, int stream, int us) {
        logger.info("Frame {} of stream {} took {} us", frame, stream, us);
    });
}
BENCHMARK(logCallSpdlog)
    ->Name("log-call/spdlog")
    ->Setup([](const benchmark::State&) { g_spdlogCall = std::make_unique<SpdlogCallRun>(); })
    ->Teardown([](const benchmark::State&) { g_spdlogCall.reset(); })
    ->Apply(asCallCase);

// ---- Into a file ----

// A folder of the case's own, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name)
        : path_(std::filesystem::temp_directory_path() /
                (std::string("vantrel-bench-") + name + "-" + std::to_string(GetCurrentProcessId()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path operator/(const char* file) const { return path_ / file; }

private:
    std::filesystem::path path_;
};

// Counts the lines that a replay delivers.
class ReplayCounter final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& /*line*/, unsigned /*key*/, const char* /*format*/,
                          const auf::LogArgs& args, const auf::ILogContext& /*context*/) override {
        if (args.count() == 3) ++lines;
    }
    void ILogAppender_flush() override {}
    bool ILogAppender_isLockFree() const override { return true; }

    std::int64_t lines = 0;
};

std::int64_t linesInBinaryLog(const std::filesystem::path& file) {
    qel::Path path;
    if (!path.initFromPath(file.c_str())) return -1;
    auf::LogFactory* const factory = auf::LogFactory::createDetachedInstance();
    const auto counter = auf::makeIntrusive<ReplayCounter>();
    factory->addAppender(counter, auf::kLogInstallLockFree);
    const bool read = factory->replayLogFile(path, auf::ReplayLogOptions::create()) == qel::FE_NONE;
    auf::LogFactory::destroyDetachedInstance(factory);
    return read ? counter->lines : -1;
}

std::int64_t linesInTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::int64_t lines = 0;
    for (std::string text; std::getline(in, text);) lines += text.find("took") != std::string::npos;
    return lines;
}

void reportFile(benchmark::State& state, const std::filesystem::path& file, std::int64_t lines,
                std::int64_t found) {
    if (found != lines) {
        state.SkipWithError(
            ("the file holds " + std::to_string(found) + " of " + std::to_string(lines) + " lines").c_str());
        return;
    }
    state.SetItemsProcessed(lines);
    state.counters["bytes_per_line"] = static_cast<double>(std::filesystem::file_size(file)) /
                                       static_cast<double>(std::max<std::int64_t>(lines, 1));
}

// Passes every call on to a file appender, and counts the lines, so that the case can bound those in flight.
class CountingFileAppender final : public auf::AbstractLogAppender {
public:
    explicit CountingFileAppender(auf::IntrusivePtr<auf::ILogAppender> file) : file_(std::move(file)) {}

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        file_->ILogAppender_log(line, key, format, args, context);
        lines.fetch_add(1, std::memory_order_release);
    }
    void ILogAppender_flush() override { file_->ILogAppender_flush(); }
    void ILogAppender_setObjectName(const void* object, const char* name) override {
        file_->ILogAppender_setObjectName(object, name);
    }
    void ILogAppender_clearObjectName(const void* object) override {
        file_->ILogAppender_clearObjectName(object);
    }
    auf::LogLevel ILogAppender_threshold() const override { return file_->ILogAppender_threshold(); }
    auf::LogLevel ILogAppender_forceThreshold() const override {
        return file_->ILogAppender_forceThreshold();
    }
    void ILogAppender_close() override { file_->ILogAppender_close(); }

    std::atomic<std::int64_t> lines = 0;

private:
    const auf::IntrusivePtr<auf::ILogAppender> file_;
};

// Each iteration logs its lines, with at most kFileLinesInFlight of them queued, and flushes the file.
void logFileVantrel(benchmark::State& state) {
    const ScratchFolder folder("vantrel");
    const std::filesystem::path file = folder / "lines.blog";
    qel::Path path;
    path.initFromPath(file.c_str());
    const auf::IntrusivePtr<auf::ILogAppender> binary =
        auf::createBinaryFileLogAppender(path, auf::LogFileOptions::create());
    if (!binary) return state.SkipWithError("the file could not be opened");
    const auto counter = auf::makeIntrusive<CountingFileAppender>(binary);
    auf::InstalledLogAppender* const installed =
        auf::LogFactory::instance().addAppender(counter, 0, "bench.call");

    std::int64_t frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFileLines; ++i) {
            AUF_LOG(g_callLog, auf::LL_Debug1, "Frame %d of stream %d took %d us", static_cast<int>(++frame),
                    7, i);
            if (i % kBurstLines == 0) awaitArrival(counter->lines, frame - kFileLinesInFlight);
        }
        auf::logFlush();
    }
    auf::LogFactory::instance().removeAppender(installed);
    reportFile(state, file, frame, linesInBinaryLog(file));
}
BENCHMARK(logFileVantrel)->Name("log-file/vantrel")->Iterations(kFileIterations)->UseRealTime();

// spdlog's synchronous logger, its fastest ordinary way into a file from one thread.
void logFileSpdlog(benchmark::State& state) {
    const ScratchFolder folder("spdlog");
    const std::filesystem::path file = folder / "lines.log";
    std::int64_t frame = 0;
    {
        spdlog::logger logger("bench.call",
                              std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true));
        for (auto _ : state) {
            for (int i = 0; i < kFileLines; ++i) {
                logger.info("Frame {} of stream {} took {} us", ++frame, 7, i);
            }
            logger.flush();
        }
    }
    reportFile(state, file, frame, linesInTextFile(file));
}
BENCHMARK(logFileSpdlog)->Name("log-file/spdlog")->Iterations(kFileIterations)->UseRealTime();

}  // namespace
