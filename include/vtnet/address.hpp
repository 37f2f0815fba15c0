// Network endpoints: IP address values, ports and port ranges, and the socket addresses that every socket,
// resolver and interface operation takes and returns.
//
//     const auf::IntrusivePtr<vtnet::Address> server = vtnet::Address::fromString("192.0.2.7", 443);
//     if (!server) return;  // Not an address literal; names are never looked up here.
//
// IPv4, IPv6 and PortSpecification are values with one owner. An Address never changes once made, so any
// thread may read and compare one that it holds without a lock.
//
// Once networking has found that the system speaks IPv6, the library holds every IPv4 endpoint that it
// makes from text or from a value in the IPv4-mapped form (::ffff:a.b.c.d), so that one dual-stack socket
// serves both families. Such an address has type() 2 and still isV4().
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/api.hpp"

namespace qel {
struct SockAddr;
}  // namespace qel

namespace vtnet {

class IPv6;
class PortSpecification;

// An IPv4 address, its bytes in network order. The default is 0.0.0.0.
class VANTREL_API IPv4 {
public:
    IPv4() = default;

    // Byte `index` of the network-order bytes, without a bounds check.
    unsigned char& operator[](unsigned index) { return bytes[index]; }
    unsigned char operator[](unsigned index) const { return bytes[index]; }

    bool operator==(const IPv4& other) const;
    // Numeric order.
    bool operator<(const IPv4& other) const;

    // The address as a host-order number. Always true.
    bool asInt32(unsigned& out) const;
    bool fromInt32(unsigned value);
    // Copies 4 bytes. Always true.
    bool fromBytes(const unsigned char* source);

    // Writes the dotted text and its terminator into `buffer`; false when it does not fit.
    bool asString(char* buffer, unsigned size) const;
    // Accepts IPv4 text only; false, leaving the value as it was, for anything else.
    bool fromString(const char* text);
    // Takes the last 4 bytes of an IPv4-mapped, IPv4-compatible or IPv4-translated value; false for
    // any other.
    bool fromIPv6(const IPv6& address);

    bool isAny() const;        // 0.0.0.0
    bool isLoopback() const;   // 127.0.0.0/8
    bool isLinkLocal() const;  // 169.254.0.0/16
    bool isMulticast() const;  // 224.0.0.0/4
    // 10/8, 100.64/10, 172.16/12, 192.0.0/24, 192.168/16, 198.18/15, 240/4
    bool isPrivate() const;
    bool isReserved() const;  // The documentation blocks 192.0.2/24, 198.51.100/24, 203.0.113/24.
    bool isGlobal() const;    // None of the above.

    unsigned char bytes[4] = {};
};
static_assert(sizeof(IPv4) == 4);

// An IPv6 address, its bytes in network order. The default is ::.
//
// The embedding functions place an IPv4 address in a NAT64 prefix of 32, 40, 48, 56, 64 or 96 bits, at
// the byte positions that the standard gives for that length (skipping byte 8); any other length fails.
class VANTREL_API IPv6 {
public:
    IPv6() = default;
    // The IPv4-mapped form ::ffff:a.b.c.d, except that 0.0.0.0 gives ::.
    explicit IPv6(const IPv4& address);
    // As the constructor from IPv4. Always true.
    bool fromIPv4(const IPv4& address);

    unsigned char& operator[](unsigned index) { return bytes[index]; }
    unsigned char operator[](unsigned index) const { return bytes[index]; }

    bool operator==(const IPv6& other) const;
    bool operator<(const IPv6& other) const;

    // The last 4 bytes as a host-order number, when the value carries an IPv4 address (mapped,
    // compatible or translated); false otherwise.
    bool asInt32(unsigned& out) const;
    // The mapped form of a host-order IPv4 number; 0 gives ::. Always true.
    bool fromInt32(unsigned value);
    // Copies 16 bytes. Always true.
    bool fromBytes(const unsigned char* source);

    // Writes the text and its terminator into `buffer`; false when it does not fit.
    bool asString(char* buffer, unsigned size) const;
    // Accepts IPv6 text, or IPv4 text, which gives the mapped form; false, leaving the value as it was,
    // for anything else.
    bool fromString(const char* text);

