/*
 * Checks how addresses are made, compared, sorted and printed once networking has found that the
 * system speaks IPv6. The fixture starts networking before each test, because the form in which an
 * IPv4 endpoint is held depends on that probe, and with it the expected types, texts and sort
 * order. The factories take text, binary values or a port alone and give null for a bad port or
 * text. A change of port gives a new address and leaves the old one as it was.
 */
#include "vtnet/address.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/net/address/literals.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/networking.hpp"

namespace {

using auf::IntrusivePtr;
using test::v4;
using test::v6;
using vtnet::Address;
using vtnet::IPv4;
using vtnet::IPv6;
using vtnet::PortSpecification;

// The machine that runs the tests speaks IPv6, so networking holds IPv4 endpoints in the mapped form.
class AddressTest : public test::RuntimeTest {
protected:
    // The base class goes first, since networking needs the runtime that it sets up. If the probe
    // found no IPv6, the assertion ends the test here, before expectations about the mapped form
    // could fail in confusing ways.
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(Address::any(0));  // Starts networking, and with it the probe of the family.
        ASSERT_TRUE(vtnet::isSystemIPv6Capable());
    }
};

// Reports a text that does not parse and then returns null. A fatal assertion is not possible
// here, as those work only in functions that return void.
IntrusivePtr<Address> parsed(const char* text, int port = 0) {
    IntrusivePtr<Address> address = Address::fromString(text, port);
    EXPECT_TRUE(address) << text;
    return address;
}

TEST_F(AddressTest, HoldsIPv4InTheMappedForm) {
    const auto address = parsed("10.1.2.3", 80);
    ASSERT_TRUE(address);
    // type() tells the form in which the address is held, isV4() what it stands for. A mapped
    // address is therefore type 2 and IPv4 at once.
    EXPECT_EQ(address->type(), 2U);
    EXPECT_TRUE(address->isV4());
    EXPECT_FALSE(address->isV6());
    EXPECT_EQ(address->port(), 80);
    EXPECT_EQ(address->v4(), 0x0A010203U);
    EXPECT_EQ(address->presentationString(), "::ffff:10.1.2.3");
    IPv4 out;
    EXPECT_TRUE(address->asIPv4(out));
    EXPECT_EQ(out, v4("10.1.2.3"));
    IPv6 out6;
    EXPECT_TRUE(address->asIPv6(out6));
    EXPECT_EQ(out6, v6("::ffff:10.1.2.3"));

    // An address made from the binary value has to equal the one made from text, so both ways must
    // end in the mapped form.
    const auto fromValue = Address::fromIp(v4("10.1.2.3"), 80);
    ASSERT_TRUE(fromValue);
    EXPECT_EQ(fromValue->type(), 2U);
    EXPECT_TRUE(fromValue == address);

    const auto wildcard = Address::fromIp(IPv4(), 0);
    ASSERT_TRUE(wildcard);
    // The IPv4 wildcard turns into the IPv6 one and is not mapped to ::ffff:0.0.0.0.
    EXPECT_EQ(wildcard->presentationString(), "::");
}

TEST_F(AddressTest, TheWildcardAndLoopbackAreIPv6) {
    const auto any = Address::any(0);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->presentationString(), "::");
    EXPECT_EQ(any->type(), 2U);
    EXPECT_TRUE(any->isV4());  // :: counts as IPv4-compatible.
    EXPECT_EQ(any->v4(), 0U);
    EXPECT_FALSE(any->isV6());

    const auto local = Address::local(PortSpecification(4000, 4010));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->presentationString(), "::1");
    EXPECT_TRUE(local->isV6());
    EXPECT_FALSE(local->isV4());
    // v4() gives 0 for an address that is not IPv4, the same as for the wildcard above, so only
    // isV4() tells the two apart.
    EXPECT_EQ(local->v4(), 0U);
    IPv4 out;
    EXPECT_FALSE(local->asIPv4(out));
    EXPECT_EQ(local->port(), -1);
    EXPECT_EQ(local->portSpecification().portRange(), std::pair(4000, 4010));
}

// Valid ports run from 0 to 65535, and a range must not end before it starts. Each factory and
// both ways of changing the port check this for themselves.
TEST_F(AddressTest, AnInvalidPortGivesNull) {
    EXPECT_FALSE(Address::any(-1));
    EXPECT_FALSE(Address::any(PortSpecification(6000, 5000)));
    EXPECT_FALSE(Address::local(65536));
    EXPECT_FALSE(Address::fromIp(v4("10.0.0.1"), 65536));
    EXPECT_FALSE(Address::fromIp(v6("2001:db8::1"), PortSpecification(-1)));
    EXPECT_FALSE(Address::fromString("::1", -7));
    const auto address = parsed("2001:db8::1", 5);
    EXPECT_FALSE(address->withPort(70000));
    EXPECT_FALSE(address->withPortSpecification(PortSpecification(9, 8)));
}

