// The internet connectivity manager over interface lists that the tests choose: the listing and the watch
// are the tests' own, NAT64 discovery meets the DNS64-like hosts file nat64_hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "net/connect/interfaces/internet_connectivity_manager.hpp"
#include "net/connect/interfaces/shared_list.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/internet_connectivity.hpp"
#include "vtnet/local_address.hpp"

namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;
using testing::ElementsAre;
using vtnet::Interface;
using vtnet::InterfaceAddress;
using vtnet::InternetConnectivityManager;
using InterfaceList = std::vector<IntrusivePtr<Interface>>;
namespace flags = vtnet::interface_flags;

// An interface that is up, with the default routes of `routes` and IPv6 addresses.
IntrusivePtr<Interface> interface(const char* name, std::uint64_t routes,
                                  const std::vector<const char*>& addresses) {
    // Owned by the shared pointer made in the return statement. All test interfaces share this
    // hardware address, so the tests tell them apart by name.
    auto* const impl = new vtnet::internal::InterfaceImpl(name, "02:00:00:00:00:01", 6, true);
    if ((routes & flags::kIPv4DefaultRoute) != 0) impl->addDefaultRoute(flags::kIPv4DefaultRoute, nullptr);
    if ((routes & flags::kIPv6DefaultRoute) != 0) impl->addDefaultRoute(flags::kIPv6DefaultRoute, nullptr);
    for (const char* text : addresses) {
        // Each address gets a prefix length of 64, the IPv4-mapped ones included.
        impl->addAddress(auf::makeIntrusive<InterfaceAddress>(vtnet::Address::fromString(text, 0), 64));
    }
    return auf::makeIntrusive<Interface>(auf::SharedPtr<vtnet::internal::InterfaceImpl>(impl));
}

// The network the manager sees. Each listing answers with the list set now, or fails, or never answers;
// the watch reports a change or a failure when the test says so.
class Network {
public:
    // kList hands over the list, kError calls the delegate's error, and kNever leaves the listing
    // running until somebody cancels it.
    enum class Answer { kList, kError, kNever };

    // The manager takes plain functions as its source of interfaces, without a context, so list
    // and watch find their state through this single object. It outlives each test, which is why
    // the fixture resets it before and after.
    static Network& instance() {
        static Network network;
        return network;
    }

    // Affects only listings that are created afterwards; one already under way keeps the list and
    // the answer it copied.
    void set(InterfaceList list, Answer answer = Answer::kList) {
        const std::lock_guard lock(mutex_);
        list_ = std::move(list);
        answer_ = answer;
    }
    void change();
    // Listings whose answer the manager has had.
    int answered() const {
        // The count goes up after the delegate's call has returned. Work that the manager posted
        // during that call may still be waiting, so tests call settle before they look at the
        // subscribers.
        const std::lock_guard lock(mutex_);
        return answered_;
    }
    // Leaves watch_ alone: being weak, it keeps nothing alive, and the next watch replaces it.
    void reset() {
        const std::lock_guard lock(mutex_);
        list_.clear();
        answer_ = Answer::kList;
        answered_ = 0;
    }

    static IntrusivePtr<auf::AsyncOperation> list(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                  const IntrusivePtr<vtnet::INetworkInfoDelegate>& delegate,
                                                  AsyncTag* tag);
    static IntrusivePtr<auf::AsyncOperation> watch(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                   const IntrusivePtr<vtnet::INetworkInfoDelegate>& delegate,
                                                   AsyncTag* tag);

private:
    // The listing counts its own answer, for which it needs the mutex and answered_.
    friend class Listing;

    mutable std::mutex mutex_;
    InterfaceList list_;
    Answer answer_ = Answer::kList;
    int answered_ = 0;
    // Weakly, as the manager's cancel is what ends it.
    auf::WeakIntrusivePtr<class Watch> watch_;
};

class Listing final : public auf::AsyncOperation {
public:
    Listing(const IntrusivePtr<ThreadPoolTransport>& transport,
            IntrusivePtr<vtnet::INetworkInfoDelegate> delegate, AsyncTag* tag, InterfaceList list,
            Network::Answer answer)
        : AsyncOperation(tag, nullptr, transport),
          delegate_(std::move(delegate)),
          list_(std::move(list)),
          answer_(answer) {}
    ~Listing() override { destructOperationCore(); }

