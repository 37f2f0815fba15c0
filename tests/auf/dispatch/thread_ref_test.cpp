/*
 * Checks the life of a logical thread: start, join, stop and restart, and the transports it owns.
 * Bodies are held at an event, so that the test can look at a running thread before letting it
 * end. Tracers captured in bodies and messages count the live closures, which shows when the
 * thread destroys them.
 */
#include "auf/thread_ref.hpp"

#include "auf/standard_transports.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::ThreadRef;
using test::kPatienceUs;

using LogicalThread = test::RuntimeTest;

TEST_F(LogicalThread, RunsOneBodyAtATimeAndCanRunAgain) {
    ThreadRef thread(nullptr);
    int result = -1;
    EXPECT_STREQ(thread.name(), "UnnamedThread");
    EXPECT_EQ(thread.id(), auf::kNoThreadId);
    // Joining a thread that was never started succeeds at once and stores 0 over the initial -1.
    EXPECT_TRUE(thread.join(auf::kWaitForever, &result));
    EXPECT_EQ(result, 0);

    for (const int run : {1, 2}) {
        auf::Event proceed;
        std::atomic<unsigned> id = 0;
        std::atomic<int> live = 0;
        thread.start([&, tracer = test::Tracer(live)] {
            id = threadCurrentId();
            proceed.wait();
            thread.setJoinReturnValue(run);
        });
        // Starting a running thread drops the new body without running it. Its tracer goes too, so
        // `live` is 1 and not 2.
        thread.start([tracer = test::Tracer(live)] { ADD_FAILURE(); });
        EXPECT_EQ(live, 1);
        EXPECT_EQ(thread.state(), ThreadRef::State::kRunning);
        const unsigned announced = thread.id();
        // The body still waits for `proceed`, so this join has to time out.
        EXPECT_FALSE(thread.join(2000));

        // One thread releases the body while two others join through their own copies of the
        // reference. Both must get the result, so the first join may not use it up.
        test::onThreads(3, [&](int i) {
            if (i == 0) return proceed.post();
            int joined = 0;
            EXPECT_TRUE(ThreadRef(thread).join(kPatienceUs, &joined));
            EXPECT_EQ(joined, run);
        });
        EXPECT_EQ(announced, id);
        EXPECT_EQ(live, 0);
        EXPECT_EQ(thread.state(), ThreadRef::State::kFinished);
    }
}

TEST_F(LogicalThread, StopAsksTheBodyToEnd) {
    const test::LogCapture log("auf");
    ThreadRef thread("slow");
    auf::Event proceed;
    thread.start([&] {
        proceed.wait();
        // The first stop timed out, but its request stays set. The body is released only after
        // that stop, so it can't look too early.
        EXPECT_TRUE(thread.done());
    });
    EXPECT_FALSE(thread.stop(2000));
    EXPECT_THAT(log.texts(), test::hasLineWith("the target thread (slow) is leaked"));
    proceed.post();
    EXPECT_TRUE(thread.stop(kPatienceUs));
}

TEST_F(LogicalThread, HasThePartsThatItsFlagsAskFor) {
    for (unsigned flags = 0; flags < 8; ++flags) {
        SCOPED_TRACE(flags);
        ThreadRef thread("parts", flags, 8);
        // Waiting needs the wake event and at least one transport. The wake event is the highest
        // flag, so a value above it has both.
        const bool canWait = flags > ThreadRef::kWakeEvent;
        EXPECT_TRUE(thread.isGood());
        EXPECT_EQ(thread.supportsWait(), canWait);
        EXPECT_EQ(thread.wait(0), canWait ? 0 : -1);
        for (const unsigned key : {auf::kStandardTransportKey, auf::kRealtimeTransportKey}) {
            // The key is the position of the transport's bit: flags 5 has bits 0 and 2, so key 0
            // is present and key 1 is not. An absent transport answers -1, an empty one 0.
            const bool present = (flags >> key & 1) != 0;
            EXPECT_EQ(thread.dispatchOne(key, nullptr), present ? 0 : -1);
            if (!present) continue;
            auf::post(thread.getTransport(key), [] {});
            EXPECT_EQ(thread.wait(0), canWait ? 1 : -1);
            EXPECT_EQ(thread.dispatchOne(key, nullptr), 1);
        }
    }
    EXPECT_FALSE(ThreadRef("huge", ThreadRef::kRealtimeTransport, 40).isGood());
    EXPECT_STREQ(ThreadRef::initial().name(), "Initial thread");
    EXPECT_EQ(ThreadRef::initial(), ThreadRef::initial());
}

TEST_F(LogicalThread, OwnsTransportsUnderTheKeysThatWereHandedOut) {
    ThreadRef thread("keys");
    // These checks come before the allocations below, as keys 2 and 5 are illegal until they have
    // been handed out.
    EXPECT_FATAL(thread.getTransport(2), 4, "getTransport: illegal transport key (2)");
    EXPECT_FATAL(thread.attachTransport(nullptr, 1), 4, "attach transport to standard key (1)");
    EXPECT_FATAL(thread.clearTransport(5), 4, "clearTransport: illegal transport key (5)");
    // Keys go up from 2, and the answer stays at 8 when asked once more.
    for (const unsigned expected : {2U, 3U, 4U, 5U, 6U, 7U, 8U, 8U}) {
        EXPECT_EQ(auf::threadTransportKeyAllocate(), expected);
    }

    std::atomic<int> live = 0;
    for (int i = 0; i < 2; ++i) {
        // In the second round this replaces the transport under key 7 and destroys the call still
        // queued in it, so `live` is 1 again after the post, not 2.
        thread.attachTransport(new auf::DefaultStandardTransport(nullptr), 7);
        auf::post(thread.getTransport(7), [tracer = test::Tracer(live)] {});
        EXPECT_EQ(live, 1);
    }
    thread.clearTransport(7);
    EXPECT_EQ(live, 0);
}

}  // namespace
