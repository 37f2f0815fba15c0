/*
 * Sends real power broadcasts to the reactor's hidden window and compares what the manager's two
 * callbacks heard. The callbacks write text entries such as "power 1" into a locked list on the
 * reactor's thread, and broadcast() empties that list after its last message, so each expectation
 * sees only its own broadcasts. The suspended state lasts from one broadcast() to the next within
 * a test, which makes the order of the lines matter.
 */
#include "apal/power_event_manager.hpp"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "apal/windows_reactor.hpp"
#include "tests/net/reactor/power_broadcast.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::PowerEvent;
using auf::PowerSourceEvent;
using testing::ElementsAre;
using testing::IsEmpty;

// The callbacks are plain functions, so what they hear is the program's.
std::mutex g_mutex;
std::vector<std::string> g_heard;

void heard(std::string entry) {
    const std::lock_guard lock(g_mutex);
    g_heard.push_back(std::move(entry));
}

std::vector<std::string> takeHeard() {
    const std::lock_guard lock(g_mutex);
    return std::exchange(g_heard, {});
}

void onPower(PowerEvent event) { heard("power " + std::to_string(static_cast<int>(event))); }
void onPowerSource(PowerSourceEvent event) { heard("source " + std::to_string(static_cast<int>(event))); }

class PowerEventManager : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        takeHeard();
        manager_ = apal::PowerEventManager::create(onPower, onPowerSource);
        ASSERT_TRUE(manager_ && manager_->isGood());
    }

    void TearDown() override {
        // TearDown runs even when SetUp failed its assertion, so there may be no manager. It has
        // to stop before the base class takes the runtime down.
        if (manager_) manager_->stop();
        manager_.reset();
        RuntimeTest::TearDown();
    }

    // The callbacks run on the reactor's thread before the broadcast returns.
    static std::vector<std::string> broadcast(std::initializer_list<unsigned> codes) {
        for (const unsigned code : codes) test::sendPowerBroadcast(code);
        return takeHeard();
    }

    auf::IntrusivePtr<apal::PowerEventManager> manager_;
};

TEST_F(PowerEventManager, TellsASuspendOnceAndAResumeOnlyAfterIt) {
    EXPECT_THAT(broadcast({PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC}), IsEmpty());  // awake already
    EXPECT_THAT(broadcast({PBT_APMSUSPEND, PBT_APMSUSPEND, PBT_APMSTANDBY}), ElementsAre("power 1"));
    // A query is told whatever the state.
    EXPECT_THAT(broadcast({PBT_APMQUERYSUSPEND, PBT_APMQUERYSTANDBY}), ElementsAre("power 0", "power 0"));
    // This code is not told, nor does it end the suspension: the next line still hears its one
    // "power 2".
    EXPECT_THAT(broadcast({PBT_APMRESUMESTANDBY}), IsEmpty());
    EXPECT_THAT(broadcast({PBT_APMRESUMECRITICAL, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC}),
                ElementsAre("power 2"));
    // A query leaves the state awake, which is why the standby on the next line is told as a new
    // suspend.
    EXPECT_THAT(broadcast({PBT_APMQUERYSUSPEND}), ElementsAre("power 0"));
    EXPECT_THAT(broadcast({PBT_APMSTANDBY, PBT_APMRESUMEAUTOMATIC}), ElementsAre("power 1", "power 2"));
    EXPECT_THAT(broadcast({PBT_APMBATTERYLOW, PBT_APMOEMEVENT, 0x8013}), IsEmpty());
}

TEST_F(PowerEventManager, ReportsThePowerSourceThatTheSystemReports) {
    const auto expected = "source " + std::to_string(static_cast<int>(test::systemPowerSource()));
    EXPECT_EQ(manager_->powerSource(), test::systemPowerSource());
    // Nothing is held back as a repeat: two broadcasts give two entries though the source is the
    // same.
    EXPECT_THAT(broadcast({PBT_APMPOWERSTATUSCHANGE, PBT_APMPOWERSTATUSCHANGE}),
                ElementsAre(expected, expected));
}

TEST_F(PowerEventManager, HearsNothingOnceStoppedAndLeavesTheBroadcastsToTheNext) {
    manager_->stop();
    manager_->stop();
    EXPECT_THAT(broadcast({PBT_APMQUERYSUSPEND, PBT_APMSUSPEND}), IsEmpty());
    // create() runs while manager_ still holds the stopped manager, so it is the stop, not the
    // release, that frees the broadcasts for the next one.
    manager_ = apal::PowerEventManager::create(onPower, onPowerSource);
    EXPECT_THAT(broadcast({PBT_APMQUERYSUSPEND}), ElementsAre("power 0"));
}

}  // namespace
