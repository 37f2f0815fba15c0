// Forward and reverse lookups through the system's own hosts file: literals, localhost and the port rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auf/strand.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"
#include "vtnet/networking.hpp"

namespace {

using auf::IntrusivePtr;
using test::lookUp;
using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using vtnet::Address;

// Runs forward and reverse lookups and compares everything the recorder hears, including the final
// completion event and the tag after "@". The fixture starts the library, checks that IPv6 works,
// and only then makes the strand on which results are reported. Forward tests go through lookUp,
// which passes tag 1 and returns the events once the lookup has completed; the refusal and reverse
// tests hold a recorder themselves.
class Resolver : public test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // Every machine that runs the tests has IPv6 on loopback, so the results are in the mapped form.
        ASSERT_TRUE(Address::local(0));
        ASSERT_TRUE(vtnet::isSystemIPv6Capable());
        transport_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the strand is released before the base fixture tears down.
        transport_.reset();
        NetworkTest::TearDown();
    }

    IntrusivePtr<auf::ThreadPoolTransport> transport_;
};

struct LiteralCase {
    const char* host;
    int port;
    const char* result;
};

TEST_F(Resolver, LiteralYieldsThatAddressWithThePort) {
    for (const LiteralCase& c :
         {LiteralCase{"127.0.0.1", 80, "[::ffff:127.0.0.1]:80@1"},
          LiteralCase{"192.0.2.7", 65535, "[::ffff:192.0.2.7]:65535@1"},
          LiteralCase{"::1", 443, "[::1]:443@1"}, LiteralCase{"2001:db8::7", 1, "[2001:db8::7]:1@1"},
          // No service: the system leaves the port 0.
          LiteralCase{"127.0.0.1", 0, "[::ffff:127.0.0.1]:0@1"}}) {
        // ElementsAre allows exactly one address before the completion, so a literal reported
        // twice would fail here.
        EXPECT_THAT(lookUp(c.host, c.port, transport_), ElementsAre(c.result, "completed true@1"))
            << c.host << " " << c.port;
    }
}

TEST_F(Resolver, LocalhostIsLoopback) {
    const std::vector<std::string> events = lookUp("localhost", 5060, transport_);
    // Stops the test on an empty list, since back() needs an element.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "completed true@1");
    EXPECT_THAT(events, testing::Contains("[::ffff:127.0.0.1]:5060@1"));
    // Skips the last event, the completion: with three events it checks 0 and 1. The IPv6 loopback
    // is accepted but not required.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_THAT(events[i], testing::AnyOf("[::ffff:127.0.0.1]:5060@1", "[::1]:5060@1"));
    }
}

TEST_F(Resolver, PortOutsideTheRangeFailsWithoutALookup) {
    const test::LogCapture log("vtnet");
    // The nearest values on either side of 0 to 65535. Failure arrives as a completion, not as a
    // null operation, which lookUp would report as "no operation".
    for (const int port : {65536, -1}) {
        EXPECT_THAT(lookUp("127.0.0.1", port, transport_), ElementsAre("completed false@1")) << port;
    }
    EXPECT_THAT(log.texts(), testing::Not(test::hasLineWith("getaddrinfo(")));
}

TEST_F(Resolver, RefusesWhatItCannotUse) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    EXPECT_EQ(vtnet::resolveAddressAsync(nullptr, 80, transport_, recorder, nullptr), nullptr);
    EXPECT_EQ(vtnet::resolveAddressAsyncEx("localhost", 80, nullptr, recorder, nullptr), nullptr);
    EXPECT_EQ(vtnet::resolveAddressAsync("localhost", 80, transport_, nullptr, nullptr), nullptr);
    EXPECT_EQ(vtnet::reverseAddressAsync(nullptr, transport_, recorder, nullptr), nullptr);
    EXPECT_EQ(vtnet::reverseAddressAsync(Address::local(0), nullptr, recorder, nullptr), nullptr);
    EXPECT_EQ(vtnet::reverseAddressAsync(Address::local(0), transport_, nullptr, nullptr), nullptr);
    // Passes an empty task through the strand that callbacks would use, giving any callback from a
    // refused call its turn before the events are read.
    test::runOn(transport_, [] {});
    EXPECT_THAT(recorder->events(), testing::IsEmpty());
}

TEST_F(Resolver, ReverseLookupOfLoopbackGivesLocalhost) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    const auto operation =
        vtnet::reverseAddressAsync(Address::fromString("127.0.0.1", 0), transport_, recorder, tagOf(2));
    ASSERT_TRUE(operation);
    ASSERT_TRUE(recorder->awaitCompletion());
    // The completion is recorded inside the callback, so the operation may still be finishing when
    // the recorder wakes the test.
    operation->wait();
    EXPECT_THAT(recorder->events(), ElementsAre("name 'localhost'@2", "completed true@2"));
}

}  // namespace