    bool isIPv4Mapped() const;      // ::ffff:0:0/96
    bool isIPv4Compatible() const;  // ::/96 except ::1, so :: is one
    bool isIPv4Translated() const;  // ::ffff:0:0:0/96

    bool isAny() const;        // ::
    bool isLoopback() const;   // ::1
    bool isLinkLocal() const;  // fe80::/10
    bool isMulticast() const;  // ff00::/8
    bool isPrivate() const;    // fc00::/7
    bool isReserved() const;   // None of the others, and carrying no IPv4 address.
    bool isGlobal() const;     // 2000::/3, and 1100::/8

    // Writes the IPv4 bytes at the positions of `prefixLength`, touching no other byte.
    bool embedIPv4(const IPv4& address, unsigned prefixLength);
    // The same with the IPv4 address of a mapped value; false for a value that is not mapped.
    bool embedIPv4(const IPv6& mapped, unsigned prefixLength);

    // True, with the prefix length, when the bytes of the well-known address appear at exactly one of the
    // six positions.
    bool hasEmbeddedIPv4(const IPv4& wellKnown, unsigned& prefixLength) const;
    bool hasEmbeddedIPv4(const IPv6& mappedWellKnown, unsigned& prefixLength) const;

    // Zeroes the 4 bytes of the IPv4 address at the positions of `prefixLength`.
    bool maskEmbeddedIPv4(unsigned prefixLength);
    // The IPv4 address at the positions of `prefixLength`, when this value with those bytes zeroed is
    // `prefix` in all 16 bytes.
    bool extractEmbeddedIPv4(const IPv6& prefix, unsigned prefixLength, IPv4& out) const;

    // Keeps the first `prefixLength` bits and zeroes the rest; 128 or more changes nothing.
    void maskHost(unsigned prefixLength);

    unsigned char bytes[16] = {};
};
static_assert(sizeof(IPv6) == 16);

// A NAT64 prefix: its IPv4 positions are zero. Laid out as the system's discovery results are.
struct NatPrefix {
    IPv6 prefix;
    std::uint32_t prefixLength = 0;  // 32, 40, 48, 56, 64 or 96
};
static_assert(sizeof(NatPrefix) == 20);

namespace internal {

// The two fields of a PortSpecification. `last` is -1 unless the value is a range.
struct PortSpecificationImpl {
    // Each applies the rules of PortSpecification; null only when memory is exhausted.
    VANTREL_API static PortSpecificationImpl* create(int port);
    VANTREL_API static PortSpecificationImpl* create(int low, int high);
    VANTREL_API static PortSpecificationImpl* create(const std::pair<int, int>& range);
    VANTREL_API static PortSpecificationImpl* create(const PortSpecificationImpl& other);

    std::int32_t first = -1;
    std::int32_t last = -1;
};
static_assert(sizeof(PortSpecificationImpl) == 8);

class AddressImpl;

}  // namespace internal

class Address;

namespace internal {

// The socket address inside an Address, for the socket code of the library (net/address/address_impl.hpp).
const AddressImpl& addressImpl(const Address& address);
auf::IntrusivePtr<Address> addressFromSockAddr(const qel::SockAddr& storage, const PortSpecification& ports);

}  // namespace internal

// One port, an inclusive range of ports to choose from, or invalid. A port lies in 0..65535 and a range
// needs low < high; a range whose ends are equal is that single port, and anything else is invalid. All
// invalid values are equal.
class VANTREL_API PortSpecification {
public:
    explicit PortSpecification(int port);
    PortSpecification(int low, int high);
    explicit PortSpecification(const std::pair<int, int>& range);
    PortSpecification(const PortSpecification& other);
    virtual ~PortSpecification();

    bool isValid() const;
    bool isSinglePort() const;
    bool isPortRange() const;

    // The single port; -1 for a range or an invalid value.
    int port() const;
    // (low, high) of a range; (-1, -1) otherwise.
    std::pair<int, int> portRange() const;

    void setPort(int port);
    void setPortRange(int low, int high);

    PortSpecification& operator=(const PortSpecification& other);
    bool operator==(const PortSpecification& other) const;
    bool operator!=(const PortSpecification& other) const;

private:
    void dtorCore();

