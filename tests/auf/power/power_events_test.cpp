#include "auf/power_events.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "apal/windows_reactor.hpp"
#include "auf/strand.hpp"
#include "tests/net/reactor/power_broadcast.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::AsyncOperation;
using auf::IntrusivePtr;
using auf::makeIntrusive;
using auf::PowerEvent;
using auf::PowerSourceEvent;
using auf::ThreadPoolTransport;
using test::kPatienceUs;
using testing::ElementsAre;
using testing::IsEmpty;
using Status = AsyncOperation::Status;

// What a host's delegate heard, and on which transport.
class Listener final : public auf::IPowerEventsDelegate,
                       public auf::IPowerSourceEventsDelegate,
                       public auf::Object {
public:
    void powerEvent(PowerEvent event) override { record(static_cast<int>(event)); }
    void powerSourceEvent(PowerSourceEvent event) override { record(static_cast<int>(event)); }

    std::vector<int> await(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                          [&] { return heard_.size() >= count; });
        return heard_;
    }

    std::vector<int> heard() {
        const std::lock_guard lock(mutex_);
        return heard_;
    }

    unsigned strand() {
        const std::lock_guard lock(mutex_);
        return strand_;
    }

private:
    void record(int event) {
        const std::lock_guard lock(mutex_);
        heard_.push_back(event);
        strand_ = auf::strandCurrentId();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> heard_;
    unsigned strand_ = 0;
};

class Nobody final : public apal::IWindowsReactorDelegate, public auf::Object {};

IntrusivePtr<ThreadPoolTransport> newStrand() { return auf::createStrand(auf::ThreadPoolPriority::kNormal); }

// Whatever the strand had been given before this has run.
void drain(const IntrusivePtr<ThreadPoolTransport>& strand) {
    test::runOn(strand, [] {});
}

class PowerEvents : public test::RuntimeTest {};

TEST_F(PowerEvents, ReachEveryListeningOperationOnItsOwnTransportUntilItIsCancelled) {
    const IntrusivePtr<ThreadPoolTransport> strands[] = {newStrand(), newStrand(), newStrand()};
    std::vector<IntrusivePtr<Listener>> listeners;
    std::vector<IntrusivePtr<AsyncOperation>> operations;
    for (const auto& strand : strands) {
        listeners.push_back(makeIntrusive<Listener>());
        operations.push_back(auf::listenPowerEventsAsync(strand, listeners.back()));
        EXPECT_EQ(operations.back()->status(), Status::kStarted);
    }
    EXPECT_TRUE(operations[2]->cancel());

    test::sendPowerBroadcast(PBT_APMSUSPEND);
    test::sendPowerBroadcast(PBT_APMSUSPEND);
    EXPECT_THAT(listeners[0]->await(1), ElementsAre(1));
    EXPECT_THAT(listeners[1]->await(1), ElementsAre(1));
    test::sendPowerBroadcast(PBT_APMRESUMEAUTOMATIC);
    test::sendPowerBroadcast(PBT_APMRESUMESUSPEND);
    test::sendPowerBroadcast(PBT_APMQUERYSUSPEND);
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(listeners[i]->await(3), ElementsAre(1, 2, 0)) << i;
        EXPECT_EQ(listeners[i]->strand(), strands[i]->strandId()) << i;
    }
    drain(strands[2]);
    EXPECT_THAT(listeners[2]->heard(), IsEmpty());

    // Power-source changes go to the other kind of listener only.
    test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
    for (const auto& strand : strands) drain(strand);
    EXPECT_THAT(listeners[0]->heard(), ElementsAre(1, 2, 0));
    for (const auto& operation : operations) operation->cancel();
}

TEST_F(PowerEvents, TellAPowerSourceListenerTheCurrentSourceAtOnceAndThenEachChange) {
    const auto strand = newStrand();
    const auto listener = makeIntrusive<Listener>();
    const auto operation = auf::listenPowerSourceEventsAsync(strand, listener);
    const int current = static_cast<int>(test::systemPowerSource());
    EXPECT_THAT(listener->await(1), ElementsAre(current));
    test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
    test::sendPowerBroadcast(PBT_APMSUSPEND);
    EXPECT_THAT(listener->await(2), ElementsAre(current, current));
    operation->cancel();
    test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
    drain(strand);
    EXPECT_THAT(listener->heard(), ElementsAre(current, current));
}

