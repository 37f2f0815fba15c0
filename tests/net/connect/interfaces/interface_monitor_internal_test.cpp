// The interface change monitor, with the system's notifications played by the tests, since Wine never sends
// any: the IP Helper's on systems from 6.0 on, and the older overlapped ones, waited on by the reactor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "auf/event.hpp"
#include "auf/lifecycle.hpp"
#include "auf/strand.hpp"
#include "net/connect/interfaces/api_wrappers.hpp"
#include "net/connect/interfaces/monitor_operation.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "tests/net/connect/interfaces/network_info_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/interface.hpp"

namespace {

using auf::IntrusivePtr;
using test::hasLineWith;
using test::NetworkInfoRecorder;
using test::tagOf;
using testing::ElementsAre;
using testing::IsEmpty;

// The registrations of the IP Helper's notifications, and the older requests, as the fakes saw them.
struct Notifications {
    // One of the two callbacks is set in each entry and the other stays null, which is how fire
    // tells the kinds apart. Entries are marked as cancelled but not removed, so the position of
    // each one stays valid as its handle.
    struct Registration {
        PUNICAST_IPADDRESS_CHANGE_CALLBACK address = nullptr;
        PIPFORWARD_CHANGE_CALLBACK route = nullptr;
        void* context = nullptr;
        bool cancelled = false;
    };

    // The fakes may run on the reactor's or a pool thread while the test reads what they stored,
    // so they take this lock for each access.
    std::mutex mutex;
    std::vector<Registration> registrations;
    bool refuseAddress = false;
    bool refuseRoute = false;
    // The older path.
    std::vector<HANDLE> addressEvents;  // one for each request made
    std::vector<HANDLE> routeEvents;
    int xpCancels = 0;
    // Address and route requests count down together. With 2, the first two are accepted and the
    // third is refused; at 0 it stays there and refuses the rest.
    int xpRequestsBeforeFailure = -1;  // -1: never fail

    // Calls every live registration of that kind, as a system thread would.
    void fire(bool route, MIB_NOTIFICATION_TYPE type) {
        // The callbacks run on a copy, with the mutex released. A callback that led the monitor to
        // cancel or register would enter a fake that takes the same mutex, which is not recursive,
        // and would deadlock.
        std::vector<Registration> live;
        {
            const std::lock_guard lock(mutex);
            for (const Registration& registration : registrations) {
                if (!registration.cancelled &&
                    (route ? registration.route != nullptr : registration.address != nullptr)) {
                    live.push_back(registration);
                }
            }
        }
        for (const Registration& registration : live) {
            if (route) {
                registration.route(registration.context, nullptr, type);
            } else {
                registration.address(registration.context, nullptr, type);
            }
        }
    }

