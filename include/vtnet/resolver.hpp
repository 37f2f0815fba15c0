// Name resolution: host names to addresses and addresses back to host names, through the system's resolver.
//
//     class Printer final : public vtnet::IResolverDelegate, public auf::Object {
//         void addressResolved(const auf::IntrusivePtr<vtnet::IResolverOperation>& operation,
//                              const auf::IntrusivePtr<vtnet::Address>& address, auf::AsyncTag*) override {
//             print(address);
//             operation->resolveNextResultAsync();  // Without this no further result comes.
//         }
//         void resolutionCompleted(bool success, auf::AsyncTag*) override { done(success); }
//     };
//     auto lookup = vtnet::resolveAddressAsync("example.org", 443, transport, printer, nullptr);
//
// The system's lookup blocks, so it runs on a worker of the global thread pool; every delegate call comes on
// the transport that the caller gave, and those of one lookup never overlap, even when that transport is a
// pool. Any thread may start a lookup, and cancel it or wait for it through the auf::AsyncOperation
// returned. A cancelled lookup calls its delegate no more.
#pragma once

#include <cstring>
#include <string>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/api.hpp"

namespace auf {
class AsyncOperation;
class ThreadPoolTransport;
struct AsyncTag;
}  // namespace auf

namespace vtnet {

class Address;

// A forward lookup in progress, as its delegate receives it with each result. Any thread may call it.
class VANTREL_API IResolverOperation : public virtual auf::IReferenceCountable {
public:
    // Asks for the next result: the delegate gets it, or `resolutionCompleted` once there are no more. A
    // forward lookup delivers one result and then waits for this call.
    virtual void resolveNextResultAsync() = 0;

private:
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// What the caller of a lookup hears, always on the transport it gave. Every operation has a default, so a
// caller overrides only what it needs. The library calls only the forms ending in `Core` where there is
// one: they carry the texts as arrays (with terminator) across the library's boundary, and turn them into
// standard strings here, in the caller's code.
//
// A forward lookup calls `addressResolved` (or, when started with resolveAddressAsyncEx,
// `addressResolvedWithNameCore`) once for each usable result, each after the previous one has asked for
// the next, then `resolutionCompleted` once. A reverse lookup calls `nameResolvedCore` at most once, then
// `resolutionCompleted`. A cancelled lookup calls neither.
class VANTREL_API IResolverDelegate : public virtual auf::IReferenceCountable {
public:
    virtual void addressResolved(const auf::IntrusivePtr<IResolverOperation>& /*operation*/,
                                 const auf::IntrusivePtr<Address>& /*address*/, auf::AsyncTag* /*tag*/) {}
    // A reverse lookup has found the name of `address`.
    virtual void nameResolvedCore(const auf::IntrusivePtr<Address>& address,
                                  const auf::SharedArray<char>& name, auf::AsyncTag* tag) {
        nameResolved(address, toString(name), tag);
    }
    virtual void nameResolved(const auf::IntrusivePtr<Address>& /*address*/, const std::string& /*name*/,
                              auf::AsyncTag* /*tag*/) {}
    // The lookup has ended. `success` is false when the system's lookup failed, the port was outside
    // 0..65535, or no result was usable on this system; the reason goes to the log only.
    virtual void resolutionCompleted(bool /*success*/, auf::AsyncTag* /*tag*/) {}
    // A result of resolveAddressAsyncEx, with the canonical name of the host: empty text for the results
    // that carry none.
    virtual void addressResolvedWithNameCore(const auf::IntrusivePtr<IResolverOperation>& operation,
                                             const auf::IntrusivePtr<Address>& address,
                                             const auf::SharedArray<char>& canonicalName,
                                             auf::AsyncTag* tag) {
        addressResolvedWithName(operation, address, toString(canonicalName), tag);
    }
    virtual void addressResolvedWithName(const auf::IntrusivePtr<IResolverOperation>& /*operation*/,
                                         const auf::IntrusivePtr<Address>& /*address*/,
                                         const std::string& /*canonicalName*/, auf::AsyncTag* /*tag*/) {}
    // A NAT64 prefix found by the library's discovery, with its length in bits.
    virtual void nat64PrefixResolved(const auf::IntrusivePtr<IResolverOperation>& /*operation*/,
                                     const auf::IntrusivePtr<Address>& /*prefix*/, int /*prefixLength*/,
                                     auf::AsyncTag* /*tag*/) {}

private:
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}

    static std::string toString(const auf::SharedArray<char>& text) {
        return text ? std::string(text.get(), strnlen(text.get(), text.size())) : std::string();
    }
};

// Looks up the addresses of `host` (a name or an address literal, UTF-8; copied at once) with `port` (0 for
// none). Results come to `delegate` on `transport`, one at a time, as the delegate pulls them; an IPv4
// result arrives in the IPv4-mapped form when networking uses IPv6, and IPv6 results are left out when it
// does not. Returns the operation, already started; null when `host`, `transport` or `delegate` is null,
// or the operation cannot be made. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> resolveAddressAsync(
    const char* host, int port, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag);

// As resolveAddressAsync, also asking for the host's canonical name: each result comes through
// `addressResolvedWithNameCore` instead of `addressResolved`.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> resolveAddressAsyncEx(
    const char* host, int port, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag);

// Looks up the host name of `address`; an address without a name is a failure. The delegate gets
// `nameResolvedCore` on success, then `resolutionCompleted`, on `transport`. Returns the operation, already
// started; null when `address`, `transport` or `delegate` is null. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> reverseAddressAsync(
    const auf::IntrusivePtr<Address>& address, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag);

// Discovers the NAT64 prefixes of the network: looks up the well-known name that only IPv4 has, expects the
// IPv6 answers that a DNS64 server makes up for it, and finds the well-known IPv4 addresses in them. The
// delegate gets `nat64PrefixResolved` for each distinct prefix, with its length (32, 40, 48, 56, 64 or 96),
// each after the previous one has asked for the next through the operation it got, then
// `resolutionCompleted`: true when a prefix was found. All on `transport`. A failed lookup is tried up to
// three times in all. Returns the operation, already started; null when `transport` or `delegate` is null,
// or networking is unavailable. Any thread; cancelling ends the calls to the delegate.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> resolveNat64PrefixAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag);

// Non-zero: the internet connectivity manager (vtnet/internet_connectivity.hpp) looks for no NAT64 prefixes.
// Set it before the manager is first used.
extern VANTREL_API unsigned g_configNat64DiscoveryDisable;
// A local IPv4 address for the host's own use in NAT64 set-ups; the library does not read it.
extern VANTREL_API const char* g_configNat64DiscoveryLocalIp;

}  // namespace vtnet
