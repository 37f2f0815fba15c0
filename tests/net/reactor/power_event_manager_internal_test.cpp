// The power event source over system calls that the test supplies, for what the system here never reports.
#include <string>
#include <vector>

#include "apal/power_event_manager.hpp"
#include "net/reactor/power_event_manager.hpp"
#include "tests/net/reactor/power_broadcast.hpp"
#include "tests/support/runtime.hpp"

namespace {

using apal::internal::g_suppliedPowerApi;
using apal::internal::PowerApi;
using auf::PowerEvent;
using auf::PowerSourceEvent;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

// What the supplied calls answer and were asked.
struct System {
    BOOL statusSucceeds = TRUE;
    BYTE lineStatus = 1;
    HANDLE registration = nullptr;
    std::vector<std::string> calls;
};
// The supplied calls are plain function pointers, whose lambdas can capture nothing, so their
// answers and their record live in globals. SetUp puts both globals back before each test.
System g_system;
// Filled on the reactor's thread and read on the test's without a lock: sendPowerBroadcast()
// returns only once the delegate has run, so the two don't overlap.
std::vector<int> g_sources;

void onPower(PowerEvent /*event*/) {}
void onPowerSource(PowerSourceEvent event) { g_sources.push_back(static_cast<int>(event)); }

const PowerApi kComplete = {
    [](SYSTEM_POWER_STATUS* status) WINAPI -> BOOL {
        *status = {};
        status->ACLineStatus = g_system.lineStatus;
        return g_system.statusSucceeds;
    },
    [](HANDLE recipient, DWORD flags) WINAPI -> HANDLE {
        // Records whether a recipient was given, not which one, since a window handle differs from
        // run to run. "register 1 0" is a recipient that isn't null, with flags 0.
        g_system.calls.push_back("register " + std::to_string(recipient != nullptr) + " " +
                                 std::to_string(flags));
        return g_system.registration;
    },
    [](HANDLE registration) WINAPI -> BOOL {
        // The address of g_system serves as the registration handle, so this tells whether the
        // manager hands back the very handle it got.
        g_system.calls.push_back(registration == &g_system ? "unregister" : "unregister another");
        return TRUE;
    },
};
const PowerApi kWithoutSuspendResume = {kComplete.getSystemPowerStatus, nullptr, nullptr};

class PowerEventManager : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Back to a status call that succeeds with line status 1, and to a null registration,
        // which makes RegisterSuspendResumeNotification appear to fail unless a test sets a
        // handle.
        g_system = {};
        g_sources.clear();
    }

    static auf::IntrusivePtr<apal::PowerEventManager> create() {
        return apal::PowerEventManager::create(onPower, onPowerSource);
    }
};

TEST_F(PowerEventManager, EndsTheSuspendNotificationThatItRegistered) {
    // Must be in place before create(), and is declared first so that it ends after the manager
    // has stopped.
    const test::Override supplied(g_suppliedPowerApi, &kComplete);
    g_system.registration = &g_system;
    const test::LogCapture log("auf");
    create()->stop();
    EXPECT_THAT(g_system.calls, ElementsAre("register 1 0", "unregister"));
    EXPECT_THAT(log.texts(), Not(Contains(testing::HasSubstr("Connected Standby"))));
}

TEST_F(PowerEventManager, WorksWithoutSuspendNotificationsAndSaysSoAtEachCreation) {
    // The first pass has null pointers in place of the two calls. In the second the calls exist,
    // but registration is still null from SetUp, so registering fails.
    for (const PowerApi* api : {&kWithoutSuspendResume, &kComplete}) {  // missing, or refused
        const test::Override supplied(g_suppliedPowerApi, api);
        const test::LogCapture log("auf");
        for (int i = 0; i < 2; ++i) {
            const auto manager = create();
            test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
            manager->stop();
        }
        std::vector<std::string> lines;
        for (const std::string& text : log.texts()) {
            if (text.find("Connected Standby") != std::string::npos) lines.push_back(text);
        }
        EXPECT_THAT(
            lines,
            ElementsAre(testing::HasSubstr("Cannot register for Connected Standby power notifications"),
                        testing::HasSubstr("Cannot register for Connected Standby power notifications")));
        if (api == &kComplete) {
            EXPECT_THAT(log.texts(), test::hasLineWith("RegisterSuspendResumeNotification failed; error="));
            // The record runs on through both passes, but the first had no call to make, so both
            // entries come from the second pass, one for each creation.
            EXPECT_THAT(g_system.calls, ElementsAre("register 1 0", "register 1 0"));  // nothing to end
        }
    }
    // Two passes of two creations with one broadcast each make four entries. Each is 2, the number
    // of kAC, from the default line status 1: broadcasts are served without the suspend
    // registration.
    EXPECT_THAT(g_sources, ElementsAre(2, 2, 2, 2));
}

TEST_F(PowerEventManager, MapsTheLineStatus) {
    const test::Override supplied(g_suppliedPowerApi, &kWithoutSuspendResume);
    const auto manager = create();
    const struct {
        BYTE lineStatus;
        PowerSourceEvent source;
    } cases[] = {{0, PowerSourceEvent::kBattery},
                 {1, PowerSourceEvent::kAC},
                 {255, PowerSourceEvent::kUndetermined},
                 {2, PowerSourceEvent::kUndetermined}};
    for (const auto& [lineStatus, source] : cases) {
        g_system.lineStatus = lineStatus;
        // The manager was created under line status 1, so the other cases pass only if each
        // question asks the system again.
        EXPECT_EQ(manager->powerSource(), source) << int{lineStatus};
        g_sources.clear();
        test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
        EXPECT_THAT(g_sources, ElementsAre(static_cast<int>(source))) << int{lineStatus};
    }

    // Without a status there is nothing to tell.
    g_system.statusSucceeds = FALSE;
    // The line status is still 2, which the last case reported as undetermined. The empty list
    // below therefore comes from the failed call alone; powerSource() gives kUndetermined either
    // way.
    g_sources.clear();
    EXPECT_EQ(manager->powerSource(), PowerSourceEvent::kUndetermined);
    test::sendPowerBroadcast(PBT_APMPOWERSTATUSCHANGE);
    EXPECT_THAT(g_sources, IsEmpty());
    manager->stop();
}

}  // namespace
