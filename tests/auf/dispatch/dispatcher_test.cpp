#include "auf/dispatcher.hpp"

#include <functional>
#include <memory>

#include "tests/support/runtime.hpp"

namespace {

using auf::DispatchHook;
using auf::DispatchTimer;
using auf::ThreadRef;
using When = auf::Dispatcher::HookInvocationType;

struct Action final : auf::ITimer, auf::IHook {
    explicit Action(std::function<void()> function) : run(std::move(function)) {}

    void timerFired(DispatchTimer&, std::uint64_t scheduled, std::uint64_t now, bool first) override {
        expiries.push_back({scheduled, now, first});
        run();
    }
    void hookInvoked(DispatchHook&, When) override { run(); }

    struct Expiry {
        std::uint64_t scheduled, now;
        bool first;
    };
    std::function<void()> run;
    std::vector<Expiry> expiries;
};

class Dispatcher : public test::RuntimeTest {
protected:
    Action note(char c) {
        return Action([this, c] { trace_ += c; });
    }

    void post(unsigned key, char c, bool quit = false) {
        auf::post(thread_.getTransport(key), [=, this] {
            trace_ += c;
            if (quit) loop_.quitLoop();
        });
    }

    ThreadRef thread_{"loop",
                      ThreadRef::kStandardTransport | ThreadRef::kRealtimeTransport | ThreadRef::kWakeEvent};
    auf::Dispatcher loop_{thread_};
    std::string trace_;
};

TEST_F(Dispatcher, ARoundServesTimersThenRealtimeThenStandardMessagesWithHooksBetween) {
    Action hooks[] = {note('0'), note('1'), note('2'), note('3'), note('4')};
    std::vector<std::unique_ptr<DispatchHook>> installed;
    for (int type = 0; type < 5; ++type) {
        installed.emplace_back(std::make_unique<DispatchHook>(loop_, When{type}, hooks[type]))->enable();
    }
    Action early = note('a');
    Action late = note('b');
    DispatchTimer second(loop_, 1000, 0, &late);
    DispatchTimer first(loop_, 0, 0, &early);
    ASSERT_TRUE(first.start() && second.start());
    post(auf::kStandardTransportKey, 's', true);
    post(auf::kStandardTransportKey, 't', true);
    post(auf::kRealtimeTransportKey, 'r');
    qel::sleep(3000);

    EXPECT_TRUE(loop_.runUntilQuit());
    EXPECT_EQ(trace_, "40a1b2r33s");
    EXPECT_FALSE(first.running());

    // What a quit has left behind does not wait for another post.
    installed.clear();
    EXPECT_TRUE(loop_.runUntilQuit(true));
    EXPECT_EQ(trace_, "40a1b2r33st");
}

TEST_F(Dispatcher, WakesForAPostAndABurstCostsOneSystemCall) {
    std::atomic<bool> blocked = true;
    thread_.start([&] { loop_.runUntilQuit(); });
    auf::ThreadTransport* const transport = thread_.getTransport(auf::kRealtimeTransportKey);
    test::runOn(transport, [&] { EXPECT_FALSE(loop_.runUntilQuit()); });
    {
        const test::SetEventCounter calls;
        auf::post(transport, [&] { EXPECT_TRUE(test::eventually([&] { return !blocked; })); });
        for (int i = 0; i < 500; ++i) post(auf::kRealtimeTransportKey, 'r');
        EXPECT_LE(calls.count(), 1);
        blocked = false;
    }
    post(auf::kRealtimeTransportKey, 'r', true);
    ASSERT_TRUE(thread_.join(test::kPatienceUs));
    EXPECT_EQ(trace_, std::string(501, 'r'));
}

TEST_F(Dispatcher, APeriodicTimerKeepsItsScheduleAndSkipsMissedPeriods) {
    Action action([&] {
        if (action.expiries.size() == 3) loop_.quitLoop();
    });
    DispatchTimer timer(loop_, 0, 10'000, &action);
    timer.start();
    EXPECT_FALSE(timer.start());
    qel::sleep(35'000);
    loop_.runUntilQuit();

    const std::uint64_t period = qel::hpFromUs(10'000);
    for (std::size_t i = 1; i < 3; ++i) {
        const Action::Expiry& before = action.expiries[i - 1];
        const std::uint64_t scheduled = action.expiries[i].scheduled;
        EXPECT_EQ((scheduled - before.scheduled) % period, 0U);
        EXPECT_TRUE(scheduled >= before.now && scheduled < before.now + period);
        EXPECT_EQ(before.first, i == 1);
    }
}

TEST_F(Dispatcher, ChangingTheTimesKeepsTheStart) {
    Action action([&] { loop_.quitLoop(); });
    DispatchTimer timer(loop_, 3'600'000'000, 0, &action);
    timer.start();
    const std::uint64_t start = timer.getNextHpFireTime() - qel::hpFromUsEx(3'600'000'000);
    timer.changeTimes(2000, 0);
    loop_.runUntilQuit();
    EXPECT_EQ(action.expiries.at(0).scheduled, start + qel::hpFromUs(2000));
    timer.setFiringTarget(nullptr);
    EXPECT_FALSE(timer.start());
}

TEST_F(Dispatcher, TargetsMayDestroyOrRescheduleTheirCallers) {
    std::unique_ptr<DispatchTimer> doomedTimer;
    std::unique_ptr<DispatchHook> doomedHooks[2];
    Action destroyTimer([&] { doomedTimer.reset(); });
    Action destroyHooks([&] {
        trace_ += 'h';
        for (auto& hook : doomedHooks) hook.reset();
    });
    (doomedTimer = std::make_unique<DispatchTimer>(loop_, 0, 1, &destroyTimer))->start();
    for (auto& hook : doomedHooks) {
        (hook = std::make_unique<DispatchHook>(loop_, When::kAfterWait, destroyHooks))->enable();
    }

    // It is always due, and still the timer behind it and the message get their turn.
    std::unique_ptr<DispatchTimer> greedy;
    Action stayDue([&] {
        greedy->changeTimes(0, 1000);
        if (stayDue.expiries.size() == 3) post(auf::kStandardTransportKey, 's', true);
    });
    (greedy = std::make_unique<DispatchTimer>(loop_, 0, 1000, &stayDue))->start();
    Action patient = note('p');
    DispatchTimer behind(loop_, 0, 0, &patient);
    behind.start();

    loop_.runUntilQuit();
    EXPECT_EQ(trace_, "hps");
    EXPECT_EQ(destroyTimer.expiries.size(), 1U);
}

TEST_F(Dispatcher, MisuseIsFatal) {
    EXPECT_FATAL(auf::Dispatcher(ThreadRef("deaf", 3)).runUntilQuit(), 8, "no semaphore to wait for");
    Action action = note('x');
    auto loop = std::make_unique<auf::Dispatcher>(thread_);
    DispatchHook hook(*loop, When::kAfterWait, action);
    EXPECT_FATAL((hook.enable(), loop.reset()), 1, "not empty at destruction time");
}

}  // namespace
