/*
 * Runs lines through chains of filters and appenders and compares the text that comes out at the
 * end. Most tests use a detached factory of their own, once with log-thread delivery and once
 * lock-free, so an expectation has to hold for both. Lines enter through `log`, pass the marking
 * filters in chain order, and are read back through `textsOf`, which flushes first. The last test
 * uses the process-wide factory instead, because it looks at what the library itself logs.
 */
#include <functional>

#include "tests/support/runtime.hpp"

namespace {

using auf::ILogAppender;
using auf::ILogContext;
using auf::LogArgs;
using auf::LogFactory;
using auf::LogLineMetaData;
using auf::makeIntrusive;
using test::RecordingAppender;
using testing::ElementsAre;
using testing::IsEmpty;

// Passes each line on once for each of its marks, with that mark added.
class MarkingFilter final : public auf::AbstractLogFilter {
public:
    explicit MarkingFilter(std::string marks) : marks_(std::move(marks)) {}

    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        // An empty mark string makes no call at all, which drops the line; two marks make two
        // calls, so "-" with "ab" goes on as "-a" and "-b". The marked format is a temporary that
        // lives only until the call returns, so whatever follows has to copy it to keep it.
        for (const char mark : marks_) {
            next.ILogAppender_log(line, key, (std::string(format) + mark).c_str(), args, context);
        }
    }

private:
    const std::string marks_;
};

// Leaves `ILogAppender_isLockFree` as its base class has it, which the warning test at the end
// relies on.
class ActingAppender final : public auf::AbstractLogAppender {
public:
    explicit ActingAppender(std::function<void()> action) : action_(std::move(action)) {}
    void ILogAppender_log(const LogLineMetaData&, unsigned, const char*, const LogArgs&,
                          const ILogContext&) override {
        action_();
    }
    void ILogAppender_flush() override {}

private:
    const std::function<void()> action_;
};

// Everything holds for the lock-free chain and for the log thread's.
class Chain : public test::RuntimeTest, public testing::WithParamInterface<unsigned> {
protected:
    void TearDown() override {
        // The factory goes first, while the runtime that the base class takes down is still there.
        LogFactory::destroyDetachedInstance(&factory_);
        RuntimeTest::TearDown();
    }

    auf::IntrusivePtr<RecordingAppender> record(const char* component = nullptr, int threshold = 0,
                                                int force = auf::kLogNothing, unsigned flags = 0) {
        // The parameter is combined with the flags of the test, so a helper call follows the
        // delivery mode under test without naming it.
        const auto appender = makeIntrusive<RecordingAppender>(threshold, force, auf::kLogFormatObject);
        factory_.addAppender(appender, GetParam() | flags, component);
        return appender;
    }

    auf::InstalledLogFilter* mark(const char* marks, const char* component = nullptr, unsigned flags = 0) {
        return factory_.addFilter(makeIntrusive<MarkingFilter>(marks), GetParam() | flags, component);
    }

    void log(const char* text, const char* component = "", int level = 20, const void* object = nullptr) {
        // Goes straight to the factory, without the level check of a log statement, so that the
        // chain alone decides who gets the line. The text serves as the format with no arguments,
        // so it should hold no percent sign.
        factory_.dispatch({factory_.component(component), object, level, 0, 0}, 1, text, LogArgs());
    }

    std::vector<std::string> textsOf(const auf::IntrusivePtr<RecordingAppender>& appender) {
        // With the log thread, lines may still be queued at this point; the flush brings them to
        // the appender before it is read.
        factory_.flush();
        return appender->texts();
    }

    LogFactory& factory_ = *LogFactory::createDetachedInstance();
};
// 0 selects delivery by the log thread, the other value delivery on the thread that logs.
INSTANTIATE_TEST_SUITE_P(Both, Chain, testing::Values(0U, auf::kLogInstallLockFree));

TEST_P(Chain, AnAppenderGetsItsComponentsAndLevels) {
    factory_.rootComponent()->setLevel(20);
    const auto net = record("net");
    const auto root = record("");
    // A null component takes the lines of all components, while "" above takes only those of the
    // root itself. The force level of 10 lets the line "10" through although the component level
    // is 20.
    const auto forced = record(nullptr, 0, 10);
    // Forcing does not lift the appender's own threshold: with 30 it misses "10" and the lines of
    // level 20, and gets only "30".
    const auto severe = record(nullptr, 30, 10);
    for (const char* name : {"", "net", "net.dns", "netx"}) log((std::string("in ") + name).c_str(), name);
    log("10", "net", 10);
    log("30", "netx", 30);

    EXPECT_THAT(textsOf(net), ElementsAre("in net", "in net.dns"));
    EXPECT_THAT(textsOf(root), ElementsAre("in "));
    EXPECT_THAT(textsOf(forced), ElementsAre("in ", "in net", "in net.dns", "in netx", "10", "30"));
    EXPECT_THAT(textsOf(severe), ElementsAre("30"));
    // Both sides are compared as truth values: the delivering thread is the caller exactly when
    // the chain is lock-free.
    EXPECT_EQ(net->lines()[0].deliveringThread == threadCurrentId(), GetParam() == auf::kLogInstallLockFree);
    EXPECT_EQ(factory_.addAppender(nullptr), nullptr);
}

