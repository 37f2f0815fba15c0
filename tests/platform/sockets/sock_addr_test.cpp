/*
 * Checks socket addresses first as raw bytes and then as text. The byte tests compare family, port
 * and address with the layout the system expects, and show that an address without a family
 * ignores its setters. The text tests parse addresses, write them back and compare, with failed
 * conversions leaving the caller's output as it was or, for a character buffer, empty. Two sample
 * addresses, IPv4-mapped and IPv4-compatible, serve both halves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel/socket.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;

constexpr unsigned char kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
constexpr unsigned char kCompatible[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1};

// Starts from an address that already has its family, because setting the address bytes has no
// effect without one. The array reference makes the compiler insist on all 16 bytes.
qel::SockAddr ipv6(const unsigned char (&bytes)[16], int port) {
    qel::SockAddr address = qel::sockAddrAny(qel::kSocketFamilyIPv6, port);
    qel::sockAddrSetAddress(address, bytes);
    return address;
}

// "(none)" survives when the conversion fails, so a failure cannot pass for an address in a
// comparison.
std::string text(const qel::SockAddr& address) {
    std::string result = "(none)";
    qel::sockAddrPresentationString(address, result);
    return result;
}

// The system's layout, byte by byte: family 2, port 8080 in network order, 127.0.0.1.
TEST(SockAddr, KeepsTheSystemLayout) {
    const qel::SockAddr loopback = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 8080);
    // 8080 is 0x1F90 and is stored high byte first, while the family is a little-endian 16-bit
    // number.
    const unsigned char expected[8] = {2, 0, 0x1F, 0x90, 127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(loopback.bytes, expected, sizeof expected), 0);
    EXPECT_EQ(qel::sockAddrLength(loopback), 16);
    // The number is in host order, with the first part of the address in the highest byte.
    EXPECT_EQ(qel::sockAddrV4Address(loopback), 0x7F000001U);

    const qel::SockAddr loopback6 = qel::sockAddrLoopback(qel::kSocketFamilyIPv6, 443);
    // 23 is AF_INET6 on Windows.
    EXPECT_EQ(loopback6.bytes[0], 23);
    EXPECT_EQ(loopback6.bytes[2], 0x01);
    EXPECT_EQ(loopback6.bytes[3], 0xBB);
    // The address starts at offset 8, behind two bytes of family, two of port and four of flow
    // information. The last of its 16 bytes is the 1 of ::1.
    EXPECT_EQ(loopback6.bytes[8 + 15], 1);  // after the flow information
    EXPECT_EQ(qel::sockAddrLength(loopback6), 28);
    EXPECT_EQ(qel::sockAddrPort(loopback6), 443);
}

TEST(SockAddr, WithoutAFamilyStaysEmpty) {
    const qel::SockAddr empty;
    // A number that names no known family, such as 7 here, counts as no family at all.
    for (const qel::SockAddr& address :
         {qel::sockAddrAny(qel::kSocketFamilyUnspecified, 80),
          qel::sockAddrLoopback(static_cast<qel::SocketAddressFamily>(7), 80)}) {
        EXPECT_EQ(std::memcmp(address.bytes, empty.bytes, sizeof empty.bytes), 0);
    }
    qel::SockAddr address;
    // Each setter runs on an address without a family and must leave every byte zero.
    qel::sockAddrSetPort(address, 80);
    const unsigned char bytes[16] = {1, 2, 3, 4};
    qel::sockAddrSetAddress(address, bytes);
    qel::sockAddrSetFamily(address, qel::kSocketFamilyUnspecified);
    EXPECT_EQ(std::memcmp(address.bytes, empty.bytes, sizeof empty.bytes), 0);
    EXPECT_EQ(qel::sockAddrFamily(address), qel::kSocketFamilyUnspecified);
    EXPECT_EQ(qel::sockAddrPort(address), 0);
    // Callers must expect a null host when there is no family.
    EXPECT_EQ(qel::sockAddrHost(address), nullptr);
    EXPECT_FALSE(qel::sockAddrIsV4(address));
    EXPECT_EQ(qel::sockAddrV4Address(address), 0U);
    std::string unchanged = "unchanged";
    EXPECT_FALSE(qel::sockAddrPresentationString(address, unchanged));
    EXPECT_EQ(unchanged, "unchanged");
}

TEST(SockAddr, StoresPortsInRange) {
    qel::SockAddr address = qel::sockAddrAny(qel::kSocketFamilyIPv4, 1);
    // A negative port is stored as 0. Plain truncation to 16 bits would have turned -7 into 65529.
    for (const auto& [port, stored] : {std::pair{-7, 0}, {0, 0}, {65535, 65535}, {12345, 12345}}) {
        qel::sockAddrSetPort(address, port);
        EXPECT_EQ(qel::sockAddrPort(address), stored) << port;
    }
}

TEST(SockAddr, TellsMappedIPv4FromOtherIPv6) {
    const qel::SockAddr mapped = ipv6(kMapped, 0);
    const qel::SockAddr compatible = ipv6(kCompatible, 0);
    EXPECT_TRUE(qel::sockAddrIsV4(mapped));
    EXPECT_FALSE(qel::sockAddrIsV4(compatible));
    EXPECT_TRUE(qel::sockAddrIsV4(qel::sockAddrAny(qel::kSocketFamilyIPv4, 0)));
    EXPECT_EQ(qel::sockAddrV4Address(mapped), 0x0A000001U);
    // The IPv4 number is taken from the last four bytes without a check for the mapped form. Only
    // sockAddrIsV4 tells whether an IPv6 address really stands for an IPv4 one.
    EXPECT_EQ(qel::sockAddrV4Address(compatible), 0x0A000001U);
}

class AddressText : public test::RuntimeTest {};

TEST_F(AddressText, ReadsWhatTheSystemReads) {
    const struct {
        const char* text;
        const char* address;  // as the system writes it back
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::1", "::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"fe80::1%3", "fe80::1%3"},
        {"2001:DB8::A", "2001:db8::a"},
        // Old forms of IPv4 that the system accepts as well.
        {"1", "0.0.0.1"},
        {"1.2.3", "1.2.0.3"},
        {"0x7f.1", "127.0.0.1"},
        {"010.0.0.1", "8.0.0.1"},
    };
    for (const auto& c : cases) {
        qel::SockAddr address;
        ASSERT_TRUE(qel::sockAddrFromPresentationString(address, c.text, 5060)) << c.text;
        EXPECT_EQ(text(address), c.address) << c.text;
        EXPECT_EQ(qel::sockAddrPort(address), 5060) << c.text;
    }
}

TEST_F(AddressText, RefusesTextThatIsNoAddress) {
    const test::LogCapture log("qel");
    const std::string kLong(200, '1');
    // The explicit length of 10 keeps the null character and the ".5" behind it. A conversion that
    // stopped at the null would accept 1.2.3.4.
    for (const std::string& bad :
         {std::string(), std::string("example.com"), std::string("1.2.3.4.5"), std::string("::1::2"),
          std::string("1.2.3.4\0.5", 10), kLong, std::string("\xFF\xFE")}) {
        // Starts with a valid address and port, so that a failed conversion which touched either
        // would show.
        qel::SockAddr address = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 9);
        EXPECT_FALSE(qel::sockAddrFromPresentationString(address, bad, 80)) << bad;
        EXPECT_EQ(text(address), "127.0.0.1") << bad;
        EXPECT_EQ(qel::sockAddrPort(address), 9) << bad;

        unsigned char bytes[16] = {};
        EXPECT_FALSE(qel::ipFromPresentationString(qel::kSocketFamilyIPv6, bytes, bad.c_str())) << bad;
    }
    EXPECT_THAT(log.texts(), hasLineWith("sockAddrFromPresentationString: unable to convert 'example.com' to "
                                         "qel::sockAddr"));
    EXPECT_THAT(log.texts(),
                hasLineWith("sockAddrFromPresentationString: unable to convert '" + kLong + "' to unicode"));
    // An address that is no address is an answer, not a failure.
    EXPECT_THAT(log.texts(), testing::Not(hasLineWith("WSAStringToAddressW() failed")));
}

TEST_F(AddressText, ConvertsAddressBytesBothWays) {
    unsigned char bytes[16] = {};
    ASSERT_TRUE(qel::ipFromPresentationString(qel::kSocketFamilyIPv6, bytes, "::ffff:10.0.0.1"));
    EXPECT_EQ(std::memcmp(bytes, kMapped, sizeof kMapped), 0);
    ASSERT_TRUE(qel::ipFromPresentationString(qel::kSocketFamilyIPv4, bytes, "10.0.0.1"));
    // The first four bytes held zeros from the mapped address before, so a match proves that the
    // IPv4 form was written to the front of the buffer.
    EXPECT_EQ(std::memcmp(bytes, kMapped + 12, 4), 0);
    // Text and family must agree; an IPv6 text is not accepted for IPv4.
    EXPECT_FALSE(qel::ipFromPresentationString(qel::kSocketFamilyIPv4, bytes, "::1"));
    EXPECT_FALSE(qel::ipFromPresentationString(qel::kSocketFamilyUnspecified, bytes, "10.0.0.1"));

    const char kText[] = "::ffff:10.0.0.1";
    // Room for 15 characters and the terminator, exactly 16 bytes.
    test::GuardedBuffer<char> fits(sizeof kText);
    ASSERT_TRUE(qel::ipPresentationString(qel::kSocketFamilyIPv6, kMapped, fits.data(), sizeof kText));
    EXPECT_STREQ(fits.data(), kText);

    const test::LogCapture log("qel");
    // One byte less has no room for the terminator. The call then fails and leaves an empty string
    // instead of a shortened address.
    test::GuardedBuffer<char> tooShort(sizeof kText - 1);
    EXPECT_FALSE(
        qel::ipPresentationString(qel::kSocketFamilyIPv6, kMapped, tooShort.data(), sizeof kText - 1));
    EXPECT_STREQ(tooShort.data(), "");
    EXPECT_FALSE(qel::ipPresentationString(qel::kSocketFamilyIPv6, kMapped, nullptr, 0));
    EXPECT_FALSE(
        qel::ipPresentationString(qel::kSocketFamilyUnspecified, kMapped, fits.data(), sizeof kText));
    EXPECT_THAT(log.texts(),
                hasLineWith("qel::ipPresentationString(): Error. Could not convert widechar to char"));
}

TEST_F(AddressText, LeavesThePortOut) {
    // Two endpoints on the same host give the same text, so whoever needs the port must add it.
    EXPECT_EQ(text(qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 80)), "127.0.0.1");
    EXPECT_EQ(text(qel::sockAddrLoopback(qel::kSocketFamilyIPv6, 80)), "::1");
    EXPECT_EQ(text(qel::sockAddrAny(qel::kSocketFamilyIPv6, 80)), "::");
}

TEST_F(AddressText, DescribesSystemErrors) {
    // 10054 is WSAECONNRESET. The text must hold no line break, so that it fits inside a log line.
    const std::string reset = qel::priv::systemErrorText(10054);
    EXPECT_FALSE(reset.empty());
    EXPECT_EQ(reset.find("\r\n"), std::string::npos);
    EXPECT_LE(reset.size(), 1024U);
    // A code the system has no message for gives an empty string.
    EXPECT_EQ(qel::priv::systemErrorText(0x3FFFFFFF), "");
}

}  // namespace
