// The internet connectivity manager over the machine's own interfaces.
#include "vtnet/internet_connectivity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "auf/strand.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;
using vtnet::Interface;

// Counts what it hears.
class Subscriber final : public vtnet::INetworkInfoDelegate, public auf::Object {
public:
    void internetConnectivity(const IntrusivePtr<Interface>& /*ipv4*/,
                              const IntrusivePtr<Interface>& /*ipv6*/,
                              const std::vector<IntrusivePtr<Interface>>& all, AsyncTag* tag) override {
        const std::lock_guard lock(mutex_);
        interfaces_ = all.size();
        tag_ = tag;
        ++notifications_;
        changed_.notify_all();
    }
    void error(AsyncTag* /*tag*/) override {
        const std::lock_guard lock(mutex_);
        ++errors_;
        changed_.notify_all();
    }

    [[nodiscard]] bool awaitNotification() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::microseconds(test::kPatienceUs), [&] {
            return notifications_ > 0 || errors_ > 0;
        }) && notifications_ > 0;
    }
    std::size_t interfaceCount() const {
        const std::lock_guard lock(mutex_);
        return interfaces_;
    }
    AsyncTag* tag() const {
        const std::lock_guard lock(mutex_);
        return tag_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int notifications_ = 0;
    int errors_ = 0;
    std::size_t interfaces_ = 0;
    AsyncTag* tag_ = nullptr;
};

using InternetConnectivity = test::NetworkTest;

TEST_F(InternetConnectivity, ASubscriberHearsTheMachinesInterfaces) {
    const auto transport = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto subscriber = auf::makeIntrusive<Subscriber>();
    const auto subscription = vtnet::listenInternetConnectivityAsync(transport, subscriber, test::tagOf(4));
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(subscriber->awaitNotification());
    EXPECT_GT(subscriber->interfaceCount(), 0u);
    EXPECT_EQ(subscriber->tag(), test::tagOf(4));

    // Answered from the manager's list, which the subscription keeps.
    auf::SharedArray<IntrusivePtr<Interface>> all;
    ASSERT_TRUE(vtnet::getNetworkInterfacesAsArray(0, all));
    EXPECT_EQ(all.size(), subscriber->interfaceCount());
    EXPECT_TRUE(subscription->cancel());
}

TEST_F(InternetConnectivity, InterfacesAsArrayWaitsForTheFirstListing) {
    auf::SharedArray<IntrusivePtr<Interface>> all;
    ASSERT_TRUE(vtnet::getNetworkInterfacesAsArray(test::kPatienceUs, all));
    EXPECT_GT(all.size(), 0u);
}

TEST_F(InternetConnectivity, InterfacesAsArrayThatGivesUpLeavesNothingForTheStop) {
    // No listing arrives in no time. The stop in the tear-down finds nothing of the wait alive.
    auf::SharedArray<IntrusivePtr<Interface>> all;
    EXPECT_FALSE(vtnet::getNetworkInterfacesAsArray(0, all));
}

TEST_F(InternetConnectivity, RefusesWhatItCannotUse) {
    const auto transport = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    EXPECT_FALSE(vtnet::listenInternetConnectivityAsync(transport, nullptr, nullptr));
    EXPECT_FALSE(vtnet::listenInternetConnectivityAsync(nullptr, auf::makeIntrusive<Subscriber>(), nullptr));
}

}  // namespace
