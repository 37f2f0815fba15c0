/*
 * Follows lines from the log statement to the appender across the log thread: order, copying,
 * overflow, flushing, and starts and stops of the library. `HookedAppender` lets a test run code
 * inside a delivery by logging at level ERROR, while other levels are simply recorded. `Gate` uses
 * this to hold the log thread in such a call until the test opens it. The `Delivery` tests run
 * with the library started, the `DeliveryAcrossStarts` tests start and stop it themselves.
 */
#include <functional>

#include "tests/support/runtime.hpp"

namespace {

using auf::LogFactory;
using auf::makeIntrusive;
using test::hasLineWith;
using test::kPatienceUs;
using test::RecordingAppender;
using testing::ElementsAre;

auf::LogComponent* g_log = auf::createLogComponent("test", "");

// Runs the action before it records a line of level ERROR.
class HookedAppender final : public RecordingAppender {
public:
    explicit HookedAppender(std::function<void()> action) : action_(std::move(action)) {}

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        // Runs on whichever thread delivers. Lines logged by the action itself should have another
        // level, or they could set it off again.
        if (line.level == auf::LL_Error) action_();
        RecordingAppender::ILogAppender_log(line, key, format, args, context);
    }

private:
    const std::function<void()> action_;
};

// Holds the log thread up.
struct Gate {
    void pass() {
        reached.post();
        open.wait();
    }

    void stopTheLogThread() {
        AUF_LOG(g_log, auf::LL_Error, "gate");
        // Returns only once the log thread is inside `pass`, so that everything logged afterwards
        // piles up behind it.
        ASSERT_TRUE(reached.wait(kPatienceUs));
    }

    auf::Event reached;
    auf::Flag open;
};

using Delivery = test::RuntimeTest;

TEST_F(Delivery, EachThreadsLinesArriveInOrderWithWhereTheyCameFrom) {
    constexpr int kThreads = 4;
    constexpr int kEach = 3000;
    const test::LogCapture log("test");
    unsigned ids[kThreads];
    test::onThreads(kThreads, [&](int thread) {
        ids[thread] = threadCurrentId();
        for (int i = 0; i < kEach; ++i) {
            std::string text = std::to_string(i);
            AUF_LOG(g_log, auf::LL_Warning, "%d:%s", thread, text);
            // Changes the string right after the statement: a line that only referred to it would
            // arrive with a question mark.
            text[0] = '?';
        }
    });

    int next[kThreads] = {};
    const auto lines = log.lines();
    for (const auto& line : lines) {
        // Reads the thread from a single digit, which holds for up to ten threads; the number
        // after the colon must then be the next one for that thread.
        const int thread = line.text[0] - '0';
        ASSERT_EQ(line.text.substr(2), std::to_string(next[thread]++));
        ASSERT_EQ(line.metadata.threadId, ids[thread]);
        ASSERT_EQ(line.deliveringThread, lines[0].deliveringThread);
    }
    EXPECT_THAT(next, testing::Each(kEach));
}

TEST_F(Delivery, APlainFormatIsCopiedUpToTheLargestMessage) {
    const test::LogCapture log;
    // What a line takes up besides the characters of its format. Subtracting it makes the whole
    // line exactly 65535 bytes, which still fits, and then 65536, which is refused and reported
    // with that size.
    const std::size_t overhead = sizeof(auf::LogLineMetaData) + 4 + sizeof(void*) + 4 + 1;
    for (const std::size_t size : {0xFFFFU, 0x10000U}) {
        std::string format(size - overhead, 'x');
        g_log->log(this, auf::LL_Warning, 1, format.c_str(), auf::LogArgs());
        format[0] = '?';
    }
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::ranges::count(texts, std::string(0xFFFF - overhead, 'x')), 1);
    EXPECT_THAT(texts, hasLineWith("Log line too huge; computed size = 65536 bytes"));
}

TEST_F(Delivery, AFullQueueDropsLinesAndSaysHowMany) {
    const test::Override small(auf::g_configTraceFifoSizeL2, 12);
    // Declared before the capture, whose appender refers to it, and so destroyed after it.
    Gate gate;
    const test::LogCapture log(nullptr, makeIntrusive<HookedAppender>([&] { gate.pass(); }));
    gate.stopTheLogThread();
    {
        const test::SetEventCounter calls;
        for (int i = 0; i < 200; ++i) AUF_LOG(g_log, auf::LL_Warning, "flood");
        // None of the 200 statements may set an event, even when the queue is full.
        EXPECT_EQ(calls.count(), 0);
    }
    EXPECT_TRUE(LogFactory::instance().overflow());
    gate.open.raise();
    auf::logFlush();
    qel::sleep(5000);
    AUF_LOG(g_log, auf::LL_Warning, "calm");

    const std::vector<std::string> texts = log.texts();
    // Lines marked with "(*)" were delivered as well, so both forms count. If 50 arrived, the
    // report has to begin with 150.
    const auto delivered = std::ranges::count(texts, "flood") + std::ranges::count(texts, "flood (*)");
    EXPECT_THAT(texts, testing::Contains("flood (*)"));
    EXPECT_THAT(texts, testing::Contains(testing::StartsWith(std::to_string(200 - delivered) +
                                                             " log line messages couldn't be allocated")));
    EXPECT_EQ(texts.back(), "calm");
    EXPECT_FALSE(LogFactory::instance().overflow());
}

TEST_F(Delivery, AFlushOnTheLogThreadIsRefused) {
    // The flush is called from within a delivery, where waiting for the log thread would mean
    // waiting for itself.
    const test::LogCapture log(nullptr, makeIntrusive<HookedAppender>(auf::logFlush));
    AUF_LOG(g_log, auf::LL_Error, "flush");
    auf::logFlush();
    EXPECT_THAT(log.texts(), hasLineWith("Flush from AsyncTraceThread ignored"));
}