    void start() override {
        // Comes before the check for kNever, so that even a listing without an answer is a started
        // operation that can be cancelled.
        startOperationCore();
        if (answer_ == Network::Answer::kNever) return;
        // The lambda holds a reference, so the listing lives until the post has run, even if the
        // caller lets go of it. It completes only if the progress scope can be entered.
        auf::post(transport(), [self = IntrusivePtr(this)] {
            if (const ProgressScope progress{*self}) self->complete();
        });
    }

    void onTerminalStateReached() override {
        // A cancelled listing ends here too, but then it neither calls the delegate nor counts as
        // answered.
        if (status() == Status::kCompleted) {
            if (answer_ == Network::Answer::kError) {
                delegate_->error(tag());
            } else {
                delegate_->interfacesCore(vtnet::internal::toSharedList(list_), tag());
            }
            // Locked only after the delegate's call. A delegate that asked for another listing
            // from within it would enter Network::list, which takes the same mutex.
            const std::lock_guard lock(Network::instance().mutex_);
            ++Network::instance().answered_;
        }
        // Released however the operation ended, so that a delegate which itself holds this listing
        // does not form a lasting cycle with it.
        delegate_.reset();
    }

private:
    IntrusivePtr<vtnet::INetworkInfoDelegate> delegate_;
    // A copy of its own, so a later Network::set cannot alter an answer that is still on its way.
    const InterfaceList list_;
    const Network::Answer answer_;
};

// Reports changes for as long as it runs and does not complete by itself; the cancel is what ends
// it.
class Watch final : public auf::AsyncOperation {
public:
    Watch(const IntrusivePtr<ThreadPoolTransport>& transport,
          IntrusivePtr<vtnet::INetworkInfoDelegate> delegate)
        : AsyncOperation(nullptr, nullptr, transport), delegate_(std::move(delegate)) {}
    ~Watch() override { destructOperationCore(); }

    void change() {
        // Posted, because the test's thread calls this while the delegate expects to be called on
        // the transport. A change that runs after the watch has ended is not delivered, as the
        // scope is checked first.
        auf::post(transport(), [self = IntrusivePtr(this)] {
            if (const ProgressScope progress{*self}) self->delegate_->networkConnectivityChanged(nullptr);
        });
    }
    void onTerminalStateReached() override { delegate_.reset(); }

private:
    IntrusivePtr<vtnet::INetworkInfoDelegate> delegate_;
};

// Defined down here because it needs the complete Watch. The lock covers only the step from the
// weak reference to a strong one, which then keeps the watch alive through the call.
void Network::change() {
    IntrusivePtr<Watch> watch;
    {
        const std::lock_guard lock(mutex_);
        watch = watch_.lock();
    }
    // Fails the test when nobody is watching, for instance when the manager has already cancelled
    // its watch.
    ASSERT_TRUE(watch);
    watch->change();
}

IntrusivePtr<auf::AsyncOperation> Network::list(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                const IntrusivePtr<vtnet::INetworkInfoDelegate>& delegate,
                                                AsyncTag* tag) {
    Network& network = instance();
    IntrusivePtr<Listing> listing;
    {
        // Covers the copying of the list and the answer, so that both come from the same call of
        // set. The listing starts after the lock is released, as its answer takes this mutex as
        // well.
        const std::lock_guard lock(network.mutex_);
        listing = auf::makeIntrusive<Listing>(transport, delegate, tag, network.list_, network.answer_);
    }
    listing->start();
    return listing;
}

IntrusivePtr<auf::AsyncOperation> Network::watch(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                 const IntrusivePtr<vtnet::INetworkInfoDelegate>& delegate,
                                                 AsyncTag* /*tag*/) {
    auto watch = auf::makeIntrusive<Watch>(transport, delegate);
    watch->start();
    const std::lock_guard lock(instance().mutex_);
    // Only the latest watch is remembered, so change reaches that one. The caller holds the strong
    // reference.
    instance().watch_ = auf::WeakIntrusivePtr<Watch>(watch);
    return watch;
}