    int cancelled() {
        const std::lock_guard lock(mutex);
        return static_cast<int>(
            std::ranges::count_if(registrations, [](const auto& r) { return r.cancelled; }));
    }
};
// The fakes are plain functions with the system's signatures and have no room for a context of
// their own, so they find the fixture's record through this pointer. It must be set before any
// fake can be called.
Notifications* g_notifications = nullptr;

NETIO_STATUS WINAPI fakeNotifyUnicastIpAddressChange(ADDRESS_FAMILY family,
                                                     PUNICAST_IPADDRESS_CHANGE_CALLBACK callback,
                                                     PVOID context, BOOLEAN initial, HANDLE* handle) {
    EXPECT_EQ(family, AF_UNSPEC);
    EXPECT_FALSE(initial);
    const std::lock_guard lock(g_notifications->mutex);
    // A refusal records nothing and leaves the handle as it was, so a refused registration does
    // not show in the counts.
    if (g_notifications->refuseAddress) return ERROR_NOT_SUPPORTED;
    // The handle is the entry's position counted from one: the first registration gets 1 and the
    // second 2, so no valid handle is null.
    g_notifications->registrations.push_back({callback, nullptr, context});
    *handle = reinterpret_cast<HANDLE>(g_notifications->registrations.size());
    return NO_ERROR;
}

NETIO_STATUS WINAPI fakeNotifyRouteChange2(ADDRESS_FAMILY family, PIPFORWARD_CHANGE_CALLBACK callback,
                                           PVOID context, BOOLEAN initial, HANDLE* handle) {
    EXPECT_EQ(family, AF_UNSPEC);
    EXPECT_FALSE(initial);
    const std::lock_guard lock(g_notifications->mutex);
    if (g_notifications->refuseRoute) return ERROR_NOT_SUPPORTED;
    // Routes go into the same vector as addresses, so the two kinds share one sequence of handles.
    // A route registered after one address gets 2.
    g_notifications->registrations.push_back({nullptr, callback, context});
    *handle = reinterpret_cast<HANDLE>(g_notifications->registrations.size());
    return NO_ERROR;
}

NETIO_STATUS WINAPI fakeCancelMibChangeNotify2(HANDLE handle) {
    const std::lock_guard lock(g_notifications->mutex);
    // Handle 1 is entry 0. A handle that was not given out, null included, makes at() throw
    // instead of reaching a wrong entry.
    auto& registration = g_notifications->registrations.at(reinterpret_cast<std::uintptr_t>(handle) - 1);
    // Each handle may be cancelled once; a second cancel of the same one fails the test.
    EXPECT_FALSE(registration.cancelled);
    registration.cancelled = true;
    return NO_ERROR;
}

// Keeps the event from the caller's OVERLAPPED, which a test later sets to play the change.
// ERROR_IO_PENDING is the normal answer for an overlapped request that has been accepted and is
// waiting.
DWORD xpRequest(std::vector<HANDLE>& events, LPOVERLAPPED overlapped) {
    const std::lock_guard lock(g_notifications->mutex);
    if (g_notifications->xpRequestsBeforeFailure == 0) return ERROR_ACCESS_DENIED;
    // The default of -1 passes both checks untouched, so the requests then go on without limit.
    if (g_notifications->xpRequestsBeforeFailure > 0) --g_notifications->xpRequestsBeforeFailure;
    events.push_back(overlapped->hEvent);
    return ERROR_IO_PENDING;
}

DWORD WINAPI fakeNotifyAddrChange(PHANDLE /*handle*/, LPOVERLAPPED overlapped) {
    return xpRequest(g_notifications->addressEvents, overlapped);
}

DWORD WINAPI fakeNotifyRouteChange(PHANDLE /*handle*/, LPOVERLAPPED overlapped) {
    return xpRequest(g_notifications->routeEvents, overlapped);
}

// Counts the calls without noting which request was meant, so a test can only compare totals.
BOOL WINAPI fakeCancelIPChangeNotify(LPOVERLAPPED /*overlapped*/) {
    const std::lock_guard lock(g_notifications->mutex);
    ++g_notifications->xpCancels;
    return TRUE;
}

class Monitor : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        strand_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        recorder_ = auf::makeIntrusive<NetworkInfoRecorder>();
        g_notifications = &notifications_;
        ipHelp_.notifyUnicastIpAddressChange = fakeNotifyUnicastIpAddressChange;
        ipHelp_.notifyRouteChange2 = fakeNotifyRouteChange2;
        ipHelp_.cancelMibChangeNotify2 = fakeCancelMibChangeNotify2;
        // The table is in place before the reset, so that the next wrapper is made from the fakes
        // and not kept from an earlier use.
        vtnet::priv::g_suppliedIpHelpApi = &ipHelp_;
        vtnet::internal::resetInterfaceApiWrappers();
    }
    void TearDown() override {
        // The table is a member of the fixture, so the global pointer to it and the wrapper made
        // from it must go before the fixture does.
        vtnet::priv::g_suppliedIpHelpApi = nullptr;
        vtnet::internal::resetInterfaceApiWrappers();
        strand_ = nullptr;
        recorder_ = nullptr;
        RuntimeTest::TearDown();
        // Cleared last, because a fake that is called while the runtime stops still needs the
        // record.
        g_notifications = nullptr;
    }

    // The tag is 1, so the recorder writes the events of this watch as "changed@1" and "error@1".
    IntrusivePtr<auf::AsyncOperation> watch() {
        return vtnet::listenNetworkConnectivityAsync(strand_, recorder_, tagOf(1));
    }

    // Holds the strand until `release`, so that what the watch posts waits behind it.
    void holdStrand() {
        // The wait has a limit, so a test that forgets the release fails here instead of hanging.
        // Until then nothing else on the strand runs.
        auf::post(strand_, [this] { EXPECT_TRUE(released_.wait(test::kPatienceUs)); });
    }
    void release() { released_.post(); }
    // Lets everything that has been posted to the strand run.
    void drain() {
        test::runOn(strand_, [] {});
    }

    Notifications notifications_;
    vtnet::priv::IpHelpApi ipHelp_ = {};
    IntrusivePtr<auf::ThreadPoolTransport> strand_;
    IntrusivePtr<NetworkInfoRecorder> recorder_;
    auf::Event released_;
};