TEST_F(Delivery, AStuckLogThreadIsGivenUpOnUntilTheNextStart) {
    Gate gate;
    const auto appender = makeIntrusive<HookedAppender>([&] { gate.pass(); });
    const test::LogCapture log("test", appender);
    const auto lockFree = makeIntrusive<RecordingAppender>();
    // Delivers on the calling thread and so still gets "lost" while the log thread is stuck. It is
    // not permanent, so the stop removes it and it misses "again".
    LogFactory::instance().addAppender(lockFree, auf::kLogInstallLockFree, "test");
    gate.stopTheLogThread();
    {
        // Applies in this block only and makes the flush give up after 20 ms.
        const test::Override brief(auf::g_systemTraceFlushTimeoutUs, 20'000);
        test::onThreads(1, [](int) { auf::logFlush(); });  // Its stack is gone when the log thread goes on.
    }
    AUF_LOG(g_log, auf::LL_Warning, "lost");
    // The timeout is back to its old value, but the gate is still closed, so this flush too has to
    // return without the log thread.
    auf::logFlush();
    gate.open.raise();
    auf::stop();

    ASSERT_TRUE(auf::init());
    AUF_LOG(g_log, auf::LL_Warning, "again");
    EXPECT_THAT(log.texts(), ElementsAre("gate", "again"));
    EXPECT_THAT(lockFree->texts(), ElementsAre("gate", "lost"));
}

TEST(DeliveryAcrossStarts, WithoutALogThreadTheCallerDeliversAndFlushes) {
    for (const bool started : {false, true}) {
        // The first round never starts the library, the second starts it in synchronous mode;
        // either way there is no log thread to hand lines to.
        const test::Override synchronous(auf::g_systemTraceSynchronous, started);
        ASSERT_TRUE(!started || auf::init());
        const auto appender = makeIntrusive<HookedAppender>([] {
            AUF_LOG(g_log, auf::LL_Warning, "from inside");
            auf::logFlush();
        });
        const test::LogCapture log("test", appender);
        AUF_LOG(g_log, auf::LL_Error, "outer");
        // The line and the flush made inside the delivery leave no trace: only "outer" is
        // recorded, and the single flush counted below is the one made outside.
        EXPECT_THAT(appender->texts(), ElementsAre("outer"));
        EXPECT_EQ(appender->lines().at(0).deliveringThread, threadCurrentId());
        auf::logFlush();
        EXPECT_EQ(appender->flushes, 1);
        if (started) auf::stop();
    }
}

TEST(DeliveryAcrossStarts, StopDeliversEverythingAndKeepsOnlyWhatIsPermanent) {
    const test::LogCapture permanent("test");
    const auto temporary = makeIntrusive<RecordingAppender>();
    LogFactory::instance().addAppender(temporary, 0, "test");
    ASSERT_TRUE(auf::init());
    for (int i = 0; i < 1000; ++i) AUF_LOG(g_log, auf::LL_Warning, "queued");
    auf::stop();
    // The stop has removed the temporary appender, so only the permanent capture gets this line:
    // 1001 against 1000.
    AUF_LOG(g_log, auf::LL_Warning, "stopped");

    EXPECT_EQ(temporary->lines().size(), 1000U);
    EXPECT_NE(temporary->lines().at(0).deliveringThread, threadCurrentId());
    EXPECT_EQ(temporary->refCount(), 1);
    EXPECT_EQ(permanent.lines().size(), 1001U);
}

TEST(DeliveryAcrossStarts, NoLineIsLostAndNoAppenderEnteredTwiceAsTheThreadComesAndGoes) {
    std::atomic<int> inside = 0;
    const test::LogCapture log("test", makeIntrusive<HookedAppender>([&] {
                                   // Delivery changes hands between the callers and the log thread
                                   // as the library starts and stops; a count above 1 would mean
                                   // that both were in the appender at once.
                                   EXPECT_EQ(++inside, 1);
                                   threadYield();
                                   --inside;
                               }));
    std::atomic<bool> done = false;
    std::atomic<std::size_t> logged = 0;
    test::onThreads(3, [&](int thread) {
        // Counts a line only after its statement has returned, and the total is compared once all
        // threads are through.
        for (; thread != 0 && !done; ++logged) {
            AUF_LOG(g_log, auf::LL_Error, "line");
            if (logged % 16 == 0) auf::logFlush();
        }
        for (int i = 0; thread == 0 && i < 10; ++i) {
            EXPECT_TRUE(auf::init());
            auf::stop();
        }
        done = true;
    });
    EXPECT_EQ(log.lines().size(), logged);
}

// Once the pools take no new workers, a log thread could wait for ever for one.
TEST(DeliveryAcrossStarts, AnAppenderAddedWhileTheLibraryStopsDoesNotHoldTheStopUp) {
    std::atomic<bool> done = false;
    test::onThreads(2, [&](int thread) {
        if (thread == 0) {
            for (int i = 0; i < 30; ++i) {
                EXPECT_TRUE(auf::init());
                auf::stop();
            }
            done = true;
        }
        // Keeps adding and removing for as long as the other thread starts and stops, so that
        // additions can fall into the middle of a stop.
        while (!done) {
            auf::InstalledLogAppender* const installed =
                LogFactory::instance().addAppender(makeIntrusive<RecordingAppender>(), 0, "test");
            AUF_LOG(g_log, auf::LL_Warning, "line");
            LogFactory::instance().removeAppender(installed);
        }
    });
}

}  // namespace
