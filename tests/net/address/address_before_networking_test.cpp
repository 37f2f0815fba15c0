// Networking is never started in this program, so its family probe has not run.
#include <algorithm>
#include <vector>

#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/networking.hpp"

namespace {

using auf::IntrusivePtr;
using vtnet::Address;
using vtnet::IPv4;
using vtnet::IPv6;

using AddressBeforeNetworking = test::RuntimeTest;

// The first octet is the highest byte: 0x0A010203 is 10.1.2.3.
IPv4 v4(unsigned value) {
    IPv4 address;
    address.fromInt32(value);
    return address;
}

// Only the first and the last byte are set, so two of these addresses are ordered by `last`.
IPv6 v6(unsigned char last) {
    IPv6 address;
    address[0] = 0x20;
    address[15] = last;
    return address;
}

TEST_F(AddressBeforeNetworking, AnIPv4ValueStaysIPv4) {
    // Until the probe has run the answer is no, which is why the address below is held as type 1
    // and not in the mapped form.
    EXPECT_FALSE(vtnet::isSystemIPv6Capable());
    const auto address = Address::fromIp(v4(0x0A010203), 80);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->type(), 1U);
    EXPECT_TRUE(address->isV4());
    EXPECT_FALSE(address->isV6());
    EXPECT_EQ(address->v4(), 0x0A010203U);
    EXPECT_EQ(address->port(), 80);
    IPv6 mapped;
    EXPECT_TRUE(address->asIPv6(mapped));
    EXPECT_EQ(mapped, IPv6(v4(0x0A010203)));
    EXPECT_TRUE(Address::fromIp(IPv4(), 0)->asIPv6(mapped));
    EXPECT_TRUE(mapped.isAny());
}

TEST_F(AddressBeforeNetworking, SortsIPv4FirstThenByPortThenByAddress) {
    std::vector<IntrusivePtr<Address>> addresses{
        Address::fromIp(v6(1), 1),          Address::fromIp(v4(0x0A000002), 2),
        Address::fromIp(v4(0x0A000001), 2), Address::fromIp(v4(0xC0000201), 1),
        Address::fromIp(v6(2), 0),
    };
    // Taken before the sort, while the indices still mean the order above. The IPv6 address with
    // port 0 comes after the IPv4 ones with port 2, so the family outweighs the port.
    const std::vector<IntrusivePtr<Address>> expected{addresses[3], addresses[2], addresses[1], addresses[4],
                                                      addresses[0]};
    std::ranges::sort(addresses, [](const auto& a, const auto& b) { return a < b; });
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(addresses[i] == expected[i]) << i;
    // Sorting needs a strict order, in which nothing is less than itself.
    EXPECT_FALSE(addresses[0] < addresses[0]);
    // A newly made address equals the stored one, so the pointers compare by what they point to.
    EXPECT_TRUE(Address::fromIp(v4(0x0A000001), 2) == addresses[1]);
}

}  // namespace
