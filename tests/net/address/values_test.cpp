/*
 * Checks the port, IPv4 and IPv6 value types through tables of inputs and expected results. Text
 * becomes an address through v4() and v6(), which record a failure if the parse is refused, and
 * the result is read back as text, as a number, as single bytes or as a list of classes. Refused
 * input is tested as closely as accepted input, including what the target holds afterwards. The
 * later tests cover IPv4 addresses embedded in IPv6 prefixes, where embedding, masking, extracting
 * and searching must agree on the same byte positions.
 */
#include <string>
#include <type_traits>

#include "tests/net/address/literals.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"

namespace {

using test::v4;
using test::v6;
using vtnet::IPv4;
using vtnet::IPv6;
using vtnet::PortSpecification;

// The system's text conversion needs Winsock, which the runtime starts.
using Values = test::RuntimeTest;

std::string textOf(const IPv6& address) {
    char buffer[64];
    return address.asString(buffer, sizeof buffer) ? buffer : "<none>";
}

// In the expected values -1 means no port and {-1, -1} no range. Equal bounds collapse to a single
// port, so (5000, 5000) has port 5000 and no range. Reversed bounds are not swapped: (6000, 5000)
// holds nothing. One bound outside 0 to 65535 is enough to refuse both.
TEST(PortSpecificationTest, KeepsOnePortARangeOrNothing) {
    struct Case {
        PortSpecification ports;
        int port;
        std::pair<int, int> range;
    };
    const Case cases[] = {
        {PortSpecification(0), 0, {-1, -1}},
        {PortSpecification(65535), 65535, {-1, -1}},
        {PortSpecification(5000, 5000), 5000, {-1, -1}},
        {PortSpecification(5000, 5010), -1, {5000, 5010}},
        {PortSpecification(std::pair(0, 65535)), -1, {0, 65535}},
        {PortSpecification(6000, 5000), -1, {-1, -1}},
        {PortSpecification(-1), -1, {-1, -1}},
        {PortSpecification(65536), -1, {-1, -1}},
        {PortSpecification(-1, -1), -1, {-1, -1}},
        {PortSpecification(-5, 10), -1, {-1, -1}},
        {PortSpecification(10, 70000), -1, {-1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ports.port(), c.port);
        EXPECT_EQ(c.ports.portRange(), c.range);
        // The predicates follow from the two expected values, so each case also shows that a port
        // and a range are never held together.
        EXPECT_EQ(c.ports.isSinglePort(), c.port != -1);
        EXPECT_EQ(c.ports.isPortRange(), c.range.first != -1);
        EXPECT_EQ(c.ports.isValid(), c.port != -1 || c.range.first != -1);
    }
    // Refused values compare equal whatever input led to them, so nothing of the rejected numbers
    // may be kept where the comparison sees it.
    EXPECT_EQ(PortSpecification(6000, 5000), PortSpecification(-1));
    EXPECT_EQ(PortSpecification(70000), PortSpecification(-3, 2));
    EXPECT_NE(PortSpecification(5000), PortSpecification(5000, 5001));
}

TEST(PortSpecificationTest, ChangesInPlace) {
    PortSpecification ports(80);
    const PortSpecification copy(ports);
    ports.setPortRange(1000, 2000);
    EXPECT_EQ(ports.portRange(), std::pair(1000, 2000));
    // The copy was taken before the change and must still hold 80.
    EXPECT_EQ(copy.port(), 80);
    ports.setPortRange(7, 7);
    EXPECT_EQ(ports.port(), 7);
    // Equal bounds take the single-port path, which has to check the limit too.
    ports.setPortRange(70000, 70000);
    EXPECT_FALSE(ports.isValid());
    ports.setPort(443);
    EXPECT_EQ(ports.port(), 443);
    ports.setPort(-2);
    EXPECT_FALSE(ports.isValid());
    ports = copy;
    EXPECT_EQ(ports, copy);
    // Self-assignment must leave the 80 that came from the copy.
    ports = ports;
    EXPECT_EQ(ports.port(), 80);
}

TEST_F(Values, ConvertIPv4Text) {
    const IPv4 address = v4("192.0.2.33");
    unsigned number = 0;
    EXPECT_TRUE(address.asInt32(number));
    // The first octet is the highest byte of the number: 192 is C0, 0 is 00, 2 is 02 and 33 is 21,
    // which gives C0000221.
    EXPECT_EQ(number, 0xC0000221U);
    EXPECT_EQ(address[0], 192);
    EXPECT_EQ(address[3], 33);
    // Sixteen bytes hold the longest IPv4 text, 15 characters, and its terminator.
    char buffer[16];
    ASSERT_TRUE(address.asString(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "192.0.2.33");
    // The text has exactly ten characters, so a size of 10 leaves no room for the terminator.
    EXPECT_FALSE(address.asString(buffer, 10));

    IPv4 other;
    other.fromInt32(0xC0000221U);
    EXPECT_EQ(other, address);
    EXPECT_TRUE(v4("10.0.0.9") < v4("10.0.0.10"));
    EXPECT_FALSE(v4("10.0.0.10") < v4("10.0.0.9"));
    // The first octet decides. Comparing the octets as a little-endian number would reverse this,
    // since the last 255 would then weigh most.
    EXPECT_TRUE(v4("9.255.255.255") < v4("10.0.0.0"));
}

// The system would read most of these as addresses; they are names, or nothing, to everyone else.
TEST_F(Values, RefuseTextThatIsNoLiteral) {
    const char* const notIPv4[] = {"",          "1",        "1.2.3",     "127.1",     "0x7f.0.0.1",
                                   "010.0.0.1", "1.2.3.4.", "1.2.3.4.5", "256.1.1.1", "1.2.3.-4",
                                   " 1.2.3.4",  "1.2.3.4 ", "host",      "1.2.3.4:",  "1.2.3.4:65536",
                                   "::1",       "1.2.3.4:x"};
    for (const char* text : notIPv4) {
        // Starting from a real address, not the default one, shows that a refused parse leaves the
        // old value in place.
        IPv4 address = v4("203.0.113.1");
        EXPECT_FALSE(address.fromString(text)) << text;
        EXPECT_EQ(address, v4("203.0.113.1")) << text;
    }
    // Some of these miss by one step. "1:2:3:4:5:6:7::8" already has eight groups, leaving nothing
    // for "::" to stand for, whereas "1:2:3:4:5:6:7::" is accepted below. The scope 4294967296 is
    // 2^32, one more than 32 bits hold, and 65536 is one past the last port.
    const char* const notIPv6[] = {"",
                                   ":",
                                   ":::",
                                   "1::2::3",
                                   "1:2:3:4:5:6:7:8:9",
                                   "12345::",
                                   "::g",
                                   "fe80::1%",
                                   "fe80::1%x",
                                   "[::1",
                                   "[::1]:",
                                   "::1]",
                                   "::1.2.3",
                                   "1.2.3.4::",
                                   "localhost",
                                   "1:2:3:4:5:6:7::8",
                                   "::ffff:1.2.3.4:80",
                                   "[1.2.3.4]:80",
                                   "fe80::1%4294967296",
                                   "[::1]:65536"};
    for (const char* text : notIPv6) {
        IPv6 address;
        EXPECT_FALSE(address.fromString(text)) << text;
        // A new address is "::", so any group stored before the parse failed would show here.
        EXPECT_TRUE(address.isAny()) << text;
    }
    IPv4 address;
    EXPECT_FALSE(address.fromString(nullptr));
    IPv6 address6;
    EXPECT_FALSE(address6.fromString(nullptr));
}

TEST_F(Values, ConvertIPv6Text) {
    const struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"2001:db8::1", "2001:db8::1"},
        {"2001:0DB8:0:0:0:0:0:000A", "2001:db8::a"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"[2001:db8::1]:443", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"fe80::1%7", "fe80::1"},
        {"[fe80::1%7]:5060", "fe80::1"},
        {"::", "::"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:192.0.2.33", "1:2:3:4:5:6:c000:221"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"10.1.2.3", "::ffff:10.1.2.3"},  // IPv4 text takes the mapped form,
        {"0.0.0.0", "::"},                // except for the wildcard.
    };
    for (const auto& c : cases) EXPECT_EQ(textOf(v6(c.text)), c.printed) << c.text;

    const IPv6 address = v6("2001:db8::1");
    // Bytes are indexed in network order, so the first group 2001 puts 0x20 at index 0.
    EXPECT_EQ(address[0], 0x20);
    EXPECT_EQ(address[15], 1);
    char small[8];
    EXPECT_FALSE(address.asString(small, sizeof small));
    EXPECT_TRUE(v6("2001:db8::1") < v6("2001:db8::2"));
    // The comparison runs from the first byte: index 1 is 0 against 1, and the larger bytes at the
    // end no longer matter.
    EXPECT_TRUE(v6("::ffff") < v6("1::"));
}

TEST_F(Values, CarryIPv4InIPv6) {
    unsigned number = 0;
    IPv4 out;
    // The mapped, compatible and translated forms each keep the IPv4 address in the last four
    // bytes, so all three give the same number.
    for (const char* text : {"::ffff:10.0.0.1", "::10.0.0.1", "::ffff:0:10.0.0.1"}) {
        EXPECT_TRUE(v6(text).asInt32(number)) << text;
        EXPECT_EQ(number, 0x0A000001U) << text;
        EXPECT_TRUE(out.fromIPv6(v6(text))) << text;
        EXPECT_EQ(out, v4("10.0.0.1")) << text;
    }
    EXPECT_TRUE(v6("::ffff:10.0.0.1").isIPv4Mapped());
    EXPECT_TRUE(v6("::10.0.0.1").isIPv4Compatible());
    EXPECT_TRUE(v6("::ffff:0:10.0.0.1").isIPv4Translated());
    EXPECT_TRUE(v6("::").isIPv4Compatible());
    // "::1" also has twelve leading zero bytes, but it is the loopback address and must not be
    // read as 0.0.0.1.
    EXPECT_FALSE(v6("::1").isIPv4Compatible());
    EXPECT_FALSE(v6("::1").asInt32(number));
    EXPECT_FALSE(out.fromIPv6(v6("2001:db8::a00:1")));

    IPv6 mapped;
    mapped.fromInt32(0x0A000001U);
    EXPECT_EQ(textOf(mapped), "::ffff:10.0.0.1");
    mapped.fromInt32(0);
    EXPECT_TRUE(mapped.isAny());
    EXPECT_EQ(IPv6(v4("192.0.2.1")), v6("::ffff:192.0.2.1"));
    EXPECT_EQ(IPv6(IPv4()), IPv6());
}

// The names of the classes that an address is in, such as "private" or "any compatible".
template <typename Address>
std::string classesOf(const Address& a) {
    std::string names;
    const auto add = [&names](bool member, const char* name) {
        if (member) names += names.empty() ? name : std::string(" ") + name;
    };
    // The order of these calls fixes the order of names in the expected strings: "::" must read
    // "any compatible".
    add(a.isAny(), "any");
    add(a.isLoopback(), "loopback");
    add(a.isLinkLocal(), "link-local");
    add(a.isMulticast(), "multicast");
    add(a.isPrivate(), "private");
    add(a.isReserved(), "reserved");
    add(a.isGlobal(), "global");
    // IPv4 is not asked about these forms; the branch is discarded for it, so the calls need not
    // compile there.
    if constexpr (std::is_same_v<Address, IPv6>) {
        add(a.isIPv4Mapped(), "mapped");
        add(a.isIPv4Compatible(), "compatible");
        add(a.isIPv4Translated(), "translated");
    }
    return names;
}

TEST_F(Values, ClassifyIPv4) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.0.0.0", "any"},
        {"0.0.0.1", "global"},
        {"8.8.8.8", "global"},
        {"127.0.0.1", "loopback"},
        {"127.255.255.255", "loopback"},
        {"169.254.0.1", "link-local"},
        {"169.255.0.1", "global"},
        {"224.0.0.1", "multicast"},
        {"239.255.255.255", "multicast"},
        {"10.255.0.1", "private"},
        {"11.0.0.0", "global"},
        {"100.64.0.1", "private"},
        {"100.127.255.255", "private"},
        {"100.128.0.0", "global"},
        {"172.16.0.1", "private"},
        {"172.31.255.255", "private"},
        {"172.32.0.0", "global"},
        {"192.0.0.8", "private"},
        {"192.168.7.7", "private"},
        {"198.18.0.1", "private"},
        {"198.19.255.255", "private"},
        {"198.20.0.0", "global"},
        {"240.0.0.1", "private"},
        {"255.255.255.255", "private"},
        {"192.0.2.1", "reserved"},
        {"198.51.100.1", "reserved"},
        {"203.0.113.255", "reserved"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(classesOf(v4(text)), expected) << text;
}

// Link-local is a ten-bit prefix, so it reaches from fe80 to febf and fec0 is already outside.
// 2001:db8::1 counts as global, unlike the IPv4 documentation ranges, which are reserved.
TEST_F(Values, ClassifyIPv6) {
    const std::pair<const char*, const char*> cases[] = {
        {"::", "any compatible"},
        {"::1", "loopback"},
        {"fe80::1", "link-local"},
        {"febf::1", "link-local"},
        {"fec0::1", "reserved"},
        {"ff02::1", "multicast"},
        {"fc00::1", "private"},
        {"fdff::1", "private"},
        {"fe00::1", "reserved"},
        {"2001:db8::1", "global"},
        {"3fff::1", "global"},
        {"1100::1", "global"},
        {"4000::1", "reserved"},
        {"100::1", "reserved"},
        {"::ffff:1.2.3.4", "mapped"},
        {"::1.2.3.4", "compatible"},
        {"::ffff:0:1.2.3.4", "translated"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(classesOf(v6(text)), expected) << text;
}

// The address follows the prefix but skips byte 8. With /40 the bytes c0 00 02 go to 5, 6 and 7,
// and 21 goes to 9, which reads 2001:db8:1c0:2:21::.
TEST_F(Values, EmbedIPv4AtThePositionsOfEachPrefixLength) {
    const IPv4 address = v4("192.0.2.33");
    const std::pair<unsigned, const char*> cases[] = {
        {32, "2001:db8:c000:221::"},          {40, "2001:db8:1c0:2:21::"},
        {48, "2001:db8:122:c000:2:2100::"},   {56, "2001:db8:122:3c0:0:221::"},
        {64, "2001:db8:122:344:c0:2:2100:0"}, {96, "2001:db8:122:344::c000:221"},
    };
    for (const auto& [length, expected] : cases) {
        // The prefix bytes of the standard's examples; embedding leaves every other byte alone.
        IPv6 embedded = v6(length == 32   ? "2001:db8::"
                           : length == 40 ? "2001:db8:100::"
                                          : "2001:db8:122:344::");
        ASSERT_TRUE(embedded.embedIPv4(address, length));
        EXPECT_EQ(embedded, v6(expected)) << length;

        // Masking clears the four embedded bytes and leaves the prefix, which extraction then
        // compares with the address.
        IPv6 prefix = embedded;
        EXPECT_TRUE(prefix.maskEmbeddedIPv4(length));
        IPv4 out;
        EXPECT_TRUE(embedded.extractEmbeddedIPv4(prefix, length, out)) << length;
        EXPECT_EQ(out, address);

        IPv6 viaMapped = prefix;
        EXPECT_TRUE(viaMapped.embedIPv4(IPv6(address), length));
        EXPECT_EQ(viaMapped, embedded);
    }
    // 33 and 0 are not among the six prefix lengths, and each refused call must leave the address
    // as it was.
    IPv6 untouched = v6("2001:db8::");
    EXPECT_FALSE(untouched.embedIPv4(address, 33));
    EXPECT_FALSE(untouched.embedIPv4(v6("::192.0.2.33"), 96));  // Not mapped.
    EXPECT_FALSE(untouched.maskEmbeddedIPv4(0));
    EXPECT_EQ(untouched, v6("2001:db8::"));
    IPv4 out;
    // The first prefix differs in its second group. At /64 the embedded bytes are 9 to 12, and
    // bytes 14 and 15 hold 02 21 where the prefix has zeros. 100 is no prefix length.
    EXPECT_FALSE(v6("64:ff9b::c000:221").extractEmbeddedIPv4(v6("64:ff9c::"), 96, out));
    EXPECT_FALSE(v6("64:ff9b::c000:221").extractEmbeddedIPv4(v6("64:ff9b::"), 64, out));
    EXPECT_FALSE(v6("64:ff9b::c000:221").extractEmbeddedIPv4(v6("64:ff9b::"), 100, out));
}

TEST_F(Values, MaskOnlyTheEmbeddedBytes) {
    IPv6 address;
    // With every byte set, both a byte wrongly cleared and one wrongly kept are visible; byte 8
    // must be skipped, not zeroed.
    for (unsigned i = 0; i < 16; ++i) address[i] = 0xFF;
    EXPECT_TRUE(address.maskEmbeddedIPv4(40));
    for (const unsigned i : {5, 6, 7, 9}) EXPECT_EQ(address[i], 0) << i;
    for (const unsigned i : {0, 1, 2, 3, 4, 8, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(address[i], 0xFF) << i;
}

TEST_F(Values, FindTheWellKnownAddress) {
    unsigned length = 0;
    EXPECT_TRUE(v6("64:ff9b::c000:aa").hasEmbeddedIPv4(v4("192.0.0.170"), length));
    EXPECT_EQ(length, 96U);
    length = 0;
    EXPECT_TRUE(v6("2001:db8:c000:aa::").hasEmbeddedIPv4(IPv6(v4("192.0.0.170")), length));
    EXPECT_EQ(length, 32U);
    // At two positions the prefix length cannot be told.
    EXPECT_FALSE(v6("2001:db8:c000:aa::c000:aa").hasEmbeddedIPv4(v4("192.0.0.170"), length));
    EXPECT_FALSE(v6("64:ff9b::c000:ab").hasEmbeddedIPv4(v4("192.0.0.170"), length));
    // An IPv6 argument must be in mapped form; this one is the compatible form.
    EXPECT_FALSE(v6("64:ff9b::c000:aa").hasEmbeddedIPv4(v6("::192.0.0.170"), length));
    // None of the three failed searches wrote to the length, which still holds the last one found.
    EXPECT_EQ(length, 32U);
}

// A length within a byte keeps its high bits: 68 keeps four bits of byte 8, so ff becomes f0. 127
// clears only the last bit, and anything above 128 acts like 128.
TEST_F(Values, MaskTheHostPart) {
    const std::pair<unsigned, const char*> cases[] = {
        {0, "::"},
        {10, "fe80::"},
        {64, "fe80::"},
        {68, "fe80::f000:0:0:0"},
        {127, "fe80::ffff:ffff:ffff:fffe"},
        {128, "fe80::ffff:ffff:ffff:ffff"},
        {500, "fe80::ffff:ffff:ffff:ffff"},
    };
    for (const auto& [length, expected] : cases) {
        IPv6 address = v6("fe80::ffff:ffff:ffff:ffff");
        address.maskHost(length);
        EXPECT_EQ(textOf(address), expected) << length;
    }
    IPv6 address = v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    address.maskHost(64);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(address[i], i < 8 ? 0xFF : 0) << i;
}

}  // namespace