// Each notification becomes "IPV4 IPV6 COUNT", each name followed by "+v4" when the interface is flagged
// as carrying the IPv4 default route and by its NAT64 prefixes; an error becomes "error".
class Subscriber final : public vtnet::INetworkInfoDelegate, public auf::Object {
public:
    void internetConnectivity(const IntrusivePtr<Interface>& ipv4, const IntrusivePtr<Interface>& ipv6,
                              const InterfaceList& all, AsyncTag* /*tag*/) override {
        // The count is that of all interfaces, chosen or not. With eth0 carrying the IPv4 route
        // and eth1 no route, the text is "eth0+v4 null 2".
        add(describe(ipv4) + " " + describe(ipv6) + " " + std::to_string(all.size()));
    }
    void error(AsyncTag* /*tag*/) override { add("error"); }

    // Events are not removed, so the count is the total since the subscriber was made and not the
    // number of new ones. More events than asked for also satisfy it, so tests that need an exact
    // number compare events() afterwards.
    [[nodiscard]] bool awaitCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so events that came earlier count, and a
        // spurious wake-up does no harm.
        const bool heard = changed_.wait_for(lock, std::chrono::microseconds(test::kPatienceUs),
                                             [&] { return events_.size() >= count; });
        if (!heard) ADD_FAILURE() << "Only " << testing::PrintToString(events_);
        return heard;
    }
    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    static std::string describe(const IntrusivePtr<Interface>& interface) {
        if (!interface) return "null";
        std::string text = interface->name();
        // Taken from the interface's flags and not from the position in the notification, so an
        // interface that carries the IPv4 route shows "+v4" in the IPv6 place too.
        if ((interface->flags() & flags::kIPv4DefaultRoute) != 0) text += "+v4";
        std::vector<std::string> prefixes;
        for (const auto& prefix : interface->platPrefixes()) {
            prefixes.push_back(prefix->address()->presentationString() + "/" +
                               std::to_string(prefix->prefixLength()));
        }
        // Sorted as text, so that the expected strings do not depend on the order in which the
        // prefixes were found: "2001:..." comes before "64:...".
        std::ranges::sort(prefixes);
        for (const std::string& prefix : prefixes) text += "," + prefix;
        return text;
    }

    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class Connectivity : public test::NetworkTest {
protected:
    void SetUp() override {
        Network::instance().reset();
        // Replaced before the base set-up starts the runtime, and put back only after the base
        // tear-down has stopped it, so the manager does not meet the real interfaces at either
        // end.
        vtnet::internal::g_interfaceSource = {Network::list, Network::watch};
        NetworkTest::SetUp();
        transport_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    }
    void TearDown() override {
        // The result is ignored, because a subscription that has already ended, as after a failed
        // listing, gives false here.
        for (const auto& subscription : subscriptions_) subscription->cancel();
        subscriptions_.clear();
        transport_.reset();
        Network::instance().reset();
        NetworkTest::TearDown();
        vtnet::internal::g_interfaceSource = {};
    }

    // The subscriptions are kept so that the tear-down can cancel them, and so that a test can
    // reach its first one through front().
    IntrusivePtr<Subscriber> subscribe() {
        auto subscriber = auf::makeIntrusive<Subscriber>();
        auto subscription = vtnet::listenInternetConnectivityAsync(transport_, subscriber, nullptr);
        EXPECT_TRUE(subscription);
        if (subscription) subscriptions_.push_back(subscription);
        return subscriber;
    }

    // Whatever the manager has done so far has reached the subscribers. A manager that has gone has
    // nothing left to do.
    void settle() {
        // Passing false only looks the manager up and makes none. Its strand is drained first, as
        // the work there posts the notifications to transport_; in the other order a late one
        // would be missed.
        if (const auto manager = InternetConnectivityManager::instance(false)) {
            test::runOn(manager->strand(), [] {});
        }
        test::runOn(transport_, [] {});
    }

    IntrusivePtr<ThreadPoolTransport> transport_;
    std::vector<IntrusivePtr<auf::AsyncOperation>> subscriptions_;
};