TEST_F(AddressTest, TextThatIsNoAddressLiteralGivesNull) {
    const test::LogCapture log("vtnet");
    const char* const texts[] = {"localhost", "example.com", "",          "1",   "127.1", "0x7f000001",
                                 "017.0.0.1", "10.1.2.3 ",   "256.0.0.1", "::g", "[::1",  "fe80::1%eth0"};
    for (const char* text : texts) EXPECT_FALSE(Address::fromString(text, 80)) << text;
    EXPECT_FALSE(Address::fromString(nullptr, 80));
    EXPECT_THAT(log.texts(),
                test::hasLineWith("AddressImpl::AddressImpl: sockAddrFromPresentationString() failed "
                                  "for address localhost port 80; creating unspecified address"));
}

TEST_F(AddressTest, TheGivenPortReplacesOneInTheText) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.1:99", "::ffff:192.0.2.1"},
        {"[2001:db8::1]:443", "2001:db8::1"},
        {"[2001:db8::2]", "2001:db8::2"},
    };
    for (const auto& [text, printed] : cases) {
        const auto address = parsed(text, 80);
        if (!address) continue;
        EXPECT_EQ(address->port(), 80) << text;
        EXPECT_EQ(address->presentationString(), printed) << text;
    }
}

// The scope is part of the address's identity: %3 and %4 differ even with equal address and port,
// so losing it in withPort() would break the comparison with the original.
TEST_F(AddressTest, KeepsTheScopeThroughAChangeOfPort) {
    const auto address = parsed("fe80::1%3", 7);
    ASSERT_TRUE(address);
    const auto moved = address->withPort(8);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->presentationString(), "fe80::1%3");
    EXPECT_EQ(moved->port(), 8);
    EXPECT_EQ(address->port(), 7);
    EXPECT_TRUE(moved->withPort(7) == address);
    EXPECT_FALSE(parsed("fe80::1%4", 7) == address);
}

// Comparison sees a range as port 0, whatever its bounds: 5000 to 5010 equals port 0 and differs
// from port 5000. Code that must tell ranges apart has to compare portSpecification() itself.
TEST_F(AddressTest, ARangeComparesAsPortZero) {
    const auto range = Address::fromString("2001:db8::1", PortSpecification(5000, 5010));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->port(), -1);
    EXPECT_TRUE(range == parsed("2001:db8::1", 0));
    EXPECT_TRUE(range != parsed("2001:db8::1", 5000));
    // A specification of one port makes an ordinary address again, whose port() is that port and
    // not -1.
    const auto single = range->withPortSpecification(PortSpecification(5000));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->port(), 5000);
    EXPECT_FALSE(range->withPortSpecification(PortSpecification(5000, 5010)) < range);
}

TEST_F(AddressTest, SortsByPortBeforeAddress) {
    std::vector<IntrusivePtr<Address>> addresses{parsed("::2", 1), parsed("::1", 2), parsed("::1", 1),
                                                 parsed("10.0.0.1", 1)};
    std::ranges::sort(addresses, [](const auto& a, const auto& b) { return a < b; });
    std::vector<std::string> order;
    order.reserve(addresses.size());
    for (const auto& address : addresses) {
        order.push_back(address->presentationString() + " " + std::to_string(address->port()));
    }
    // Port 2 comes last although its address is among the lowest. Within port 1 the mapped address
    // follows ::2, because its ffff group lies in front of the bytes in which ::1 and ::2 differ.
    // IPv4 has no precedence here, as it is held as IPv6.
    EXPECT_THAT(order, testing::ElementsAre("::1 1", "::2 1", "::ffff:10.0.0.1 1", "::1 2"));
}

TEST_F(AddressTest, GivesItsTextWithoutATerminatorInTheSize) {
    const auf::SharedArray<char> text = parsed("2001:db8::77", 443)->presentationStringAsArray();
    // Twelve characters and no terminator, so the string below is built from the range and not
    // from the pointer alone.
    ASSERT_EQ(text.size(), 12U);
    EXPECT_EQ(std::string(text.begin(), text.end()), "2001:db8::77");
}

// With a prefix of 96 bits the last 32 hold the IPv4 address: c000:221 is c0, 00, 02, 21, or
// 192.0.2.33. The first prefix in the list does not match and is passed over, and the port is
// carried along.
TEST_F(AddressTest, ExtractsTheIPv4AddressOfANat64Prefix) {
    const auto synthesized = parsed("64:ff9b::c000:221", 5060);
    const std::vector<vtnet::NatPrefix> prefixes{{v6("2001:db8::"), 32}, {v6("64:ff9b::"), 96}};
    const auto extracted = synthesized->extractEmbeddedIPv4(prefixes);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->presentationString(), "::ffff:192.0.2.33");
    EXPECT_EQ(extracted->port(), 5060);

    // Null for an empty list, for a prefix that does not match, and for 95, which is not a NAT64
    // prefix length even though those bits match.
    EXPECT_FALSE(synthesized->extractEmbeddedIPv4(std::vector<vtnet::NatPrefix>{}));
    EXPECT_FALSE(synthesized->extractEmbeddedIPv4({{v6("64:ff9b:1::"), 96}}));
    EXPECT_FALSE(synthesized->extractEmbeddedIPv4({{v6("64:ff9b::"), 95}}));
    // A port range is refused although the address itself matches a prefix.
    const auto range = synthesized->withPortSpecification(PortSpecification(1, 2));
    EXPECT_FALSE(range->extractEmbeddedIPv4(prefixes));
}

}  // namespace
