// NAT64 prefix discovery against a real DNS64 server, which synthesizes the IPv6 answers in 64:ff9b::/96
// (tools/with_dns64).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auf/strand.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"
#include "vtnet/resolver.hpp"

namespace {

using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;

using Nat64AgainstDns64 = test::NetworkTest;

TEST_F(Nat64AgainstDns64, FindsTheWellKnownPrefixOnce) {
    const auto transport = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    const auto operation = vtnet::resolveNat64PrefixAsync(transport, recorder, tagOf(5));
    ASSERT_TRUE(operation);
    ASSERT_TRUE(recorder->awaitCompletion());
    operation->wait();
    // Both well-known addresses are synthesized into the same prefix.
    EXPECT_THAT(recorder->events(), ElementsAre("64:ff9b::/96@5", "completed true@5"));
}

}  // namespace
