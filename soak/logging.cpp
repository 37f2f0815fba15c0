/*
 * Puts the logging library through rounds and checks what comes out. beginLogRound() installs a
 * binary file appender and a live checker and sets up a trigger; logLines() and fireTrigger() then
 * log numbered lines and the trigger's steps; endLogRound() flushes, takes the round down, replays
 * the file and compares its line count with the checker's. A line's text follows from its number,
 * so the checker needs no copy of what was logged. The round's state is a global without a lock,
 * so these calls must not overlap, while the totals are atomics that run on across rounds.
 */
#include "soak/logging.hpp"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>

#include "auf/auf_log2.hpp"
#include "auf/lifecycle.hpp"
#include "auf/log/appender.hpp"
#include "auf/log/config.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/file.hpp"
#include "auf/strand.hpp"
#include "qel/path.hpp"
#include "soak/ledger.hpp"
#include "soak/pattern.hpp"

namespace soak {
namespace {

namespace config = auf::log_config;
using auf::IntrusivePtr;

constexpr unsigned kQueueSizeL2 = 22;
constexpr unsigned kDumpedBufferBytes = 1 << 16;
constexpr std::uint64_t kTriggerWaitMs = 30'000;
constexpr std::uint32_t kLineStream = 0x20000;

auf::LogComponent* const g_lines = auf::createLogComponent("soak.lines", "The soak's checked lines", true);

void logLine(auf::LogLevel level, unsigned number, const std::string& text) {
    AUF_LOG(g_lines, level, "line %u %s", number, text);
}
void logStep(const char* step) { AUF_LOG(g_lines, auf::LL_Warning, "trigger step %s", step); }
// The keys are computed from the file and the format, so these must repeat the formats above
// exactly. With a wrong kLineKey the checker and the replay counter would both skip every line and
// still agree at zero.
constexpr unsigned kLineKey = auf::internal::messageKey(__FILE__, "line %u %s");
constexpr unsigned kStepKey = auf::internal::messageKey(__FILE__, "trigger step %s");

// What a line of number `number` says.
std::string lineText(unsigned number) {
    std::string text(number % 40, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = patternLetter(kLineStream, number * 64ULL + i);
    return text;
}

std::atomic<std::uint64_t> g_logged = 0;
std::atomic<std::uint64_t> g_delivered = 0;
std::atomic<std::uint64_t> g_lost = 0;
std::atomic<std::uint64_t> g_replayed = 0;
std::atomic<std::uint64_t> g_dumps = 0;
std::atomic<std::uint64_t> g_libraryErrors = 0;

// Checks that the lines arrive in order, each as it was logged, with a gap only where the next line says
// that lines were lost. Called on the log thread.
class LineChecker final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        if (key != kLineKey) return;
        const char* const rendered = formatter()->format(line, key, format, args, context);
        const std::string_view text = rendered ? rendered : "";
        // Searched for, since the formatter may put other text ahead of the message.
        const std::size_t at = text.find("line ");
        unsigned number = 0;
        if (at == std::string_view::npos || std::sscanf(text.data() + at, "line %u", &number) != 1) {
            ledger().fault("a line arrived as \"" + std::string(text) + "\"");
            return;
        }
        const std::string expected = "line " + std::to_string(number) + " " + lineText(number);
        // Only the expected length is compared, so anything after the message is ignored.
        if (text.substr(at, expected.size()) != expected) {
            ledger().fault("line " + std::to_string(number) + " arrived as \"" + std::string(text) + "\"");
        }
        if (number != next_) {
            // With 5 due, a flagged 8 counts 5, 6 and 7 as lost. The same 8 without the flag is a
            // fault, and so is a 4 either way.
            if (number < next_ || !(line.flags & auf::LogLineMetaData::kLinesWereLost)) {
                ledger().fault("line " + std::to_string(number) + " arrived while " + std::to_string(next_) +
                               " was due");
            } else {
                g_lost.fetch_add(number - next_, std::memory_order_relaxed);
            }
        }
        // Resumes from the line that came, so that a gap is reported once and not again for every
        // later line.
        next_ = number + 1;
        ++round_;
        g_delivered.fetch_add(1, std::memory_order_relaxed);
    }
    void ILogAppender_flush() override {}

    std::uint64_t round() const { return round_; }

private:
    unsigned next_ = 0;
    // Not atomic: the log thread writes it, and endLogRound() reads it only after the flush and
    // the checker's removal.
    std::uint64_t round_ = 0;
};

// Counts the lines of a replayed binary log.
class LineCounter final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& /*line*/, unsigned key, const char* /*format*/,
                          const auf::LogArgs& /*args*/, const auf::ILogContext& /*context*/) override {
        if (key == kLineKey) ++count;
    }
    void ILogAppender_flush() override {}
    // Holds because the log call does no more than bump an atomic.
    bool ILogAppender_isLockFree() const override { return true; }

    std::atomic<std::uint64_t> count = 0;
};

