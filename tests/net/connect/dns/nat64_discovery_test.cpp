// NAT64 prefix discovery through the system's resolver, which answers from the DNS64-like hosts file
// nat64_hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auf/strand.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"
#include "vtnet/resolver.hpp"

namespace {

using auf::IntrusivePtr;
using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

using Nat64Discovery = test::LookupTest;

TEST_F(Nat64Discovery, ReportsEachPrefixOnceWithItsLength) {
    const test::LogCapture log("vtnet");
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    const auto operation = vtnet::resolveNat64PrefixAsync(transport_, recorder, tagOf(1));
    ASSERT_TRUE(operation);
    ASSERT_TRUE(recorder->awaitCompletion());
    operation->wait();

    std::vector<std::string> events = recorder->events();
    EXPECT_EQ(events.back(), "completed true@1");
    events.pop_back();
    // Both well-known addresses in 64:ff9b::/96 are one prefix. The /64 prefix loses the IPv4 address at
    // bytes 9 to 12 and keeps the rest; the answer that embeds neither address gives none.
    EXPECT_THAT(events, UnorderedElementsAre("64:ff9b::/96@1", "2001:db8:122:344::12:3456/64@1"));
    EXPECT_THAT(log.texts(), test::hasLineWith("NAT64 IPv4 address: ::ffff:192.0.0.0"));
    EXPECT_THAT(log.texts(), test::hasLineWith("NAT64 IPv6 address: 64:ff9b::"));
}

TEST_F(Nat64Discovery, NextPrefixComesOnlyWhenPulled) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>(0, transport_);
    const auto operation = vtnet::resolveNat64PrefixAsync(transport_, recorder, tagOf(2));
    ASSERT_TRUE(operation);
    // The discovery's steps run on a strand over the transport, which finishes what it has queued before
    // the marker that the prefix posted: a second prefix delivered unasked would come first.
    ASSERT_TRUE(recorder->await("marker@0"));
    const std::vector<std::string> events = recorder->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[0], testing::AnyOf("64:ff9b::/96@2", "2001:db8:122:344::12:3456/64@2"));

    const IntrusivePtr<vtnet::IResolverOperation> first = recorder->takeOperation();
    ASSERT_TRUE(first);
    first->resolveNextResultAsync();
    ASSERT_TRUE(test::eventually([&] { return recorder->events().size() == 4; }));
    first->resolveNextResultAsync();
    ASSERT_TRUE(recorder->await("completed true@2"));
    operation->wait();
}

TEST_F(Nat64Discovery, CancelledDiscoveryReportsNothingMore) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>(0, transport_);
    const auto operation = vtnet::resolveNat64PrefixAsync(transport_, recorder, tagOf(3));
    ASSERT_TRUE(operation);
    ASSERT_TRUE(recorder->await("marker@0"));
    EXPECT_TRUE(operation->cancel());
    operation->wait();
    recorder->takeOperation()->resolveNextResultAsync();
    test::runOn(transport_, [] {});
    EXPECT_EQ(recorder->events().size(), 2u);
}

TEST_F(Nat64Discovery, RefusesWhatItCannotUse) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    EXPECT_EQ(vtnet::resolveNat64PrefixAsync(nullptr, recorder, nullptr), nullptr);
    EXPECT_EQ(vtnet::resolveNat64PrefixAsync(transport_, nullptr, nullptr), nullptr);
}

}  // namespace