TEST_F(Connectivity, IPv6OnlyWithNat64ReportsASyntheticInterfaceForBoth) {
    const test::LogCapture log("vtnet");
    // Only eth0 has a default route, and only for IPv6; eth1 just adds to the count.
    Network::instance().set(
        {interface("eth0", flags::kIPv6DefaultRoute, {"2001:db8:1::5"}), interface("eth1", 0, {"fd00::7"})});
    const auto subscriber = subscribe();
    ASSERT_TRUE(subscriber->awaitCount(2));
    // The first notification comes before discovery has finished and shows plain IPv6. The second
    // has the same interface in both places, now with the IPv4 flag and the two discovered
    // prefixes.
    EXPECT_THAT(subscriber->events(), ElementsAre("null eth0 2",
                                                  "eth0+v4,2001:db8:122:344::12:3456/64,64:ff9b::/96 "
                                                  "eth0+v4,2001:db8:122:344::12:3456/64,64:ff9b::/96 2"));
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(lines, test::hasLineWith("NAT64 prefix discovery succeeded"));
    EXPECT_THAT(lines, test::hasLineWith("NAT64 prefix discovered: 64:ff9b::/96"));
    // Names through the omission, addresses anonymised.
    EXPECT_THAT(lines, test::hasLineWith("Connectivity change detected: IPv4: none, IPv6 : e..."));
    EXPECT_THAT(lines, test::hasLineWith("interface: e... (2f)"));
    // The address 2001:db8:1::5 is logged only as its /64 network, without the final 5.
    EXPECT_THAT(lines, test::hasLineWith("   2001:db8:1::/64"));
}

TEST_F(Connectivity, WithDiscoveryDisabledIPv6OnlyStaysSo) {
    const test::Override disabled(vtnet::g_configNat64DiscoveryDisable, 1u);
    const test::LogCapture log("vtnet");
    Network::instance().set({interface("eth0", flags::kIPv6DefaultRoute, {"2001:db8:1::5"})});
    const auto subscriber = subscribe();
    ASSERT_TRUE(subscriber->awaitCount(1));
    // A renotification comes behind anything that a discovery would have sent first.
    vtnet::forceLocalPort(27660);
    // Setting the port and clearing it again are two changes, so two renotifications follow the
    // first notification, three events in all. A discovery result would have shown up among them
    // as a different text.
    vtnet::forceLocalPort(0);
    ASSERT_TRUE(subscriber->awaitCount(3));
    settle();
    EXPECT_THAT(subscriber->events(), ElementsAre("null eth0 1", "null eth0 1", "null eth0 1"));
    EXPECT_THAT(log.texts(), testing::Not(test::hasLineWith("NAT64 IPv6 address")));
}

TEST_F(Connectivity, SecondSubscriberGetsTheStateAtOnce) {
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"})});
    const auto first = subscribe();
    ASSERT_TRUE(first->awaitCount(1));
    const auto second = subscribe();
    ASSERT_TRUE(second->awaitCount(1));
    settle();
    EXPECT_THAT(second->events(), ElementsAre("eth0+v4 null 1"));
    EXPECT_THAT(first->events(), ElementsAre("eth0+v4 null 1"));
    // One listing has served both subscribers, so the second was answered from the state that the
    // manager had kept.
    EXPECT_EQ(Network::instance().answered(), 1);
}

TEST_F(Connectivity, OnlyAChangeOfTheChosenInterfacesIsReported) {
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"}),
                             interface("eth1", 0, {"fd00::7"})});
    const auto subscriber = subscribe();
    ASSERT_TRUE(subscriber->awaitCount(1));

    // Another interface gains an address, a third appears: the cache follows, the subscribers hear nothing.
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"}),
                             interface("eth1", 0, {"fd00::7", "fd00::8"}),
                             interface("eth2", 0, {"fd00::9"})});
    Network::instance().change();
    // The first answer belongs to the subscription, the second to the change just reported.
    ASSERT_TRUE(test::eventually([] { return Network::instance().answered() == 2; }));
    settle();
    // The text still says 2 although the list now holds three interfaces: no new notification was
    // sent, as eth0 itself is the same.
    EXPECT_THAT(subscriber->events(), ElementsAre("eth0+v4 null 2"));
    auf::SharedArray<IntrusivePtr<Interface>> cached;
    // A wait of 0 is enough because the manager already has a list; its size shows that the cache
    // took the second listing.
    ASSERT_TRUE(vtnet::getNetworkInterfacesAsArray(0, cached));
    EXPECT_EQ(cached.size(), 3u);

    // The chosen one gains an address.
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5", "fd00::5"})});
    Network::instance().change();
    // Name and flags are as before. What makes this one reportable is the second address of eth0;
    // the count falls to 1 because the other interfaces are gone.
    ASSERT_TRUE(subscriber->awaitCount(2));
    EXPECT_THAT(subscriber->events(), ElementsAre("eth0+v4 null 2", "eth0+v4 null 1"));
}

