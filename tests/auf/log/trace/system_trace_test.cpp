/*
 * Drives the tracing interface from end to end: channels are set up, hooks installed, records
 * written whole or reserved and committed, and the tests compare what reached the hook. Seen is
 * the recording receiver in most of them. Its entries() flushes the log before it reads, so
 * pending records have been delivered by then, and that flush shows up as one more "flush" entry
 * in the expected lists. A hook holds a bare pointer to its receiver, so each test keeps the
 * receiver alive until the hook is removed or the library has stopped.
 */
#include <cstring>

#include "auf/log/trace.hpp"
#include "tests/support/runtime.hpp"

namespace {

// What one hook was given: "channel-name:data|extra" for a record, "flush" for a flush.
class Seen {
public:
    // A null channel marks a flush, so data and extra are read only when there is a channel. Both
    // are taken by length, not up to a terminator: 5 bytes of "hello" and an extraSize of 8 with
    // "12345678" give "hello|12345678".
    static void onRecord(const AufTraceChannel* channel, const void* data, unsigned size, const void* extra,
                         void* self) {
        auto& seen = *static_cast<Seen*>(self);
        std::string entry = "flush";
        if (channel) {
            entry = std::string(static_cast<const char*>(data), size) + "|" +
                    std::string(static_cast<const char*>(extra), channel->extraSize);
            // The extra block follows the data without padding, even after an odd size such as 5.
            EXPECT_EQ(static_cast<const char*>(extra), static_cast<const char*>(data) + size);
        }
        // The hook may run on another thread than the test that reads the entries. The text is
        // built beforehand, so the lock covers just the append.
        const std::lock_guard lock(seen.mutex_);
        seen.entries_.push_back(std::move(entry));
    }

