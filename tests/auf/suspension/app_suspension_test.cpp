#include "auf/app_suspension.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tests/support/runtime.hpp"

extern "C" void suspendFromC();
extern "C" void resumeFromC();

namespace {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::makeIntrusive;
using auf::ThreadPoolTransport;
using test::kPatienceUs;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Status = AsyncOperation::Status;

// What the host's objects heard, in the order they heard it, from any thread.
class Journal {
public:
    void record(std::string entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    // At least `count` entries, unless they take too long to come.
    std::vector<std::string> await(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                          [&] { return entries_.size() >= count; });
        return entries_;
    }

    // Those of one object, without its name.
    std::vector<std::string> of(const std::string& name) const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> heard;
        for (const std::string& entry : entries_) {
            if (entry.starts_with(name + " ")) heard.push_back(entry.substr(name.size() + 1));
        }
        return heard;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A monitor and a finalization task in one, which writes "NAME CALL" into the journal, after checking that
// the call came on its transport with its tag.
class Participant final : public auf::IApplicationSuspensionDelegate,
                          public auf::IFinalizationTask,
                          public auf::Object {
public:
    Participant(Journal& journal, std::string name, const ThreadPoolTransport& transport)
        : journal_(journal), name_(std::move(name)), strandId_(transport.strandId()) {}

    AsyncTag* ownTag() { return reinterpret_cast<AsyncTag*>(this); }

    void suspending(AsyncTag* tag) override { heard("suspending", tag); }
    void suspended(AsyncTag* tag) override { heard("suspended", tag); }
    void resume(AsyncTag* tag) override { heard("resume", tag); }
    void created(AsyncTag* tag) override { heard("created", tag); }
    void expired(AsyncTag* tag) override {
        ++expirations;
        heard("expired", tag);
    }

    // Set once its operation has ended, after which nothing may come.
    std::atomic<bool> ended = false;
    std::atomic<int> expirations = 0;

private:
    void heard(const char* call, AsyncTag* tag) {
        EXPECT_FALSE(ended) << name_ << " " << call;
        EXPECT_EQ(auf::strandCurrentId(), strandId_) << name_ << " " << call;
        EXPECT_EQ(tag, ownTag()) << name_ << " " << call;
        journal_.record(name_ + " " + call);
    }

    Journal& journal_;
    const std::string name_;
    const unsigned strandId_;
};

void runAll(ThreadPoolTransport& transport) {
    while (transport.dispatchOne(nullptr)) {
    }
}

struct Listener {
    IntrusivePtr<Participant> participant;
    IntrusivePtr<AsyncOperation> operation;
    IntrusivePtr<ThreadPoolTransport> served;  // a transport that the test runs itself, if any

    // Returns whether this ended it.
    bool end() {
        const bool cancelled = operation->cancel();
        if (served) runAll(*served);
        EXPECT_TRUE(operation->wait(kPatienceUs));
        participant->ended = true;
        return cancelled;
    }
};

// Runs each call on the posting thread at once; while it is stopped, it destroys each unrun, as a transport
// that has stopped does.
class InlineTransport final : public ThreadPoolTransport {
public:
    InlineTransport() : ThreadPoolTransport("(inline)") {}

    void* allocMsgMem(unsigned char /*type*/, std::size_t size, void*& handle) override {
        return handle = ::operator new(size);
    }
    void post(void* handle) override {
        if (!stopped) static_cast<auf::Call*>(handle)->invoke();
        abandon(handle);
    }
    void abandon(void* handle) override {
        static_cast<auf::Call*>(handle)->~Call();
        ::operator delete(handle);
    }
    bool dispatchOne(auf::IDispatcher* /*dispatcher*/) override { return false; }
    unsigned readResetAllocFails() override { return 0; }

    std::atomic<bool> stopped = false;
};

IntrusivePtr<ThreadPoolTransport> newStrand() { return auf::createStrand(auf::ThreadPoolPriority::kNormal); }

class Unheard final : public auf::IAppStateEventsDelegate, public auf::Object {};

class Suspension : public test::RuntimeTest {
protected:
    // The manager's steps are logged below the usual level.
    void SetUp() override {
        RuntimeTest::SetUp();
        auf::LogFactory::instance().component("auf")->setLevel(auf::LL_Trace);
    }

    void TearDown() override {
        for (Listener& listener : listeners_) listener.end();
        listeners_.clear();
        RuntimeTest::TearDown();
    }

    // With `served`, the test runs the transport itself.
    Listener& listen(const char* name, const IntrusivePtr<ThreadPoolTransport>& transport,
                     bool served = false) {
        auto participant = makeIntrusive<Participant>(journal_, name, *transport);
        auto operation = auf::listenApplicationSuspensionAsync(transport, participant, participant->ownTag());
        return listeners_.emplace_back(std::move(participant), std::move(operation),
                                       served ? transport : nullptr);
    }

    Listener& createTask(const char* name, const IntrusivePtr<ThreadPoolTransport>& transport) {
        auto participant = makeIntrusive<Participant>(journal_, name, *transport);
        auto operation = auf::createFinalizationTaskAsync(transport, participant, participant->ownTag());
        return listeners_.emplace_back(std::move(participant), std::move(operation), nullptr);
    }

