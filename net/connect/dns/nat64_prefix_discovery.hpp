// NAT64 prefix discovery: the prefixes in which the network's DNS64 server embeds IPv4 addresses.
#pragma once

#include <vector>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "vtnet/address.hpp"
#include "vtnet/resolver.hpp"

namespace vtnet {

namespace internal {

// A prefix found, with its IPv4 positions zero and port 0.
struct Nat64PrefixEntry {
    auf::IntrusivePtr<Address> prefix;
    int prefixLength = 0;  // 32, 40, 48, 56, 64 or 96
};

// The prefix that `synthesized` carries `wellKnown` in, at exactly one of the standard positions, with its
// length in `prefixLength` (0 on failure). `wellKnown` may be IPv4 or in the mapped form. Null when
// `synthesized` is not IPv6 or the address is not found at exactly one position. Any thread.
auf::IntrusivePtr<Address> nat64PrefixFromSynthesized(const auf::IntrusivePtr<Address>& synthesized,
                                                      const auf::IntrusivePtr<Address>& wellKnown,
                                                      unsigned& prefixLength);

}  // namespace internal

// Looks up a name that only has IPv4 addresses, 192.0.0.170 and 192.0.0.171 (the standard's name unless a
// test names another), up to three times while the lookup fails, and reports the distinct prefixes in which
// the IPv6 answers carry one of those addresses, one for each pull. The inner lookup, its own steps and the
// delegate's calls all run on one strand over the caller's transport.
class Nat64PrefixDiscoveryOperation final : public auf::AsyncOperation,
                                            public IResolverDelegate,
                                            public IResolverOperation {
public:
    static constexpr const char* kWellKnownName = "ipv4only.arpa";

    // Null when the strand cannot be made.
    static auf::IntrusivePtr<Nat64PrefixDiscoveryOperation> create(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
        const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag,
        const char* name = kWellKnownName);

    Nat64PrefixDiscoveryOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand,
                                  auf::IntrusivePtr<IResolverDelegate> delegate, auf::AsyncTag* tag,
                                  const char* name);
    ~Nat64PrefixDiscoveryOperation() override;

    // Any thread, once.
    void start() override;
    // Asks for the next prefix. Any thread; does nothing once the operation has ended.
    void resolveNextResultAsync() override;

private:
    static constexpr int kAttempts = 3;

    // Of the inner lookup, on the strand.
    void addressResolved(const auf::IntrusivePtr<IResolverOperation>& operation,
                         const auf::IntrusivePtr<Address>& address, auf::AsyncTag* tag) override;
    void resolutionCompleted(bool success, auf::AsyncTag* tag) override;

    void onTerminalStateReached() override;

    // On the strand.
    void startLookup();
    void findPrefixes();
    // False, with the lines that say why, when an IPv4 answer is neither well-known address.
    bool ipv4AnswersAreWellKnown(const Address& wellKnown170, const Address& wellKnown171) const;
    void addPrefix(internal::Nat64PrefixEntry entry);
    void deliverNext();

    const char* const name_;  // a literal
    auf::IntrusivePtr<IResolverDelegate> delegate_;
    auf::IntrusivePtr<auf::AsyncOperation> lookup_;
    std::vector<auf::IntrusivePtr<Address>> ipv4Answers_;
    std::vector<auf::IntrusivePtr<Address>> ipv6Answers_;
    std::vector<internal::Nat64PrefixEntry> prefixes_;
    std::size_t cursor_ = 0;
    int attemptsLeft_ = kAttempts;
};

}  // namespace vtnet