TEST_F(PowerEvents, GetANewListenerAfterTheLastOperationHasGone) {
    const auto strand = newStrand();
    auto first = makeIntrusive<Listener>();
    auto operation = auf::listenPowerEventsAsync(strand, first);
    test::sendPowerBroadcast(PBT_APMSUSPEND);
    EXPECT_THAT(first->await(1), ElementsAre(1));
    const HWND window = static_cast<HWND>(apal::getWindowsReactor()->handle());

    // The listener's source holds the reactor, which ends with it.
    operation->cancel();
    operation.reset();
    EXPECT_TRUE(test::eventually([&] { return !IsWindow(window); }));

    // A new source is awake, so it tells no resume, and the new listener reads the power source afresh.
    const auto second = makeIntrusive<Listener>();
    operation = auf::listenPowerEventsAsync(strand, second);
    EXPECT_TRUE(IsWindow(static_cast<HWND>(apal::getWindowsReactor()->handle())));
    test::sendPowerBroadcast(PBT_APMRESUMESUSPEND);
    test::sendPowerBroadcast(PBT_APMQUERYSUSPEND);
    EXPECT_THAT(second->await(1), ElementsAre(0));
    const auto third = makeIntrusive<Listener>();
    const auto sources = auf::listenPowerSourceEventsAsync(strand, third);
    EXPECT_THAT(third->await(1), ElementsAre(static_cast<int>(test::systemPowerSource())));
    sources->cancel();
    operation->cancel();
}

TEST_F(PowerEvents, AreRefusedWhileTheLibraryStopsAndWithoutADelegateOrATransport) {
    Status status = Status::kIdle;
    auf::Event done;
    // The host's stop hook comes before the library is marked as stopping, so a pool's call waits for that.
    const auto pool = auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal);
    auf::post(pool, [&] {
        EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
        status = auf::listenPowerEventsAsync(pool, makeIntrusive<Listener>())->status();
        done.post();
    });
    auf::stop();
    EXPECT_TRUE(done.wait(0));
    EXPECT_EQ(status, Status::kCancelled);
    ASSERT_TRUE(auf::init());

    // So are requests without a delegate or a transport.
    const auto strand = newStrand();
    EXPECT_EQ(auf::listenPowerEventsAsync(strand, nullptr)->status(), Status::kCancelled);
    EXPECT_EQ(auf::listenPowerSourceEventsAsync(nullptr, makeIntrusive<Listener>())->status(),
              Status::kCancelled);
}

// Making a listener and ending it both wait for the reactor's thread, whose callbacks meanwhile take the
// listeners' lock. Every listener made here must also hear the broadcasts, which only one registration of the
// message number can.
TEST_F(PowerEvents, SurviveBroadcastsWhileListenersComeAndGo) {
    // One window for the whole test, which exists once a registration has returned.
    const auto reactor = apal::getWindowsReactor();
    reactor->unregisterMessage(reactor->registerMessage(makeIntrusive<Nobody>(), WM_APP));
    constexpr int kChurners = 2;
    std::atomic<int> churning = kChurners;
    std::atomic<int> broadcasts = 0;
    test::onThreads(1 + kChurners, [&](int thread) {
        if (thread == 0) {
            while (churning > 0) {
                test::sendPowerBroadcast(broadcasts++ % 2 ? PBT_APMQUERYSUSPEND : PBT_APMPOWERSTATUSCHANGE);
            }
            return;
        }
        const auto strand = newStrand();
        for (int i = 0; i < 20; ++i) {
            const auto eventsHeard = makeIntrusive<Listener>();
            const auto sourcesHeard = makeIntrusive<Listener>();
            const auto events = auf::listenPowerEventsAsync(strand, eventsHeard);
            const auto sources = auf::listenPowerSourceEventsAsync(strand, sourcesHeard);
            EXPECT_THAT(eventsHeard->await(1), testing::Contains(0)) << i;
            EXPECT_FALSE(sourcesHeard->await(1).empty()) << i;
            // In either order, so that either may end the listener.
            (i % 2 ? events : sources)->cancel();
            (i % 2 ? sources : events)->cancel();
        }
        --churning;
    });
    EXPECT_GT(broadcasts, 0);
}

}  // namespace