    // Runs the transport until the journal has `count` entries.
    std::vector<std::string> serveUntil(ThreadPoolTransport& transport, std::size_t count) {
        static_cast<void>(test::eventually([&] {
            runAll(transport);
            return journal_.await(0).size() >= count;
        }));
        return journal_.await(0);
    }

    // The manager's states, as it has entered them.
    std::vector<std::string> states() const {
        std::vector<std::string> states;
        for (const std::string& text : log_.texts()) {
            if (text.starts_with("STATE: ")) states.push_back(text.substr(7));
        }
        return states;
    }

    std::size_t linesWith(const std::string& text) const {
        const auto texts = log_.texts();
        return static_cast<std::size_t>(
            std::count_if(texts.begin(), texts.end(),
                          [&](const std::string& line) { return line.find(text) != line.npos; }));
    }

    const test::LogCapture log_{"auf"};
    Journal journal_;
    std::deque<Listener> listeners_;  // which stay in place
};

// Nothing holds the manager then, so that it goes at once.
TEST_F(Suspension, WithNothingToWaitForItIsSuspendedAtOnce) {
    suspendFromC();
    ASSERT_TRUE(test::eventually([&] { return linesWith("SuspensionManager::dtor") == 1; }));
    EXPECT_THAT(states(), ElementsAre("S_SUSPENDING", "S_SUSPENDABLE", "S_SUSPENDED"));
}

TEST_F(Suspension, ATaskHoldsTheSuspensionBackUntilItExpires) {
    const test::Override limit(auf::g_configFinalizationTaskTimeout, 100'000u);
    Listener& task = createTask("task", newStrand());
    journal_.await(1);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();

    EXPECT_THAT(journal_.await(4),
                ElementsAre("task created", "monitor suspending", "task expired", "monitor suspended"));
    EXPECT_FALSE(task.end());
    EXPECT_EQ(task.operation->status(), Status::kCompleted);
}

TEST_F(Suspension, ATaskCancelledBeforeTheLimitLetsTheSuspensionEndAtOnce) {
    const test::Override limit(auf::g_configFinalizationTaskTimeout, 2 * kPatienceUs);
    Listener& task = createTask("task", newStrand());
    journal_.await(1);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();
    journal_.await(2);

    EXPECT_TRUE(task.end());
    EXPECT_THAT(journal_.await(3), ElementsAre("task created", "monitor suspending", "monitor suspended"));
}

TEST_F(Suspension, ASecondSuspendChangesNothingAndAResumeReachesEveryMonitor) {
    const auto held = auf::createExplicitExecuteThreadPoolTransport();
    listen("first", newStrand());
    listen("second", held, true);
    aufFireApplicationSuspendingAsync();
    aufFireApplicationSuspendingAsync();  // while the first is under way, or done
    serveUntil(*held, 4);
    aufFireApplicationSuspendingAsync();  // while suspended
    aufFireApplicationResumingAsync();

    EXPECT_THAT(serveUntil(*held, 6),
                UnorderedElementsAre("first suspending", "first suspended", "first resume",
                                     "second suspending", "second suspended", "second resume"));
    EXPECT_THAT(journal_.of("first"), ElementsAre("suspending", "suspended", "resume"));
    EXPECT_THAT(journal_.of("second"), ElementsAre("suspending", "suspended", "resume"));
    EXPECT_THAT(states(), ElementsAre("S_SUSPENDING", "S_SUSPENDABLE", "S_SUSPENDED", "S_ACTIVE"));
}

TEST_F(Suspension, ATaskCreatedWhileSuspendedGetsOnlyCreated) {
    const test::Override limit(auf::g_configFinalizationTaskTimeout, 1'000u);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();
    journal_.await(2);
    createTask("task", newStrand());
    journal_.await(3);
    resumeFromC();

    EXPECT_THAT(journal_.await(4),
                ElementsAre("monitor suspending", "monitor suspended", "task created", "monitor resume"));
    EXPECT_THAT(states(), ElementsAre("S_SUSPENDING", "S_SUSPENDABLE", "S_SUSPENDED", "S_ACTIVE"));
}

// Its share of the count goes with the call that it never gets.
TEST_F(Suspension, AMonitorCancelledBeforeItsCallRunsDoesNotHoldTheSuspension) {
    const auto held = auf::createExplicitExecuteThreadPoolTransport();
    Listener& late = listen("late", held, true);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();
    journal_.await(1);
    late.end();  // runs the transport, which skips the call

    EXPECT_THAT(journal_.await(2), ElementsAre("monitor suspending", "monitor suspended"));
    EXPECT_THAT(journal_.of("late"), IsEmpty());
}

TEST_F(Suspension, AMonitorWhoseTransportHasStoppedDoesNotHoldTheSuspension) {
    const auto stopped = makeIntrusive<InlineTransport>();
    stopped->stopped = true;
    Listener& late = listen("late", stopped);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();

    EXPECT_THAT(journal_.await(2), ElementsAre("monitor suspending", "monitor suspended"));
    stopped->stopped = false;
    late.end();
    EXPECT_THAT(journal_.of("late"), IsEmpty());
}

// The first suspension's last monitor returns only after a resume and a second suspension have begun.
TEST_F(Suspension, ABarrierThatAResumeOvertookDoesNotMoveTheNextSuspension) {
    const auto held = auf::createExplicitExecuteThreadPoolTransport();
    listen("late", held, true);
    listen("monitor", newStrand());
    aufFireApplicationSuspendingAsync();
    aufFireApplicationResumingAsync();
    aufFireApplicationSuspendingAsync();
    journal_.await(3);

    // The late monitor returns from its first `suspending`, which releases the first barrier. The request
    // task of the first suspension unregisters after the manager has looked at that barrier.
    ASSERT_TRUE(held->dispatchOne(nullptr));
    ASSERT_TRUE(test::eventually([&] { return linesWith("SuspensionManager::strandUnregisterTask") == 1; }));
    EXPECT_THAT(states(), ElementsAre("S_SUSPENDING", "S_ACTIVE", "S_SUSPENDING"));
    EXPECT_THAT(journal_.of("monitor"), ElementsAre("suspending", "resume", "suspending"));

    serveUntil(*held, 8);
    EXPECT_THAT(journal_.of("monitor"), ElementsAre("suspending", "resume", "suspending", "suspended"));
    EXPECT_THAT(journal_.of("late"), ElementsAre("suspending", "resume", "suspending", "suspended"));
    EXPECT_THAT(states(),
                ElementsAre("S_SUSPENDING", "S_ACTIVE", "S_SUSPENDING", "S_SUSPENDABLE", "S_SUSPENDED"));
}

TEST_F(Suspension, ManyThreadsAtOnceEndEveryOperationOnceAndLeaveNothingBehind) {
    const test::Override limit(auf::g_configFinalizationTaskTimeout, 2'000u);  // so that some tasks expire
    {
        const IntrusivePtr<ThreadPoolTransport> strands[] = {newStrand(), newStrand(), newStrand()};
        Journal unread;
        test::onThreads(4, [&](int thread) {
            for (int round = 0; round < 40; ++round) {
                const auto& transport = strands[(thread + round) % 3];
                auto watcher = makeIntrusive<Participant>(unread, "monitor", *transport);
                Listener monitor{watcher,
                                 auf::listenApplicationSuspensionAsync(transport, watcher, watcher->ownTag()),
                                 nullptr};
                auto holder = makeIntrusive<Participant>(unread, "task", *transport);
                Listener task{holder, auf::createFinalizationTaskAsync(transport, holder, holder->ownTag()),
                              nullptr};
                (round + thread) % 2 ? aufFireApplicationSuspendingAsync()
                                     : aufFireApplicationResumingAsync();
                if (round % 2) monitor.end();
                const bool cancelled = task.end();
                if (round % 2 == 0) monitor.end();
                EXPECT_EQ(holder->expirations, cancelled ? 0 : 1);
                EXPECT_EQ(task.operation->status(), cancelled ? Status::kCancelled : Status::kCompleted);
            }
        });

        // Nothing holds the manager back.
        aufFireApplicationResumingAsync();
        listen("last", strands[0]);
        aufFireApplicationSuspendingAsync();
        EXPECT_THAT(journal_.await(2), ElementsAre("last suspending", "last suspended"));
        for (Listener& listener : listeners_) listener.end();
        listeners_.clear();
    }

    auf::stop();
    EXPECT_THAT(log_.texts(), test::hasLineWith("done. No objects were leaked"));
    EXPECT_EQ(linesWith("SuspensionManager::dtor"), linesWith("SuspensionManager::ctor"));
}

TEST_F(Suspension, AfterARestartANewManagerServes) {
    for (const std::string name : {"before", "after"}) {
        listen(name.c_str(), newStrand());
        aufFireApplicationSuspendingAsync();
        ASSERT_TRUE(test::eventually([&] { return journal_.of(name).size() == 2; }));
        listeners_.back().end();
        listeners_.clear();
        auf::stop();
        ASSERT_TRUE(auf::init());
    }
    EXPECT_THAT(journal_.of("after"), ElementsAre("suspending", "suspended"));
    EXPECT_EQ(linesWith("SuspensionManager::ctor"), 2u);
}

TEST_F(Suspension, TheApplicationStateIsNotFollowedAndUnservableRequestsAreCancelled) {
    EXPECT_EQ(static_cast<int>(auf::getAppState()), 5);
    const auto strand = newStrand();
    EXPECT_EQ(auf::listenAppStateEvents(strand, makeIntrusive<Unheard>())->status(), Status::kCancelled);
    EXPECT_EQ(auf::listenApplicationSuspensionAsync(strand, nullptr, nullptr)->status(), Status::kCancelled);
    EXPECT_EQ(auf::createFinalizationTaskAsync(strand, nullptr, nullptr)->status(), Status::kCancelled);
}

}  // namespace
