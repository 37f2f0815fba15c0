// The prefix search of NAT64 discovery, and networks that answer the well-known name otherwise, under the
// made-up names of the hosts file nat64_hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auf/strand.hpp"
#include "net/connect/dns/nat64_prefix_discovery.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"

namespace {

using auf::IntrusivePtr;
using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::Address;

// One synthesized answer and the prefix the search must take from it. Without a prefix the length
// is 0, because a failed search resets it.
struct SearchCase {
    const char* synthesized;
    const char* prefix;  // null for none
    unsigned prefixLength;
};

using Nat64PrefixSearch = test::NetworkTest;

// The examples of the standard on embedding 192.0.2.33, and answers that carry it nowhere or twice.
TEST_F(Nat64PrefixSearch, FindsTheAddressAtTheStandardPositions) {
    const IntrusivePtr<Address> embedded = Address::fromString("192.0.2.33", 0);
    ASSERT_TRUE(embedded);
    for (const SearchCase& c : {
             // The prefix is the answer with the four embedded bytes cleared. For
             // 2001:db8:122:3c0:0:221:: at /56, c0 is byte 7, byte 8 is skipped and 00 02 21 are
             // bytes 9 to 11, which leaves 2001:db8:122:300::.
             SearchCase{"2001:db8:c000:221::", "2001:db8::", 32},
             SearchCase{"2001:db8:1c0:2:21::", "2001:db8:100::", 40},
             SearchCase{"2001:db8:122:c000:2:2100::", "2001:db8:122::", 48},
             SearchCase{"2001:db8:122:3c0:0:221::", "2001:db8:122:300::", 56},
             SearchCase{"2001:db8:122:344:c0:2:2100:0", "2001:db8:122:344::", 64},
             SearchCase{"2001:db8:122:344::192.0.2.33", "2001:db8:122:344::", 96},
             SearchCase{"64:ff9b::192.0.2.33", "64:ff9b::", 96},
             SearchCase{"2001:db8::1", nullptr, 0},
             // At /32 and at /64: no single position.
             SearchCase{"2001:db8:c000:221:c0:2:2100:0", nullptr, 0},
         }) {
        // 99 is no prefix length, so a search that left the variable unwritten would be noticed.
        unsigned length = 99;
        const IntrusivePtr<Address> prefix = vtnet::internal::nat64PrefixFromSynthesized(
            Address::fromString(c.synthesized, 443), embedded, length);
        EXPECT_EQ(length, c.prefixLength) << c.synthesized;
        if (!c.prefix) {
            EXPECT_FALSE(prefix) << c.synthesized;
            continue;
        }
        ASSERT_TRUE(prefix) << c.synthesized;
        EXPECT_EQ(prefix->presentationString(), c.prefix);
        // The answer went in with port 443; the prefix must not carry it over.
        EXPECT_EQ(prefix->port(), 0);
    }
    unsigned length = 99;
    // A null answer is refused like one without a match, and the length is still set to 0.
    EXPECT_FALSE(vtnet::internal::nat64PrefixFromSynthesized(nullptr, embedded, length));
    EXPECT_EQ(length, 0u);
}

class Nat64Networks : public test::LookupTest {
protected:
    // Runs a discovery that looks up the given name and returns its events. "no operation" stands
    // for a failed create, so the comparison shows what happened.
    std::vector<std::string> discover(const char* name) {
        const auto recorder = auf::makeIntrusive<ResolverRecorder>();
        const auto operation =
            vtnet::Nat64PrefixDiscoveryOperation::create(transport_, recorder, tagOf(1), name);
        if (!operation) return {"no operation"};
        operation->start();
        // Waits for the operation only once its completion was seen; otherwise the events so far
        // go to the comparison, and the test does not hang.
        if (recorder->awaitCompletion()) operation->wait();
        return recorder->events();
    }
};

TEST_F(Nat64Networks, WithoutSynthesizedAnswersThereIsNoPrefix) {
    EXPECT_THAT(discover("without-dns64.vantrel.test"), ElementsAre("completed false@1"));
}

TEST_F(Nat64Networks, AnIPv4AnswerThatIsNotWellKnownSpoilsTheDiscovery) {
    const test::LogCapture log("vtnet");
    EXPECT_THAT(discover("foreign-ipv4.vantrel.test"), ElementsAre("completed false@1"));
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(lines, test::hasLineWith("Well-known addresses:"));
    // The value in brackets is the IPv4 address in hexadecimal: c0 00 00 aa is 192.0.0.170. The
    // well-known addresses are logged in full.
    EXPECT_THAT(lines, test::hasLineWith("  ::ffff:192.0.0.170 (c00000aa) 0"));
    EXPECT_THAT(lines, test::hasLineWith("  ::ffff:192.0.0.171 (c00000ab) 0"));
    EXPECT_THAT(lines, test::hasLineWith("Did not match:"));
    // Anonymised: the text loses its last byte, the value is the marker.
    EXPECT_THAT(lines, test::hasLineWith("  ::ffff:192.0.2.0 (00004b1d) 0"));
}

// Each attempt logs one getaddrinfo line, so three lines mean three attempts, while the delegate
// hears of a single failure.
TEST_F(Nat64Networks, AFailingLookupIsTriedThreeTimes) {
    const test::LogCapture log("vtnet");
    EXPECT_THAT(discover("unknown.vantrel.test"), ElementsAre("completed false@1"));
    const std::vector<std::string> lines = log.texts();
    EXPECT_EQ(
        std::ranges::count_if(
            lines, [](const std::string& line) { return line.find("getaddrinfo(") != std::string::npos; }),
        3);
}

}  // namespace