    internal::PortSpecificationImpl* impl_;
};

// An IPv4 or IPv6 socket address with its port specification. Only the library makes them; they never
// change afterwards. Operations that make an Address return null on failure, never an address of neither
// family. Those marked so start networking on first use, and give null while it is unavailable.
class VANTREL_API Address final : public auf::Object {
public:
    // The wildcard address of the family that networking uses (:: or 0.0.0.0). Starts networking.
    static auf::IntrusivePtr<Address> any(const PortSpecification& ports);
    static auf::IntrusivePtr<Address> any(int port);
    // The loopback address of the family that networking uses (::1 or 127.0.0.1). Starts networking.
    static auf::IntrusivePtr<Address> local(const PortSpecification& ports);
    static auf::IntrusivePtr<Address> local(int port);

    // An IPv4 value gives the mapped IPv6 form once networking has found IPv6; these never start it.
    static auf::IntrusivePtr<Address> fromIp(const IPv4& address, const PortSpecification& ports);
    static auf::IntrusivePtr<Address> fromIp(const IPv4& address, int port);
    static auf::IntrusivePtr<Address> fromIp(const IPv6& address, const PortSpecification& ports);
    static auf::IntrusivePtr<Address> fromIp(const IPv6& address, int port);

    // An IPv4 or IPv6 literal, as in "192.0.2.7", "2001:db8::7", "fe80::7%3" or "[2001:db8::7]:443"; a port
    // in the text gives way to the one given. Names, and shorthands such as "127.1", give null: nothing is
    // looked up. Starts networking.
    static auf::IntrusivePtr<Address> fromString(const char* text, const PortSpecification& ports);
    static auf::IntrusivePtr<Address> fromString(const char* text, int port);

    // The same address (with its flow information and scope) with other ports.
    auf::IntrusivePtr<Address> withPort(int port) const;
    auf::IntrusivePtr<Address> withPortSpecification(const PortSpecification& ports) const;

    // The single port; -1 for a range.
    int port() const;
    const PortSpecification& portSpecification() const;

    // The family of the socket address: 1 IPv4, 2 IPv6 (so also for a mapped IPv4 address).
    unsigned type() const;
    // Carries an IPv4 address: an IPv4 one, or an IPv6 one that is mapped, compatible (so also ::) or
    // translated.
    bool isV4() const;
    // An IPv6 address that carries no IPv4 address.
    bool isV6() const;
    bool asIPv4(IPv4& out) const;
    // An IPv4 address gives its mapped form (0.0.0.0 gives ::).
    bool asIPv6(IPv6& out) const;
    // The IPv4 address as a host-order number; 0 when there is none.
    unsigned v4() const;

    // The address alone, without port or brackets, in the system's form. The characters without a
    // terminator; empty when the address cannot be printed. Starts networking.
    auf::SharedArray<char> presentationStringAsArray() const;
    std::string presentationString() const {
        const auf::SharedArray<char> text = presentationStringAsArray();
        return {text.begin(), text.end()};
    }

    // The IPv4 address that the first matching NAT64 prefix carries, as fromIp makes it, with this
    // address's port. Null when none matches, and for an address with a port range.
    auf::IntrusivePtr<Address> extractEmbeddedIPv4(const std::vector<NatPrefix>& prefixes) const;

    bool checkInvariant() const { return true; }

    ~Address() override;

private:
    friend const internal::AddressImpl& internal::addressImpl(const Address& address);
    friend auf::IntrusivePtr<Address> internal::addressFromSockAddr(const qel::SockAddr& storage,
                                                                    const PortSpecification& ports);

    // Only of a socket address of either family.
    explicit Address(auf::IntrusivePtr<internal::AddressImpl> impl);

    auf::IntrusivePtr<Address> extractEmbeddedIPv4(const auf::SharedArray<NatPrefix>& prefixes) const;

    auf::IntrusivePtr<internal::AddressImpl> impl_;
};

// These compare the socket addresses byte by byte, without the port specifications, so a range compares
// as port 0. Every IPv4 address orders before every IPv6 one, and within a family the port decides before
// the address. Both operands must be non-null.
VANTREL_API bool operator==(const auf::IntrusivePtr<Address>& left, const auf::IntrusivePtr<Address>& right);
VANTREL_API bool operator!=(const auf::IntrusivePtr<Address>& left, const auf::IntrusivePtr<Address>& right);
VANTREL_API bool operator<(const auf::IntrusivePtr<Address>& left, const auf::IntrusivePtr<Address>& right);

}  // namespace vtnet