    // The flush must come before the lock: the hook takes the same mutex, and a flush that waits
    // for the hook would never end. The exchange empties the list, so each call returns what came
    // since the one before.
    std::vector<std::string> entries() {
        auf::logFlush();
        const std::lock_guard lock(mutex_);
        return std::exchange(entries_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The channel is enabled by hand and otherwise zero. Several tests write through it without
// registering it, so delivery doesn't depend on registration.
AufTraceChannel channelWithExtra(unsigned extraSize) {
    AufTraceChannel channel = {};
    channel.extraSize = extraSize;
    channel.enabled = 1;
    return channel;
}

using SystemTrace = test::RuntimeTest;

TEST_F(SystemTrace, HooksGetRecordsWithTheirExtraBlocksAndTheFlushes) {
    AufTraceChannel channel = channelWithExtra(8);
    ASSERT_TRUE(aufTraceRegisterChannel(&channel, "test"));
    EXPECT_NE(channel.registration, nullptr);
    Seen seen;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));

    EXPECT_TRUE(aufTrace(channel, "hello", 5, "12345678"));
    // The channel still has 8 extra bytes, but none are given here. Their content is left open,
    // which is why the check below compares only the 9 characters of "no extra|".
    EXPECT_TRUE(auf::trace(channel, "no extra", 8, nullptr));
    void* handle = nullptr;
    void* extra = nullptr;
    // Reserves 3 bytes of data plus the channel's 8 extra bytes in one piece. The caller fills
    // both in place, and the handle is what later commits or abandons the record.
    void* const data = aufTraceAlloc(channel, 3, handle, extra);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(extra, static_cast<char*>(data) + 3);
    std::memcpy(data, "abc", 3);
    std::memcpy(extra, "ABCDEFGH", 8);
    aufTraceCommit(handle);
    void* const dropped = auf::traceAlloc(channel, 4, handle, extra);
    ASSERT_NE(dropped, nullptr);
    // An abandoned record leaves no entry with the hook.
    aufTraceAbandon(handle);
    // Committing a null handle, as a caller would after a refused reservation, is accepted and
    // delivers nothing.
    auf::traceCommit(nullptr);
    aufTraceFlush();

    const std::vector<std::string> entries = seen.entries();
    aufTraceRemoveHook(Seen::onRecord);
    // Three records, the explicit flush, and the flush that entries() makes.
    ASSERT_EQ(entries.size(), 5U);
    EXPECT_EQ(entries[0], "hello|12345678");
    EXPECT_EQ(entries[1].substr(0, 9), "no extra|");
    EXPECT_EQ(entries[2], "abc|ABCDEFGH");
    EXPECT_THAT(std::vector(entries.begin() + 3, entries.end()), testing::ElementsAre("flush", "flush"));
}

// The reserved record is committed before the second is written, and they arrive in that order.
// With an extraSize of 0 nothing follows the bar in an entry.
TEST_F(SystemTrace, ReservedRecordsArriveWhenTheyAreCommittedAndInOrder) {
    AufTraceChannel channel = channelWithExtra(0);
    Seen seen;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    void* handle = nullptr;
    void* extra = nullptr;
    void* const first = aufTraceAlloc(channel, 5, handle, extra);
    ASSERT_NE(first, nullptr);
    std::memcpy(first, "first", 5);
    aufTraceCommit(handle);
    EXPECT_TRUE(aufTrace(channel, "second", 6, nullptr));
    EXPECT_THAT(seen.entries(), testing::ElementsAre("first|", "second|", "flush"));
    aufTraceRemoveHook(Seen::onRecord);
}

TEST_F(SystemTrace, RefusesRecordsOfDisabledChannelsAndThoseThatCannotBeHeld) {
    AufTraceChannel channel = channelWithExtra(0);
    channel.enabled = 0;
    Seen seen;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    EXPECT_FALSE(aufTrace(channel, "off", 3, nullptr));
    // Refusing a record because its channel is off doesn't count as a failed allocation.
    EXPECT_EQ(aufTraceReadResetAllocFails(), 0);
    channel.enabled = 1;
    // The data size leaves room for only 3 more bytes in 32 bits. An extraSize of 0 tests the data
    // size alone; with 0xFFFFFFFF the sum wraps round to 0xFFFFFFFB. The null data pointer also
    // shows that the refusal comes before any copying.
    for (const unsigned extraSize : {0U, 0xFFFFFFFFU}) {
        channel.extraSize = extraSize;
        EXPECT_FALSE(aufTrace(channel, nullptr, 0xFFFFFFFC, nullptr));
        void* handle = nullptr;
        void* extra = nullptr;
        EXPECT_EQ(aufTraceAlloc(channel, 0xFFFFFFFC, handle, extra), nullptr);
    }
    EXPECT_THAT(seen.entries(), testing::ElementsAre("flush"));
    aufTraceRemoveHook(Seen::onRecord);
    // Once the last hook is gone, no dispatcher remains.
    EXPECT_EQ(auf::traceDispatcher(), nullptr);
}

TEST_F(SystemTrace, RemovingTakesOutOneHookOfAPairAtATime) {
    AufTraceChannel channel = channelWithExtra(0);
    Seen seen;
    Seen other;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    // The same function and receiver may be installed twice, and then each record and each flush
    // arrives twice. Both hooks get the record before either gets the flush.
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    ASSERT_TRUE(aufTrace(channel, "1", 1, nullptr));
    EXPECT_THAT(seen.entries(), testing::ElementsAre("1|", "1|", "flush", "flush"));

    aufTraceRemoveHook(Seen::onRecord);
    ASSERT_TRUE(aufTrace(channel, "2", 1, nullptr));
    EXPECT_THAT(seen.entries(), testing::ElementsAre("2|", "flush"));

    // The Ex form matches the receiver as well as the function. No hook was installed with this
    // one, so the remaining hook stays.
    aufTraceRemoveHookEx(Seen::onRecord, &other);
    ASSERT_TRUE(aufTrace(channel, "3", 1, nullptr));
    EXPECT_THAT(seen.entries(), testing::ElementsAre("3|", "flush"));

    aufTraceRemoveHookEx(Seen::onRecord, &seen);
    ASSERT_TRUE(aufTrace(channel, "4", 1, nullptr));
    // Without a hook the write still succeeds, but neither the record nor the flush reaches the
    // receiver.
    EXPECT_THAT(seen.entries(), testing::IsEmpty());
}

TEST_F(SystemTrace, ExistsOnlyWhileTheLibraryRuns) {
    AufTraceChannel channel = channelWithExtra(0);
    Seen seen;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    {
        const test::LogCapture capture("auf");
        // The hook is left installed on purpose, since the stop logs a line about leftover hooks.
        auf::stop();
        EXPECT_THAT(capture.texts(), test::hasLineWith("Disposing system trace and still trace hooks left"));
    }
    EXPECT_FALSE(aufTraceRegisterChannel(&channel, "test"));
    EXPECT_FALSE(aufTraceInstallHook(Seen::onRecord, &seen));
    EXPECT_FALSE(aufTrace(channel, "stopped", 7, nullptr));
    void* handle = nullptr;
    void* extra = nullptr;
    EXPECT_EQ(aufTraceAlloc(channel, 1, handle, extra), nullptr);

    EXPECT_THAT(seen.entries(), testing::Contains("flush"));  // those of the stop

    ASSERT_TRUE(auf::init());
    // A second receiver tells the new hook's entries from any that a surviving old hook would
    // deliver.
    Seen fresh;
    ASSERT_TRUE(aufTraceInstallHook(Seen::onRecord, &fresh));
    EXPECT_TRUE(aufTrace(channel, "again", 5, nullptr));
    EXPECT_THAT(fresh.entries(), testing::ElementsAre("again|", "flush"));
    EXPECT_THAT(seen.entries(), testing::IsEmpty());  // The last start's hooks are gone.
    aufTraceRemoveHook(Seen::onRecord);
}

TEST(SystemTraceSynchronous, RefusesRecordsWithoutALogThread) {
    // Set before init, so that the library starts without a log thread. Registering and installing
    // still work then, but both ways of writing a record are refused.
    const test::Override<unsigned> synchronous(auf::g_systemTraceSynchronous, 1);
    ASSERT_TRUE(auf::init());
    AufTraceChannel channel = channelWithExtra(0);
    Seen seen;
    EXPECT_TRUE(aufTraceRegisterChannel(&channel, "test"));
    EXPECT_TRUE(aufTraceInstallHook(Seen::onRecord, &seen));
    EXPECT_FALSE(aufTrace(channel, "no thread", 9, nullptr));
    void* handle = nullptr;
    void* extra = nullptr;
    EXPECT_EQ(aufTraceAlloc(channel, 1, handle, extra), nullptr);
    aufTraceRemoveHook(Seen::onRecord);
    auf::stop();
}

TEST(LibraryTraceChannel, IsEnabledWhileTheLibraryRunsWithTheStandardOutputAppender) {
    // The channel's enabled flag follows the setting at each start and returns to 0 at the stop,
    // while its extraSize is 48 either way.
    for (const int preinstalled : {0, 1}) {
        const test::Override<int> stdoutAppender(auf::g_configLogHookStdoutPreinstalled, preinstalled);
        ASSERT_TRUE(auf::init());
        EXPECT_EQ(g_aufLogChannel.enabled, preinstalled);
        EXPECT_EQ(g_aufLogChannel.extraSize, 48U);
        auf::stop();
        EXPECT_EQ(g_aufLogChannel.enabled, 0);
    }
}

// One thread writes records while another installs and removes hooks: the hook that stays sees every record
// in order, and one that has been removed is called no more.
TEST_F(SystemTrace, HooksComeAndGoWhileRecordsAreWritten) {
    struct Steady {
        static void onRecord(const AufTraceChannel* channel, const void* data, unsigned size, const void*,
                             void* self) {
            auto& steady = *static_cast<Steady*>(self);
            // Flushes and records of another size carry no number to check.
            if (!channel || size != sizeof(int)) return;
            int number = 0;
            std::memcpy(&number, data, sizeof number);
            // Numbers may skip, because a refused write leaves a gap, but they must rise. Starting
            // from -1 lets record 0 pass.
            EXPECT_GT(number, steady.last);
            steady.last = number;
            ++steady.calls;
        }
        int last = -1;
        std::atomic<int> calls = 0;
    };
    struct Coming {
        static void onRecord(const AufTraceChannel*, const void*, unsigned, const void*, void* self) {
            EXPECT_TRUE(static_cast<Coming*>(self)->in) << "called after its removal";
        }
        std::atomic<bool> in = true;
    };
    AufTraceChannel channel = channelWithExtra(4);
    Steady steady;
    ASSERT_TRUE(aufTraceInstallHook(Steady::onRecord, &steady));

    constexpr int kRecords = 20'000;
    std::atomic<int> written = 0;
    std::atomic<bool> done = false;
    test::onThreads(2, [&](int thread) {
        if (thread == 0) {
            // A write may be refused under load, so only accepted ones are counted.
            for (int i = 0; i < kRecords; ++i) written += aufTrace(channel, &i, sizeof i, "xtra") ? 1 : 0;
            done = true;
            return;
        }
        // Goes on until the writer is done, but for at least 10 rounds in case the writer finishes
        // first.
        for (int round = 0; !done || round < 10; ++round) {
            const auto coming = std::make_unique<Coming>();
            ASSERT_TRUE(aufTraceInstallHook(Coming::onRecord, coming.get()));
            if (round % 2 == 0) {
                aufTraceRemoveHook(Coming::onRecord);
            } else {
                aufTraceRemoveHookEx(Coming::onRecord, coming.get());
            }
            // Cleared only after the removal has returned, and the object is destroyed right
            // after. A removal that returned while a call was still to come would trip the check
            // in the hook.
            coming->in = false;
        }
    });
    // Delivers what is still queued; without it the two counts could differ.
    auf::logFlush();
    EXPECT_GT(written, 0);
    EXPECT_EQ(steady.calls, written);
    aufTraceRemoveHook(Steady::onRecord);
}

}  // namespace
