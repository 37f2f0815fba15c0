// Fixtures for tests of the running library.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/lifecycle.hpp"
#include "auf/log/args.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "auf/strand.hpp"
#include "qel/abort.hpp"
#include "tests/support/basics.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program_checks.hpp"

namespace test {

// Small numbers as tags, so that recorded events show them.
inline auf::AsyncTag* tagOf(std::uintptr_t number) { return reinterpret_cast<auf::AsyncTag*>(number); }

// For a state that no event announces.
template <typename Condition>
[[nodiscard]] bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kPatienceUs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        qel::sleep(1000);
    }
    return true;
}

// Runs `body` on the transport and waits for it.
template <typename Transport, typename Body>
void runOn(Transport&& transport, Body body) {
    auf::Event done;
    auf::post(transport, [&] {
        body();
        done.post();
    });
    done.wait();
}

// Counts its own live copies, to show that a closure has been destroyed.
class Tracer {
public:
    explicit Tracer(std::atomic<int>& live) : live_(live) { ++live_; }
    Tracer(const Tracer& other) : Tracer(other.live_) {}
    ~Tracer() { --live_; }

private:
    std::atomic<int>& live_;
};

// Keeps the lines that it is given, with only their messages as text.
class RecordingAppender : public auf::AbstractLogAppender {
public:
    struct Line {
        auf::LogLineMetaData metadata;
        unsigned key;
        std::string text;  // without the newline
        unsigned deliveringThread;
    };

    explicit RecordingAppender(auf::LogLevel threshold = 0, auf::LogLevel force = auf::kLogNothing,
                               unsigned fields = 0)
        : AbstractLogAppender(options(threshold, force, fields)) {}

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        const std::lock_guard lock(mutex_);
        const char* const rendered = formatter()->format(line, key, format, args, context);
        std::string text = rendered ? rendered : "\n";
        text.pop_back();
        lines_.push_back({line, key, std::move(text), threadCurrentId()});
    }

    void ILogAppender_flush() override { ++flushes; }
    bool ILogAppender_isLockFree() const override { return true; }

    std::vector<Line> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const Line& line : lines()) texts.push_back(line.text);
        return texts;
    }

    std::atomic<int> flushes = 0;

