// What only the library's socket code reaches: addresses of system socket addresses, and their text for logs.
#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "qel/pii.hpp"
#include "tests/support/runtime.hpp"

namespace {

using vtnet::Address;
using vtnet::PortSpecification;
using vtnet::internal::addressForLog;
using vtnet::internal::addressFromSockAddr;

using AddressInternal = test::RuntimeTest;

// Without a port specification the port comes from the socket address. With one, the specification
// replaces it and only the host is kept.
TEST_F(AddressInternal, WrapsASystemSocketAddress) {
    const qel::SockAddr bound = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 4321);
    const auto address = addressFromSockAddr(bound);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->type(), 1U);
    EXPECT_EQ(address->port(), 4321);
    EXPECT_EQ(address->portSpecification(), PortSpecification(4321));

    const auto range = addressFromSockAddr(bound, PortSpecification(100, 200));
    ASSERT_TRUE(range);
    const qel::SockAddr& stored = vtnet::internal::addressImpl(*range).sockAddr();
    // A range has no single port to store, so the socket address gets 0 in place of 4321, while
    // port() answers -1.
    EXPECT_EQ(qel::sockAddrPort(stored), 0);
    EXPECT_EQ(qel::sockAddrV4Address(stored), 0x7F000001U);
    EXPECT_EQ(range->port(), -1);

    // A buffer that held a longer address before: only the fields of this one count.
    qel::SockAddr reused = qel::sockAddrLoopback(qel::kSocketFamilyIPv6, 9);
    // Sets bits in every byte, so that whatever the calls below leave alone is certainly not zero.
    // Equality with `address` then shows that leftovers in the buffer are ignored.
    for (unsigned char& byte : reused.bytes) byte |= 0x5A;
    qel::sockAddrSetFamily(reused, qel::kSocketFamilyIPv4);
    qel::sockAddrSetAddress(reused, static_cast<const unsigned char*>(qel::sockAddrHost(bound)));
    qel::sockAddrSetPort(reused, 4321);
    EXPECT_TRUE(addressFromSockAddr(reused) == address);

    // A socket address without a usable family gives null, and a valid port specification does not
    // change that.
    EXPECT_FALSE(addressFromSockAddr(qel::SockAddr{}));
    EXPECT_FALSE(addressFromSockAddr(qel::SockAddr{}, PortSpecification(1)));
}

// Builds the implementation directly, since Address::fromString() gives null for such a text and
// no caller could ask it anything. The port 9 given here is not reported: an unspecified address
// answers 0 and an empty text, and logs each time why.
TEST_F(AddressInternal, AnUnspecifiedImplementationSaysSo) {
    const test::LogCapture log("vtnet");
    const vtnet::internal::AddressImpl impl("no.such.literal", PortSpecification(9));
    EXPECT_FALSE(impl.isSpecified());
    EXPECT_EQ(impl.port(), 0);
    EXPECT_EQ(impl.presentationString(), "");
    EXPECT_THAT(log.texts(),
                test::hasLineWith("AddressImpl::port: unspecified address stored, returning port 0"));
    EXPECT_THAT(log.texts(), test::hasLineWith("AddressImpl::presentationString: unspecified address stored, "
                                               "returning empty string"));
}

TEST_F(AddressInternal, LogsAnAddressAnonymisedWhileThatIsOn) {
    const auto address = Address::fromString("2001:db8:1:2:3:4:5:6", 443);
    ASSERT_TRUE(address);
    EXPECT_STREQ(addressForLog(address).c_str(), "2001:db8:1:2::");
    EXPECT_STREQ(addressForLog(nullptr).c_str(), "");
    // Networking runs dual-stack here, so an IPv4 peer is held, and logged, in the mapped form.
    EXPECT_STREQ(addressForLog(Address::fromString("10.1.2.3", 80)).c_str(), "::ffff:10.1.2.0");
    // From here on the full text is expected, including the scope of a link-local address.
    const test::Override off(qel::g_anonymizationEnabled, 0);
    EXPECT_STREQ(addressForLog(*address).c_str(), "2001:db8:1:2:3:4:5:6");
    EXPECT_STREQ(addressForLog(Address::fromString("fe80::1%3", 0)).c_str(), "fe80::1%3");
}

}  // namespace