// Both interfaces carry the IPv4 default route, and the one later in the list is chosen, here
// wlan0. eth0 still counts towards the 2.
TEST_F(Connectivity, OfTwoIPv4DefaultInterfacesTheLaterCounts) {
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"}),
                             interface("wlan0", flags::kIPv4DefaultRoute, {"::ffff:198.51.100.5"})});
    const auto subscriber = subscribe();
    ASSERT_TRUE(subscriber->awaitCount(1));
    EXPECT_THAT(subscriber->events(), ElementsAre("wlan0+v4 null 2"));
}

TEST_F(Connectivity, AFailedListingEndsTheSubscriptionsAndTheNextUserStartsAfresh) {
    Network::instance().set({}, Network::Answer::kError);
    const auto failed = subscribe();
    ASSERT_TRUE(failed->awaitCount(1));
    EXPECT_THAT(failed->events(), ElementsAre("error"));
    // The subscriber may hear the error a moment before its operation reaches the final state, so
    // this polls.
    ASSERT_TRUE(test::eventually([&] { return subscriptions_.front()->isTerminalOrIdle(); }));
    // An operation that has ended can no longer be cancelled.
    EXPECT_FALSE(subscriptions_.front()->cancel());

    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"})});
    const auto fresh = subscribe();
    ASSERT_TRUE(fresh->awaitCount(1));
    EXPECT_THAT(fresh->events(), ElementsAre("eth0+v4 null 1"));
    // The new subscription gets a new listing, and nothing of it reaches the one that failed.
    EXPECT_THAT(failed->events(), ElementsAre("error"));
}

TEST_F(Connectivity, ForcingAnotherLocalPortRenotifiesOnce) {
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"})});
    const auto subscriber = subscribe();
    ASSERT_TRUE(subscriber->awaitCount(1));
    vtnet::forceLocalPort(27661);
    vtnet::forceLocalPort(27661);
    vtnet::forceLocalPort(0);
    // One event for the subscription, one for the first 27661 and one for the return to 0. The
    // repeated 27661 changes nothing and adds none.
    ASSERT_TRUE(subscriber->awaitCount(3));
    settle();
    EXPECT_EQ(subscriber->events().size(), 3u);

    // A cancelled subscription hears no more, even of what was posted to it before the cancel: the
    // subscriber's transport holds the notification back until then.
    auf::Event cancelled;
    // Blocks the subscriber's strand, so that the notification for the next port is posted but
    // cannot run yet.
    auf::post(transport_, [&] { cancelled.wait(); });
    vtnet::forceLocalPort(27662);
    const auto manager = InternetConnectivityManager::instance(false);
    ASSERT_TRUE(manager);
    // Once this has run, the manager has dealt with the new port, and its notification is waiting
    // behind the block. Cancelling earlier would not test a notification already posted.
    test::runOn(manager->strand(), [] {});
    EXPECT_TRUE(subscriptions_.front()->cancel());
    cancelled.post();
    // A further change after the cancel, so that the final count covers both what was queued
    // before it and what came later.
    vtnet::forceLocalPort(0);
    settle();
    EXPECT_EQ(subscriber->events().size(), 3u);
}

TEST_F(Connectivity, InterfacesAsArrayWaitsForTheFirstListing) {
    Network::instance().set({interface("eth0", flags::kIPv4DefaultRoute, {"::ffff:192.0.2.5"})});
    auf::SharedArray<IntrusivePtr<Interface>> result;
    // There is no subscriber here, so the call itself has to bring about the first listing and
    // wait for its answer.
    ASSERT_TRUE(vtnet::getNetworkInterfacesAsArray(test::kPatienceUs, result));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]->name(), "eth0");
}

TEST_F(Connectivity, InterfacesAsArrayThatTimesOutLeavesNothingBehind) {
    // The listing never answers. The stop in the tear-down finds nothing of the wait alive.
    Network::instance().set({}, Network::Answer::kNever);
    auf::SharedArray<IntrusivePtr<Interface>> result;
    // The time is in microseconds, as kPatienceUs is, so this gives up after one millisecond. The
    // result stays unset, which tells a timeout from an empty list.
    EXPECT_FALSE(vtnet::getNetworkInterfacesAsArray(1000, result));
    EXPECT_FALSE(result);
}

}  // namespace