// The library's errors, which stay installed across stops. A leak at a stop is a fault.
class ErrorWatch final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        // The soak's own lines are left out because logLines() logs some of them at LL_Error.
        if (line.level < auf::LL_Error || line.component == g_lines) return;
        const char* const rendered = formatter()->format(line, key, format, args, context);
        const std::string_view text = rendered ? rendered : "";
        g_libraryErrors.fetch_add(1, std::memory_order_relaxed);
        if (text.find("leaked") != std::string_view::npos) {
            ledger().fault("the library reports at its stop: " + std::string(text));
        }
    }
    void ILogAppender_flush() override {}
};

// Ends the oldest trigger that the soak fired. Told on its own strand.
class TriggerListener final : public config::ITriggerListener, public auf::ReferenceCounted {
public:
    // A firing has to be reported by just one of triggered() and logDumped(), since each ends an
    // operation; a second report would find the queue empty and count as a fault.
    void triggered(const IntrusivePtr<config::TriggerConfig>& /*config*/,
                   const qel::HidingSystemTime& /*time*/) override {
        endOne();
    }
    void logDumped(const IntrusivePtr<config::TriggerConfig>& /*config*/, const qel::Path& file,
                   const qel::HidingSystemTime& /*time*/) override {
        g_dumps.fetch_add(1, std::memory_order_relaxed);
        // Comes before endOne(), since endLogRound() may go on as soon as no trigger is open.
        config::markLogFileProcessed(file);
        endOne();
    }

    void fired(OperationId id) {
        const std::lock_guard lock(mutex_);
        open_.push_back(id);
    }

    std::size_t open() const {
        const std::lock_guard lock(mutex_);
        return open_.size();
    }

    // The lines were lost, and so may the trigger's conditions be.
    void abandon() {
        const std::lock_guard lock(mutex_);
        for (const OperationId id : open_) ledger().end(id, Outcome::kCancelled);
        open_.clear();
    }

private:
    // Holds mutex_ while taking the ledger's. The ledger never calls back here, so the two are
    // always locked in this order.
    void endOne() {
        const std::lock_guard lock(mutex_);
        if (open_.empty()) {
            ledger().fault("a trigger fired that the soak had not fired");
            return;
        }
        ledger().end(open_.front(), Outcome::kDone);
        open_.pop_front();
    }

    mutable std::mutex mutex_;
    std::deque<OperationId> open_;
};

struct Round {
    IntrusivePtr<LineChecker> checker;
    IntrusivePtr<TriggerListener> listener;
    auf::InstalledLogAppender* checkerInstalled = nullptr;
    auf::InstalledLogAppender* fileInstalled = nullptr;
    std::string binaryLog;
    // The number of the next line. It restarts at 0 with each round, as the new checker's next_
    // does.
    unsigned next = 0;
};

Round g_round;

// Both conditions watch the same message key and are told apart by its first argument, "a" or "b".
// Re-enabling lets one configuration serve every firing of the round.
IntrusivePtr<config::TriggerConfig> trigger() {
    auto trigger = config::TriggerConfig::create();
    trigger->setName("soak");
    trigger->setReenableAfterTriggering(true);
    for (const char* step : {"a", "b"}) {
        trigger->addCondition(kStepKey);
        trigger->setConditionName(step);
        trigger->addArgMatcher(0, config::kMatchEqual, step);
    }
    trigger->addFilter(g_lines, auf::LL_Trace);
    return trigger;
}

qel::Path pathOf(const std::string& text) {
    qel::Path path;
    qel::pathFromFilename(path, text.c_str());
    return path;
}

}  // namespace

void prepareLogging(const std::string& configFile) {
    // Static because the library is given a bare pointer to its characters, which has to outlive
    // this call. The pointer is taken after the assignment, which may move them.
    static std::string location;
    location = configFile;
    config::g_enableLogConfig = 1;
    config::g_logConfigLocation = location.c_str();
    auf::g_configTraceFifoSizeL2 = kQueueSizeL2;
    const auto watch = auf::makeIntrusive<ErrorWatch>();
    auf::LogFactory::instance().addAppender(watch, auf::kLogInstallPermanent);
}

