/*
 * Makes Address objects out of literals, raw IP bytes and wildcard or loopback requests, and
 * answers queries about them. The Address factories turn an invalid port specification into null,
 * then build a socket address and wrap it in an AddressImpl that stays unchanged. Text, wildcard
 * and loopback requests call getFactory() first, because the family probed when networking starts
 * decides which form is stored. Comparison works on the stored bytes, so equality depends on
 * unused bytes staying zero.
 */
#include <algorithm>
#include <compare>
#include <cstring>
#include <string>

#include "net/address/address_impl.hpp"
#include "net/address/address_literal.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/log.hpp"
#include "vtnet/networking.hpp"

namespace vtnet {

using auf::IntrusivePtr;

namespace internal {
namespace {

// The port that a socket address holds for the specification: a range binds to a port of its own choosing.
int storedPort(const PortSpecification& ports) { return ports.isSinglePort() ? ports.port() : 0; }

// The cast maps nothing, so addressFamily() has to use the same numbers as qel. Callers hold a
// factory first, since starting networking starts the probe.
qel::SocketAddressFamily probedFamily() { return static_cast<qel::SocketAddressFamily>(addressFamily()); }

// Reads 4 bytes for IPv4 and 16 for IPv6. The family is set first because the host bytes lie at
// different offsets in the two kinds of socket address.
qel::SockAddr sockAddrOf(qel::SocketAddressFamily family, const unsigned char* bytes, int port) {
    qel::SockAddr storage;
    qel::sockAddrSetFamily(storage, family);
    qel::sockAddrSetAddress(storage, bytes);
    qel::sockAddrSetPort(storage, port);
    return storage;
}

// Parses a literal, or leaves the storage without a family.
qel::SockAddr parse(const char* text, int port) {
    qel::SockAddr storage;
    // The null test has to come first: addressLiteralFamily() takes a string_view, which cannot be
    // built from a null pointer.
    const bool parsed = text && addressLiteralFamily(text) != qel::kSocketFamilyUnspecified &&
                        qel::sockAddrFromPresentationString(storage, text, port);
    if (!parsed) {
        AUF_LOG(g_vtnetLog, auf::LL_Debug4,
                "AddressImpl::AddressImpl: sockAddrFromPresentationString() failed for address %s port %d; "
                "creating unspecified address",
                text ? text : "(null)", port);
        // A fresh value rather than `storage`, which a failed parse may have partly filled.
        return {};
    }
    // One dual-stack socket serves both families, so it needs IPv4 endpoints in the mapped form. Unlike
    // IPv6(IPv4), this keeps 0.0.0.0 as ::ffff:0.0.0.0, which binds to the IPv4 wildcard alone.
    if (probedFamily() == qel::kSocketFamilyIPv6 && qel::sockAddrFamily(storage) == qel::kSocketFamilyIPv4) {
        IPv6 mapped;
        mapped[10] = 0xFF;
        mapped[11] = 0xFF;
        std::memcpy(&mapped[12], qel::sockAddrHost(storage), 4);
        storage = sockAddrOf(qel::kSocketFamilyIPv6, mapped.bytes, port);
    }
    return storage;
}

// Only the family's own fields: whatever else the buffer held, such as an earlier and longer address, would
// make equal addresses compare unequal.
qel::SockAddr ownFields(const qel::SockAddr& storage) {
    constexpr int kIPv4Fields = 8;  // family, port and address; the 8 bytes of padding stay zero
    const int length =
        qel::sockAddrFamily(storage) == qel::kSocketFamilyIPv4 ? kIPv4Fields : qel::sockAddrLength(storage);
    qel::SockAddr result;
    // Bytes past `length` keep their initial zeros, which compareStorage() needs because it
    // compares the whole buffer.
    std::copy_n(storage.bytes, length, result.bytes);
    return result;
}

// Uses the family as given and does not call getFactory(), unlike ofProbedFamily().
IntrusivePtr<Address> fromParts(qel::SocketAddressFamily family, const unsigned char* bytes,
                                const PortSpecification& ports) {
    if (!ports.isValid()) return nullptr;
    return addressFromSockAddr(sockAddrOf(family, bytes, storedPort(ports)), ports);
}

// The wildcard or loopback address of the probed family.
IntrusivePtr<Address> ofProbedFamily(qel::SockAddr (*make)(qel::SocketAddressFamily, int),
                                     const PortSpecification& ports) {
    if (!ports.isValid()) return nullptr;
    // Must precede both the availability test and probedFamily(), whose answers depend on
    // networking having been started. The reference is held until the address is made.
    const IntrusivePtr<Factory> factory = getFactory();
    if (isNetworkingUnavailable()) return nullptr;
    return addressFromSockAddr(make(probedFamily(), storedPort(ports)), ports);
}

}  // namespace

AddressImpl::AddressImpl(const qel::SockAddr& storage, const PortSpecification& ports)
    : storage_(ownFields(storage)), portSpecification_(ports) {
    qel::sockAddrSetPort(storage_, storedPort(ports));
}

// The lambda reads the parameter `ports`, because portSpecification_ is declared after storage_
// and is not constructed yet. Failure shows only through isSpecified(), which the caller has to
// test.
AddressImpl::AddressImpl(const char* text, const PortSpecification& ports)
    : storage_([&] {
          const IntrusivePtr<Factory> factory = getFactory();  // Starts networking, and so the probe.
          return parse(text, storedPort(ports));
      }()),
      portSpecification_(ports) {}

bool AddressImpl::isSpecified() const {
    return qel::sockAddrFamily(storage_) != qel::kSocketFamilyUnspecified;
}

int AddressImpl::port() const {
    if (!isSpecified()) {
        AUF_LOG(g_vtnetLog, auf::LL_Debug4,
                "AddressImpl::port: unspecified address stored, returning port 0");
        return 0;
    }
    // Taken from the specification, since storage_ holds 0 for a range and could not tell it from
    // a single port 0.
    return portSpecification_.port();
}

std::string AddressImpl::presentationString() const {
    const IntrusivePtr<Factory> factory = getFactory();  // The system's conversion needs networking started.
    std::string text;
    if (!qel::sockAddrPresentationString(storage_, text)) {
        AUF_LOG(g_vtnetLog, auf::LL_Debug4,
                "AddressImpl::presentationString: unspecified address stored, returning empty string");
        return {};
    }
    return text;
}

IntrusivePtr<Address> addressFromSockAddr(const qel::SockAddr& storage) {
    return addressFromSockAddr(storage, PortSpecification(qel::sockAddrPort(storage)));
}

// Does not test the specification itself; fromParts(), ofProbedFamily() and
// withPortSpecification() check isValid() before they call.
IntrusivePtr<Address> addressFromSockAddr(const qel::SockAddr& storage, const PortSpecification& ports) {
    if (qel::sockAddrFamily(storage) == qel::kSocketFamilyUnspecified) return nullptr;
    return IntrusivePtr<Address>::adopt(new Address(auf::makeIntrusive<AddressImpl>(storage, ports)));
}

// The reference is good only as long as the Address keeps its impl_.
const AddressImpl& addressImpl(const Address& address) { return *address.impl_; }

}  // namespace internal

Address::Address(IntrusivePtr<internal::AddressImpl> impl) : impl_(std::move(impl)) {}

Address::~Address() = default;

// Null for invalid ports or when networking is unavailable. The maker is passed as a function so
// that it runs after the family is known.
IntrusivePtr<Address> Address::any(const PortSpecification& ports) {
    return internal::ofProbedFamily(qel::sockAddrAny, ports);
}

IntrusivePtr<Address> Address::any(int port) { return any(PortSpecification(port)); }

IntrusivePtr<Address> Address::local(const PortSpecification& ports) {
    return internal::ofProbedFamily(qel::sockAddrLoopback, ports);
}

IntrusivePtr<Address> Address::local(int port) { return local(PortSpecification(port)); }

IntrusivePtr<Address> Address::fromIp(const IPv4& address, const PortSpecification& ports) {
    // Before networking has started the probe has found nothing, and the address stays IPv4.
    if (isSystemIPv6Capable()) return fromIp(IPv6(address), ports);
    return internal::fromParts(qel::kSocketFamilyIPv4, address.bytes, ports);
}

IntrusivePtr<Address> Address::fromIp(const IPv4& address, int port) {
    return fromIp(address, PortSpecification(port));
}

IntrusivePtr<Address> Address::fromIp(const IPv6& address, const PortSpecification& ports) {
    return internal::fromParts(qel::kSocketFamilyIPv6, address.bytes, ports);
}

IntrusivePtr<Address> Address::fromIp(const IPv6& address, int port) {
    return fromIp(address, PortSpecification(port));
}

IntrusivePtr<Address> Address::fromString(const char* text, const PortSpecification& ports) {
    // Tested before the AddressImpl is made, so a bad specification does not start networking.
    if (!ports.isValid()) return nullptr;
    auto impl = auf::makeIntrusive<internal::AddressImpl>(text, ports);
    if (!impl->isSpecified()) return nullptr;
    return IntrusivePtr<Address>::adopt(new Address(std::move(impl)));
}

IntrusivePtr<Address> Address::fromString(const char* text, int port) {
    return fromString(text, PortSpecification(port));
}

IntrusivePtr<Address> Address::withPort(int port) const {
    return withPortSpecification(PortSpecification(port));
}

// Leaves this address alone and makes a new one with the same host. The AddressImpl constructor
// overwrites the copied port, so a range given to an address on port 80 stores 0.
IntrusivePtr<Address> Address::withPortSpecification(const PortSpecification& ports) const {
    if (!ports.isValid()) return nullptr;
    return internal::addressFromSockAddr(impl_->sockAddr(), ports);
}

int Address::port() const { return impl_->port(); }

const PortSpecification& Address::portSpecification() const { return impl_->portSpecification(); }

// The stored family, so an IPv4 address in mapped form reports IPv6 here; isV4() looks inside.
unsigned Address::type() const { return qel::sockAddrFamily(impl_->sockAddr()); }

bool Address::isV4() const {
    IPv4 unused;
    return asIPv4(unused);
}

bool Address::isV6() const { return type() == qel::kSocketFamilyIPv6 && !isV4(); }

bool Address::asIPv4(IPv4& out) const {
    const qel::SockAddr& storage = impl_->sockAddr();
    // Fetched before the family is known, and read only in the IPv4 and IPv6 cases.
    const auto* host = static_cast<const unsigned char*>(qel::sockAddrHost(storage));
    switch (qel::sockAddrFamily(storage)) {
    case qel::kSocketFamilyIPv4: return out.fromBytes(host);
    case qel::kSocketFamilyIPv6: {
        IPv6 address;
        address.fromBytes(host);
        return out.fromIPv6(address);
    }
    default: return false;
    }
}

bool Address::asIPv6(IPv6& out) const {
    const qel::SockAddr& storage = impl_->sockAddr();
    const auto* host = static_cast<const unsigned char*>(qel::sockAddrHost(storage));
    switch (qel::sockAddrFamily(storage)) {
    case qel::kSocketFamilyIPv4: {
        IPv4 address;
        address.fromBytes(host);
        return out.fromIPv4(address);
    }
    case qel::kSocketFamilyIPv6: return out.fromBytes(host);
    default: return false;
    }
}

unsigned Address::v4() const {
    IPv4 address;
    unsigned value = 0;
    return asIPv4(address) && address.asInt32(value) ? value : 0;
}

auf::SharedArray<char> Address::presentationStringAsArray() const {
    const std::string text = impl_->presentationString();
    if (text.empty()) return {};
    // The size counts the characters only; the terminator behind them is for callers that want a C string.
    const auf::SharedArray<char> array(new char[text.size() + 1], text.size());
    *std::ranges::copy(text, array.get()).out = '\0';
    return array;
}

IntrusivePtr<Address> Address::extractEmbeddedIPv4(const std::vector<NatPrefix>& prefixes) const {
    auf::SharedArray<NatPrefix> copy;
    // An empty list leaves `copy` without elements, and the other overload then finds no match and
    // returns null.
    if (!prefixes.empty()) {
        copy = auf::SharedArray<NatPrefix>(new NatPrefix[prefixes.size()], prefixes.size());
        std::ranges::copy(prefixes, copy.get());
    }
    return extractEmbeddedIPv4(copy);
}

IntrusivePtr<Address> Address::extractEmbeddedIPv4(const auf::SharedArray<NatPrefix>& prefixes) const {
    IPv6 address;
    if (!asIPv6(address)) return nullptr;
    for (const NatPrefix& prefix : prefixes) {
        IPv4 embedded;
        if (address.extractEmbeddedIPv4(prefix.prefix, prefix.prefixLength, embedded)) {
            return fromIp(embedded, port());  // A range has port -1, which gives null.
        }
    }
    return nullptr;
}

namespace {

// With only `left` null this compares false with true, which is less; two nulls are equal.
std::strong_ordering compareStorage(const IntrusivePtr<Address>& left, const IntrusivePtr<Address>& right) {
    // Null is no address; it orders first rather than being read.
    if (!left || !right) return !right <=> !left;
    const qel::SockAddr& a = internal::addressImpl(*left).sockAddr();
    const qel::SockAddr& b = internal::addressImpl(*right).sockAddr();
    // The port precedes the host in a socket address, so port 80 sorts before port 443 whatever
    // the hosts. The specification takes no part: two ranges on one host both store port 0 and
    // compare equal.
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) <=> 0;
}

}  // namespace

// Compares the addresses pointed to, so two separate objects with equal contents are equal.
bool operator==(const IntrusivePtr<Address>& left, const IntrusivePtr<Address>& right) {
    return compareStorage(left, right) == 0;
}

bool operator!=(const IntrusivePtr<Address>& left, const IntrusivePtr<Address>& right) {
    return !(left == right);
}

bool operator<(const IntrusivePtr<Address>& left, const IntrusivePtr<Address>& right) {
    return compareStorage(left, right) < 0;
}

}  // namespace vtnet