TEST_P(Chain, FiltersChangeMultiplyAndDropLinesInTheirOrder) {
    const auto appender = record();
    auto* const twice = mark("ab");
    mark("n", "net");
    mark("", "dropped");
    // Installed last but placed first, so its "0" comes before every other mark. A line of
    // "net.dns" becomes "-0", then "-0a" and "-0b", then "-0an" and "-0bn".
    mark("0", nullptr, auf::kLogInstallFirst);
    log("-");
    log("-", "net.dns");
    log("-", "dropped");
    // Lines logged before the removal still carry "a" and "b", even if the log thread has not
    // delivered them yet; the next one leaves as "-0" only.
    factory_.removeFilter(twice);
    log("-");
    EXPECT_THAT(textsOf(appender), ElementsAre("-0a", "-0b", "-0an", "-0bn", "-0"));
}

TEST_P(Chain, LegacyFiltersWaitForALegacyAppender) {
    const auto appender = record();
    mark("L", nullptr, auf::kLogInstallLegacy);
    // Taken out again while it is still waiting, so its "X" must not turn up once the legacy
    // appender arrives.
    factory_.removeFilter(mark("X", nullptr, auf::kLogInstallLegacy));
    log("-");
    // From here on the legacy filters act, the waiting "L" before the "M" added later, and they
    // change what the ordinary appender gets too.
    record(nullptr, 0, auf::kLogNothing, auf::kLogInstallLegacy);
    mark("M", nullptr, auf::kLogInstallLegacy);
    log("-");
    EXPECT_THAT(textsOf(appender), ElementsAre("-", "-LM"));
}

TEST_P(Chain, AnObjectKeepsItsFirstNameUntilThatIsCleared) {
    factory_.addFilter(auf::createObjectNameFilter(), GetParam());
    const auto appender = record();
    const auto* const object = reinterpret_cast<void*>(0x10);
    for (const std::string name : {"first", "second"}) factory_.setObjectName(object, name.c_str());
    log("a", "", 20, object);
    // The line "a" may still be queued when the name is cleared, yet it has to show the name it
    // was logged under.
    factory_.clearObjectName(object);
    log("b", "", 20, object);
    EXPECT_THAT(textsOf(appender), ElementsAre("first@00000010: a", "@00000010: b"));
}

TEST_P(Chain, AnAppenderGetsTheLinesOfItsTimeAndIsFlushedAndReleasedAtItsRemoval) {
    record();
    log("before");
    const auto appender = makeIntrusive<RecordingAppender>();
    auto* const installed = factory_.addAppender(appender, GetParam());
    for (int i = 0; i < 200; ++i) log("during");
    factory_.removeAppender(installed);
    log("after");
    // Read before `textsOf` flushes the factory, so the one flush counted is that of the removal.
    // The reference count of 1 is the test's own pointer.
    EXPECT_EQ(appender->flushes, 1);
    EXPECT_EQ(appender->refCount(), 1);
    EXPECT_EQ(textsOf(appender), std::vector<std::string>(200, "during"));
}

TEST_P(Chain, RemovalWaitsForCallsWhileOtherThreadsKeepLogging) {
    std::atomic<bool> done = false;
    test::onThreads(4, [&](int thread) {
        while (thread != 0 && !done) {
            log("busy");
            qel::sleep(GetParam() == 0 ? 1000 : 0);
        }
        for (int i = 0; thread == 0 && i < 50; ++i) {
            // Both counters live on the stack of one round and the action refers to them. A
            // removal that returned during a call would leave that call writing to dead variables,
            // and would show as `entered` differing from `left`.
            std::atomic<int> entered = 0;
            std::atomic<int> left = 0;
            auto* const installed = factory_.addAppender(makeIntrusive<ActingAppender>([&] {
                                                             ++entered;
                                                             threadYield();
                                                             ++left;
                                                         }),
                                                         GetParam());
            // Makes sure the appender is in use by the time it is removed.
            EXPECT_TRUE(test::eventually([&] { return entered > 0; }));
            factory_.removeAppender(installed);
            EXPECT_EQ(entered, left);
        }
        done = true;
    });
}

TEST_P(Chain, AnAppenderMayChangeTheFactoryAndRemoveItself) {
    const auto later = makeIntrusive<RecordingAppender>();
    auf::InstalledLogAppender* self = nullptr;
    int calls = 0;
    self = factory_.addAppender(makeIntrusive<ActingAppender>([&] {
                                    ++calls;
                                    // The action runs inside a delivery, so each of these calls
                                    // must return without waiting for that delivery to end. `self`
                                    // is already set, since nothing is logged before `addAppender`
                                    // has returned.
                                    factory_.removeAppender(self);
                                    factory_.component("made.inside")->setLevel(1);
                                    factory_.addAppender(later, GetParam(), "later");
                                    factory_.flush();
                                }),
                                GetParam());
    log("first");
    // With the log thread, "second" could otherwise be logged before the action has installed
    // `later`.
    factory_.flush();
    log("second", "later");
    EXPECT_THAT(textsOf(later), ElementsAre("second"));
    EXPECT_EQ(calls, 1);
}

TEST(ProcessChain, WarnsOfABlockingAppenderAmongTheLockFreeOnes) {
    const test::LogCapture log;
    LogFactory& factory = LogFactory::instance();
    factory.removeAppender(factory.addAppender(makeIntrusive<RecordingAppender>(), auf::kLogInstallLockFree));
    EXPECT_THAT(log.texts(), testing::Not(test::hasLineWith("ERROR!")));
    factory.removeAppender(
        factory.addAppender(makeIntrusive<ActingAppender>([] {}), auf::kLogInstallLockFree));
    EXPECT_THAT(log.texts(), test::hasLineWith("ERROR! Vantrel synchronous log in use!"));
}

}  // namespace