// The ten changes alternate between address (even i) and route (odd i); i = 0, 3, 6 and 9 are
// deletions, the others additions. With the strand held, all of them arrive before the first can
// be delivered, so they must merge into one call.
TEST_F(Monitor, BurstOfChangesGivesOneCall) {
    const auto operation = watch();
    ASSERT_EQ(notifications_.registrations.size(), 2U);
    holdStrand();
    for (int i = 0; i < 10; ++i)
        notifications_.fire(i % 2 != 0, i % 3 == 0 ? MibDeleteInstance : MibAddInstance);
    // Neither a changed parameter nor the initial notification counts.
    notifications_.fire(false, MibParameterNotification);
    notifications_.fire(true, MibInitialNotification);
    release();
    ASSERT_TRUE(recorder_->awaitCount(1));
    // awaitCount shows only that at least one call came. Draining lets a surplus second one arrive
    // before the exact list is compared.
    drain();
    EXPECT_THAT(recorder_->events(), ElementsAre("changed@1"));
    EXPECT_TRUE(operation->cancel());
}

TEST_F(Monitor, ChangeDuringTheCallGivesOneMore) {
    std::atomic<int> calls = 0;
    recorder_->onChanged = [&] {
        // Only the first call fires again. Without the counter each call would cause another and
        // the test would not settle. The two changes fired inside the first call merge, which
        // makes two events in all, not three.
        if (calls++ == 0) {
            notifications_.fire(false, MibAddInstance);
            notifications_.fire(true, MibAddInstance);
        }
    };
    const auto operation = watch();
    notifications_.fire(true, MibDeleteInstance);
    ASSERT_TRUE(recorder_->awaitCount(2));
    drain();
    EXPECT_THAT(recorder_->events(), ElementsAre("changed@1", "changed@1"));
    EXPECT_TRUE(operation->cancel());
}

// A change posted before the cancel is dropped when it arrives after it.
TEST_F(Monitor, CancelUnregistersAndNothingFollows) {
    const auto operation = watch();
    holdStrand();
    notifications_.fire(false, MibAddInstance);
    // The strand is still blocked here, so the cancel has to succeed without waiting for the
    // notification that is queued there.
    EXPECT_TRUE(operation->cancel());
    release();
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    drain();
    EXPECT_EQ(notifications_.cancelled(), 2);
    EXPECT_THAT(recorder_->events(), IsEmpty());
    EXPECT_EQ(operation->status(), auf::AsyncOperation::Status::kCancelled);
}

// Networking's shutdown drops the process's wrapper, and no new one is made while the library stops; the
// watch still ends its registrations, which would otherwise call into an operation that is gone.
TEST_F(Monitor, CancelEndsTheRegistrationsAfterTheWrapperIsDropped) {
    const auto operation = watch();
    vtnet::internal::resetInterfaceApiWrappers();
    // With this flag set instance() gives null, so the cancel cannot fetch the wrapper anew and
    // must work with what the watch itself holds. The flag belongs to the whole process and is put
    // back before the tear-down.
    auf::g_aufInitShutdown = true;
    EXPECT_FALSE(vtnet::priv::IpHelpWrapper::instance());
    EXPECT_TRUE(operation->cancel());
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    auf::g_aufInitShutdown = false;
    EXPECT_EQ(notifications_.cancelled(), 2);
}