void beginLogRound(const std::string& binaryLog) {
    auf::LogFactory& factory = auf::LogFactory::instance();
    g_lines->setLevel(auf::LL_Trace);
    g_round = Round{};
    g_round.binaryLog = binaryLog;
    g_round.fileInstalled = factory.addAppender(
        auf::createBinaryFileLogAppender(pathOf(binaryLog), auf::LogFileOptions::create()), 0, "soak.lines");
    // The round goes on without the file, and endLogRound() then skips the replay.
    if (!g_round.fileInstalled) ledger().fault("cannot open the binary log " + binaryLog);
    g_round.checker = auf::makeIntrusive<LineChecker>();
    g_round.checkerInstalled = factory.addAppender(g_round.checker, 0, "soak.lines");

    const auto buffer = auf::ILogBuffer::createBufferOptions();
    buffer->addStore(kDumpedBufferBytes, auf::LL_Trace);
    config::setLogBufferConfig(buffer);
    const IntrusivePtr<config::TriggerConfig> triggers[] = {trigger()};
    config::internal::setLogTriggerConfig(triggers, 1, auf::LogFileOptions::create());
    g_round.listener = auf::makeIntrusive<TriggerListener>();
    config::addLogTriggerListener(auf::createStrand(auf::ThreadPoolPriority::kNormal), g_round.listener);
}

void logLines(unsigned count, std::uint32_t seed) {
    static constexpr auf::LogLevel kLevels[] = {auf::LL_Trace, auf::LL_Debug3, auf::LL_Debug1,
                                                auf::LL_Warning, auf::LL_Error};
    for (unsigned i = 0; i < count; ++i) {
        const unsigned number = g_round.next++;
        // Walks through the levels from a start set by the seed: seed 7 begins at index 2,
        // LL_Debug1.
        logLine(kLevels[(seed + i) % std::size(kLevels)], number, lineText(number));
        g_logged.fetch_add(1, std::memory_order_relaxed);
    }
}

// A trigger waits for its conditions again only once it has fired, just before its listeners are told; so
// the next firing waits for that.
void fireTrigger() {
    // Does not block: a call made while a firing is still open does nothing.
    if (g_round.listener->open() != 0) return;
    // Recorded before the steps are logged, because the listener can hear of the trigger on
    // another thread as soon as the second step is processed.
    g_round.listener->fired(ledger().begin(Kind::kTrigger));
    logStep("a");
    logStep("b");
}

void endLogRound() {
    auf::logFlush();
    // The listener is told on its own strand, so the flush alone does not prove that it has heard.
    // The loop polls for at most 30 seconds.
    const std::uint64_t deadline = nowMs() + kTriggerWaitMs;
    while (g_round.listener->open() != 0 && nowMs() < deadline) Sleep(10);
    if (g_round.listener->open() != 0) {
        if (auf::LogFactory::instance().overflow() || g_lost.load() != 0) {
            g_round.listener->abandon();
        } else {
            ledger().fault("a trigger whose conditions were logged did not fire");
        }
    }
    config::removeLogTriggerListener(g_round.listener);
    auf::LogFactory& factory = auf::LogFactory::instance();
    if (g_round.checkerInstalled) factory.removeAppender(g_round.checkerInstalled);
    // Removed before the replay, so that the round no longer writes to the file being read.
    if (g_round.fileInstalled) factory.removeAppender(g_round.fileInstalled);
    if (!g_round.fileInstalled) return;

    const auto counter = auf::makeIntrusive<LineCounter>();
    // A separate factory keeps the replayed lines away from the appenders of the main instance, so
    // ErrorWatch does not see them again.
    auf::LogFactory* const replay = auf::LogFactory::createDetachedInstance();
    replay->addAppender(counter, auf::kLogInstallLockFree);
    const qel::FileError error =
        replay->replayLogFile(pathOf(g_round.binaryLog), auf::ReplayLogOptions::create());
    auf::LogFactory::destroyDetachedInstance(replay);
    if (error != qel::FE_NONE) ledger().fault("the binary log " + g_round.binaryLog + " cannot be replayed");
    // Compared with the lines delivered, not logged, because a line lost in the queue reaches
    // neither appender: 1000 logged with 3 lost should give 997 on both sides.
    if (counter->count != g_round.checker->round()) {
        ledger().fault("the binary log holds " + std::to_string(counter->count.load()) + " lines where " +
                       std::to_string(g_round.checker->round()) + " were delivered");
    }
    g_replayed.fetch_add(counter->count.load(), std::memory_order_relaxed);
    DeleteFileA(g_round.binaryLog.c_str());
    g_round = Round{};
}

LogTotals logTotals() {
    // Read one by one, so totals taken while logging still runs may not fit together exactly.
    return {g_logged.load(),   g_delivered.load(), g_lost.load(),
            g_replayed.load(), g_dumps.load(),     g_libraryErrors.load()};
}

}  // namespace soak
