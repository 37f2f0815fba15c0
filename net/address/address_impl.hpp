// What an Address holds, for the socket code that binds, connects and sends with it.
#pragma once

#include <string>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"

namespace vtnet::internal {

// A socket address and its port specification, fixed at creation. The port in the socket address is the
// single port of the specification, or 0 for a range. Any thread may read it.
class AddressImpl final : public auf::Object {
public:
    AddressImpl(const qel::SockAddr& storage, const PortSpecification& ports);
    // Parses an IPv4 or IPv6 literal, taking the mapped form for IPv4 once networking has found IPv6. Text
    // that is neither leaves the address unspecified (of neither family), which no Address may hold.
    AddressImpl(const char* text, const PortSpecification& ports);

    // Of either family.
    bool isSpecified() const;
    // The single port, -1 for a range, 0 when unspecified.
    int port() const;
    // The address without port; empty when it cannot be printed.
    std::string presentationString() const;

    // The system's form, ready for bind, connect and sendto.
    const qel::SockAddr& sockAddr() const { return storage_; }
    const PortSpecification& portSpecification() const { return portSpecification_; }

private:
    qel::SockAddr storage_;
    PortSpecification portSpecification_;
};

// An Address of a socket address that the system gave, such as a peer's or a bound one. The first takes the
// port in it as the specification; the second replaces that port with the specification's. Both give null
// for a socket address of neither family.
auf::IntrusivePtr<Address> addressFromSockAddr(const qel::SockAddr& storage);
auf::IntrusivePtr<Address> addressFromSockAddr(const qel::SockAddr& storage, const PortSpecification& ports);

}  // namespace vtnet::internal