// Keeps the newer fakes of the base fixture installed as well, so each test decides by the switch
// or by a refusal which path the watch takes.
class OlderMonitor : public Monitor {
protected:
    void SetUp() override {
        Monitor::SetUp();
        vtnet::internal::g_changeNotifyApi = {fakeNotifyAddrChange, fakeNotifyRouteChange,
                                              fakeCancelIPChangeNotify};
    }
    void TearDown() override {
        vtnet::internal::g_changeNotifyApi = saved_;
        Monitor::TearDown();
    }

    // Needs at least one address request to have been made, as back() on an empty vector is
    // undefined.
    HANDLE lastAddressEvent() {
        const std::lock_guard lock(notifications_.mutex);
        return notifications_.addressEvents.back();
    }
    std::size_t addressRequests() {
        const std::lock_guard lock(notifications_.mutex);
        return notifications_.addressEvents.size();
    }

    // Initialised when the fixture is constructed, before SetUp replaces the global, so it holds
    // the functions that stood there before.
    const vtnet::internal::ChangeNotifyApi saved_ = vtnet::internal::g_changeNotifyApi;
};

TEST_F(OlderMonitor, SwitchTakesTheOlderPathAndEachEventGivesACall) {
    const test::Override useXp(vtnet::g_configUseXpMonitor, true);
    const auto operation = watch();
    EXPECT_THAT(notifications_.registrations, IsEmpty());
    ASSERT_EQ(addressRequests(), 1U);
    for (std::size_t change = 1; change <= 2; ++change) {
        // The event is looked up anew in each round, because arming again makes a new request.
        // After change 1 there are two address requests, after change 2 three; waiting for that
        // count keeps the next round from setting the event of a request already used up.
        SetEvent(lastAddressEvent());
        ASSERT_TRUE(recorder_->awaitCount(change));
        // Each change arms the requests again.
        EXPECT_TRUE(test::eventually([&] { return addressRequests() == change + 1; }));
    }
    drain();
    EXPECT_THAT(recorder_->events(), ElementsAre("changed@1", "changed@1"));

    // Only the cancels from here on matter: one for the pending address request and one for the
    // route request.
    const int cancelsBefore = notifications_.xpCancels;
    EXPECT_TRUE(operation->cancel());
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    EXPECT_EQ(notifications_.xpCancels, cancelsBefore + 2);
    // The reactor lets go of its handles, and of the watch with them.
    EXPECT_TRUE(test::eventually([&] { return operation->refCount() == 1; }));
    EXPECT_THAT(recorder_->events(), ElementsAre("changed@1", "changed@1"));
}

TEST_F(OlderMonitor, NewerPathThatCannotArmFallsBack) {
    // The address registration succeeds and the route's does not. Half a registration is no use,
    // so the first is undone and the older path takes over without the switch being set.
    notifications_.refuseRoute = true;
    const auto operation = watch();
    EXPECT_EQ(notifications_.cancelled(), 1);  // the address registration, made before the route's failed
    EXPECT_EQ(addressRequests(), 1U);
    EXPECT_TRUE(operation->cancel());
}

TEST_F(OlderMonitor, FailureToArmAgainGivesError) {
    const test::Override useXp(vtnet::g_configUseXpMonitor, true);
    // The watch arms with two requests. The event then makes it ask for a third, the address
    // request, which is refused.
    notifications_.xpRequestsBeforeFailure = 2;  // the first address and route requests
    const test::LogCapture log("vtnet");
    const auto operation = watch();
    SetEvent(lastAddressEvent());
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    EXPECT_THAT(recorder_->events(), ElementsAre("error@1"));
    EXPECT_EQ(operation->status(), auf::AsyncOperation::Status::kCompleted);
    // 5 is ERROR_ACCESS_DENIED, which xpRequest returns once its allowance is used up.
    EXPECT_THAT(log.texts(), hasLineWith("MonitorOperation::relisten_v4: failed with err = 5"));
}

TEST_F(OlderMonitor, NeitherPathGivesError) {
    notifications_.refuseAddress = true;
    // Refuses the very first older request, so that the fallback fails too and the watch ends by
    // itself with the error.
    notifications_.xpRequestsBeforeFailure = 0;
    const auto operation = watch();
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    EXPECT_THAT(recorder_->events(), ElementsAre("error@1"));
    EXPECT_EQ(operation->status(), auf::AsyncOperation::Status::kCompleted);
}

}  // namespace