private:
    static auf::IntrusivePtr<auf::LogAppenderOptions> options(auf::LogLevel threshold, auf::LogLevel force,
                                                              unsigned fields) {
        auto options = auf::LogAppenderOptions::create();
        options->setFormatter(auf::createStandardLogFormatter(fields));
        options->setThreshold(threshold);
        options->setForceThreshold(force);
        return options;
    }

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// What is logged while it exists, whether the library starts or stops meanwhile.
class LogCapture {
public:
    explicit LogCapture(const char* component = nullptr, auf::IntrusivePtr<RecordingAppender> appender =
                                                             auf::makeIntrusive<RecordingAppender>())
        : appender_(std::move(appender)),
          installed_(
              auf::LogFactory::instance().addAppender(appender_, auf::kLogInstallPermanent, component)) {}
    ~LogCapture() { auf::LogFactory::instance().removeAppender(installed_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<RecordingAppender::Line> lines() const {
        auf::logFlush();
        return appender_->lines();
    }

    std::vector<std::string> texts() const {
        auf::logFlush();
        return appender_->texts();
    }

private:
    const auf::IntrusivePtr<RecordingAppender> appender_;
    auf::InstalledLogAppender* const installed_;
};

inline auto hasLineWith(const std::string& text) { return testing::Contains(testing::HasSubstr(text)); }

// A test that leaks library objects or calls on purpose says so with one of these, and lets go of them before
// the scope ends, since a later stop would wait for them again. Otherwise a stop of the library that times
// out waiting for them fails the test that made it, with the library's list of what was left.
inline std::atomic<int>& leaksOnPurpose() {
    static std::atomic<int> scopes = 0;
    return scopes;
}

class LeaksOnPurpose {
public:
    LeaksOnPurpose() { ++leaksOnPurpose(); }
    ~LeaksOnPurpose() { --leaksOnPurpose(); }
    LeaksOnPurpose(const LeaksOnPurpose&) = delete;
    LeaksOnPurpose& operator=(const LeaksOnPurpose&) = delete;
};

namespace internal {

// Reads the lines of each stop of the library as they are made, on the thread that stops it.
class LeakReport final : public auf::AbstractLogAppender {
public:
    static LeakReport& instance() {
        static const auto report = auf::makeIntrusive<LeakReport>();
        return *report;
    }

    // It sees only the levels of the stop's lines, so that it costs the rest nothing.
    auf::LogLevel ILogAppender_threshold() const override { return auf::LL_Debug4; }

    void ILogAppender_log(const auf::LogLineMetaData& /*line*/, unsigned /*key*/, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& /*context*/) override {
        char text[1024];
        if (args.render(text, sizeof text, format) < 0) return;
        const std::string_view line = text;
        const std::lock_guard lock(mutex_);
        if (line.starts_with("Timeout waiting for objects!")) {
            listing_ = true;
            left_.clear();
        } else if (listing_ && line.starts_with("Vantrel is now shutting down logging")) {
            report();
        } else if (listing_ && isListed(line)) {
            (left_ += line) += '\n';
        }
    }
    void ILogAppender_flush() override {}
    bool ILogAppender_isLockFree() const override { return true; }

    // For a stop whose last line this did not see.
    void reportPending() {
        const std::lock_guard lock(mutex_);
        if (listing_) report();
    }

    bool leaked() const { return leaked_; }

private:
    static bool isListed(std::string_view line) {
        for (const std::string_view start : {"Outstanding ", "ObjectID ", "Call ID "}) {
            if (line.starts_with(start)) return true;
        }
        return false;
    }

    void report() {
        listing_ = false;
        if (leaksOnPurpose() != 0) return;
        // Within a test the failure is its own; outside one only the program can fail.
        if (!testing::UnitTest::GetInstance()->current_test_info()) leaked_ = true;
        ADD_FAILURE() << "The library's stop found these objects and calls still alive:\n" << left_;
        // They never go, so every later stop would wait for them again.
        auf::g_objectCheckDisabled = true;
        std::puts("Later stops of the library in this program no longer wait for objects.");
    }

    std::mutex mutex_;
    bool listing_ = false;
    std::string left_;
    std::atomic<bool> leaked_ = false;
};

// Reports a leak at the end of the test that made it, before its result is printed. The report listens only
// from the beginning of each stop until the next start or the end of the test: any appender, even one that
// takes only some components, makes lines of every component worth building, and tests look at that.
class LeakCheck final : public testing::EmptyTestEventListener {
public:
    // A test may install hooks of its own; it then goes unchecked until it ends.
    void OnTestStart(const testing::TestInfo& /*test*/) override { installHooks(); }

    void OnTestEnd(const testing::TestInfo& /*test*/) override {
        LeakReport::instance().reportPending();
        stopListening();
    }

    static void install() {
        auf::g_logObjectLeaks = true;
        installHooks();
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        testing::TestEventListener* const printer = listeners.Release(listeners.default_result_printer());
        listeners.Append(new LeakCheck);
        listeners.Append(printer);
    }

    static bool passed() {
        LeakReport::instance().reportPending();
        stopListening();
        return !LeakReport::instance().leaked();
    }

private:
    static void installHooks() {
        auf::stopHookInstall([](void* /*argument*/) { startListening(); }, nullptr);
        auf::initHookInstall([](void* /*argument*/) { stopListening(); }, nullptr);
    }

    // Lock-free, so that the report is made on the stopping thread and starts no log thread.
    static void startListening() {
        const std::lock_guard lock(listening().mutex);
        if (listening().appender) return;
        listening().appender = auf::LogFactory::instance().addAppender(
            auf::IntrusivePtr(&LeakReport::instance()), auf::kLogInstallPermanent | auf::kLogInstallLockFree,
            "auf");
    }

    static void stopListening() {
        const std::lock_guard lock(listening().mutex);
        if (auto* const appender = std::exchange(listening().appender, nullptr)) {
            auf::LogFactory::instance().removeAppender(appender);
        }
    }

    struct Listening {
        std::mutex mutex;  // Stops and tests may run on different threads.
        auf::InstalledLogAppender* appender = nullptr;
    };
    static Listening& listening() {
        static Listening listening;
        return listening;
    }
};

// With VANTREL_TEST_MUTEX_DIAGNOSTICS set in the environment, every start of the library runs the deadlock
// monitor and the lock orderer, and either ends the program at its first finding. The environment is read
// before the tests, while the program has one thread.
inline void useMutexDiagnosticsIfAsked() {
    if (!std::getenv("VANTREL_TEST_MUTEX_DIAGNOSTICS")) return;  // NOLINT(concurrency-mt-unsafe): see above
    auf::g_configMutexDeadlockMonitorEnabled = true;
    auf::g_configMutexOrdererEnabled = true;
    auf::g_configMutexOrdererAbortOnPotential = true;
}

// Wine brings its store of root certificates up to date in the first use of it by each process, and the
// processes of a prefix take turns at that under one semaphore. One that ends inside it, as the child of a
// death test may, leaves every other process waiting for the store forever. So starts of the library in
// these programs copy the store only where a test asks for that.
inline void startWithoutRootCertPreload() { auf::g_enablePreloadAtStartup = false; }

inline const bool kProgramChecksRegistered = [] {
    g_programChecks = {[] {
                           startWithoutRootCertPreload();
                           useMutexDiagnosticsIfAsked();
                           LeakCheck::install();
                       },
                       LeakCheck::passed};
    return true;
}();

}  // namespace internal

// Runs each test in a freshly started library.
class RuntimeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(auf::init()); }
    void TearDown() override { auf::stop(); }
};

// In the child of a death test: the log goes to standard error, and an abort's code becomes the exit code.
inline void prepareToAbort() {
    auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
    // The fail-fast call, which not every system that runs the tests passes the code through, goes with the
    // platform layer. The runtime works on without it.
    if (auf::g_aufUp != 0) qel::stop();
    exitWithExceptionCodes();
}

// In the child of a death test that crashes on purpose: the library runs, each line reaches standard error as
// soon as it is made, and the exception's code becomes the exit code.
inline void prepareToCrash() {
    exitWithExceptionCodes();
    auf::g_systemTraceSynchronous = 1;
    auf::init();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
}

}  // namespace test

// The statement ends the process with that reason, after a log line that contains `message`.
#define EXPECT_FATAL(statement, reason, message)                                                \
    EXPECT_EXIT((test::prepareToAbort(), [&] { statement; }()),                                 \
                testing::ExitedWithCode(static_cast<int>(qel::kAbortExceptionCode | (reason))), \
                testing::HasSubstr(message))
