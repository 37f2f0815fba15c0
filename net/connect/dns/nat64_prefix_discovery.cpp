#include "net/connect/dns/nat64_prefix_discovery.hpp"

#include <algorithm>
#include <utility>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "net/address/address_for_log.hpp"
#include "net/connect/dns/log.hpp"
#include "net/socket/factory.hpp"
#include "qel/pii.hpp"
#include "qel/socket.hpp"

namespace vtnet {

unsigned g_configNat64DiscoveryDisable = 0;
const char* g_configNat64DiscoveryLocalIp = "192.168.46.4";

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;
using internal::g_nat64DiscoveryLog;

namespace {

// The addresses that the well-known name has (192.0.0.170 and 192.0.0.171), as host-order numbers.
constexpr unsigned kWellKnown170 = 0xC00000AA;
constexpr unsigned kWellKnown171 = 0xC00000AB;

// In the form that lookups give on this system: mapped once networking uses IPv6.
IntrusivePtr<Address> wellKnownAddress(unsigned value) {
    IPv4 address;
    address.fromInt32(value);
    char text[16];
    address.asString(text, sizeof text);
    return Address::fromString(text, 0);
}

void logAddress(const Address& address, bool anonymised) {
    if (anonymised) {
        AUF_LOG(g_nat64DiscoveryLog, auf::LL_Trace, "  %s (%08x) %d", internal::addressForLog(address),
                qel_pii_OmitU(address.v4()), address.port());
    } else {
        AUF_LOG(g_nat64DiscoveryLog, auf::LL_Trace, "  %s (%08x) %d", address.presentationString().c_str(),
                address.v4(), address.port());
    }
}

}  // namespace

IntrusivePtr<Address> internal::nat64PrefixFromSynthesized(const IntrusivePtr<Address>& synthesized,
                                                           const IntrusivePtr<Address>& wellKnown,
                                                           unsigned& prefixLength) {
    prefixLength = 0;
    IPv6 value;
    if (!synthesized || !wellKnown || !synthesized->asIPv6(value)) return nullptr;
    bool found = false;
    switch (wellKnown->type()) {
    case qel::kSocketFamilyIPv4: {
        IPv4 address;
        found = wellKnown->asIPv4(address) && value.hasEmbeddedIPv4(address, prefixLength);
        break;
    }
    case qel::kSocketFamilyIPv6: {
        IPv6 mapped;
        found = wellKnown->asIPv6(mapped) && value.hasEmbeddedIPv4(mapped, prefixLength);
        break;
    }
    default: break;
    }
    if (!found || !value.maskEmbeddedIPv4(prefixLength)) {
        prefixLength = 0;
        return nullptr;
    }
    return Address::fromIp(value, 0);
}

IntrusivePtr<Nat64PrefixDiscoveryOperation> Nat64PrefixDiscoveryOperation::create(
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<IResolverDelegate>& delegate,
    AsyncTag* tag, const char* name) {
    if (!transport || !delegate) return nullptr;
    IntrusivePtr<ThreadPoolTransport> strand = auf::createStrandWithTransport(transport);
    if (!strand) return nullptr;
    return auf::makeIntrusive<Nat64PrefixDiscoveryOperation>(strand, delegate, tag, name);
}

Nat64PrefixDiscoveryOperation::Nat64PrefixDiscoveryOperation(const IntrusivePtr<ThreadPoolTransport>& strand,
                                                             IntrusivePtr<IResolverDelegate> delegate,
                                                             AsyncTag* tag, const char* name)
    : AsyncOperation(tag, nullptr, strand), name_(name), delegate_(std::move(delegate)) {}

Nat64PrefixDiscoveryOperation::~Nat64PrefixDiscoveryOperation() { destructOperationCore(); }

void Nat64PrefixDiscoveryOperation::start() {
    startOperationCore();
    // On the strand, so that the lookup is kept only where its callbacks run.
    auf::post(transport(), [self = IntrusivePtr(this)] {
        if (const ProgressScope progress{*self}) self->startLookup();
    });
}

void Nat64PrefixDiscoveryOperation::startLookup() {
    lookup_ = resolveAddressAsync(name_, 0, transport(), IntrusivePtr<IResolverDelegate>(this), tag());
    if (!lookup_) complete();
}

void Nat64PrefixDiscoveryOperation::addressResolved(const IntrusivePtr<IResolverOperation>& operation,
                                                    const IntrusivePtr<Address>& address, AsyncTag* /*tag*/) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (address->isV4()) {
        AUF_LOG_OBJECT(g_nat64DiscoveryLog, this, auf::LL_Trace, "NAT64 IPv4 address: %s",
                       internal::addressForLog(address));
        ipv4Answers_.push_back(address);
    } else {
        AUF_LOG_OBJECT(g_nat64DiscoveryLog, this, auf::LL_Trace, "NAT64 IPv6 address: %s",
                       internal::addressForLog(address));
        ipv6Answers_.push_back(address);
    }
    operation->resolveNextResultAsync();
}

void Nat64PrefixDiscoveryOperation::resolutionCompleted(bool success, AsyncTag* /*tag*/) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (!success && --attemptsLeft_ > 0) return startLookup();
    findPrefixes();
}

void Nat64PrefixDiscoveryOperation::findPrefixes() {
    if (ipv6Answers_.empty()) return complete();
    const IntrusivePtr<Address> wellKnown170 = wellKnownAddress(kWellKnown170);
    const IntrusivePtr<Address> wellKnown171 = wellKnownAddress(kWellKnown171);
    if (!wellKnown170 || !wellKnown171) return complete();
    // A network that gives the name other IPv4 addresses is not answering as the standard expects.
    if (!ipv4AnswersAreWellKnown(*wellKnown170, *wellKnown171)) return complete();

    for (const IntrusivePtr<Address>& answer : ipv6Answers_) {
        unsigned length = 0;
        IntrusivePtr<Address> prefix = internal::nat64PrefixFromSynthesized(answer, wellKnown170, length);
        if (!prefix) prefix = internal::nat64PrefixFromSynthesized(answer, wellKnown171, length);
        if (prefix) addPrefix({std::move(prefix), static_cast<int>(length)});
    }
    cursor_ = 0;
    resolveNextResultAsync();
}

bool Nat64PrefixDiscoveryOperation::ipv4AnswersAreWellKnown(const Address& wellKnown170,
                                                            const Address& wellKnown171) const {
    const auto foreign = std::ranges::find_if(ipv4Answers_, [](const IntrusivePtr<Address>& answer) {
        return answer->v4() != kWellKnown170 && answer->v4() != kWellKnown171;
    });
    if (foreign == ipv4Answers_.end()) return true;
    AUF_LOG_OBJECT(g_nat64DiscoveryLog, this, auf::LL_Trace, "Well-known addresses:");
    logAddress(wellKnown170, false);
    logAddress(wellKnown171, false);
    AUF_LOG_OBJECT(g_nat64DiscoveryLog, this, auf::LL_Trace, "Did not match:");
    logAddress(**foreign, true);
    return false;
}

void Nat64PrefixDiscoveryOperation::addPrefix(internal::Nat64PrefixEntry entry) {
    const bool known = std::ranges::any_of(prefixes_, [&](const internal::Nat64PrefixEntry& kept) {
        return kept.prefix == entry.prefix && kept.prefixLength == entry.prefixLength;
    });
    if (!known) prefixes_.push_back(std::move(entry));
}

void Nat64PrefixDiscoveryOperation::resolveNextResultAsync() {
    auf::post(transport(), [self = IntrusivePtr(this)] { self->deliverNext(); });
}

void Nat64PrefixDiscoveryOperation::deliverNext() {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (cursor_ == prefixes_.size()) return complete();
    const internal::Nat64PrefixEntry& entry = prefixes_[cursor_++];
    delegate_->nat64PrefixResolved(IntrusivePtr<IResolverOperation>(this), entry.prefix, entry.prefixLength,
                                   tag());
}

void Nat64PrefixDiscoveryOperation::onTerminalStateReached() {
    if (const IntrusivePtr<auf::AsyncOperation> lookup = std::exchange(lookup_, nullptr)) lookup->cancel();
    if (status() != Status::kCancelled) delegate_->resolutionCompleted(!prefixes_.empty(), tag());
    delegate_.reset();
}

IntrusivePtr<auf::AsyncOperation> resolveNat64PrefixAsync(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                          const IntrusivePtr<IResolverDelegate>& delegate,
                                                          AsyncTag* tag) {
    // The factory has probed the family that the well-known addresses take.
    if (!internal::getFactory()) return nullptr;
    IntrusivePtr<Nat64PrefixDiscoveryOperation> operation =
        Nat64PrefixDiscoveryOperation::create(transport, delegate, tag);
    if (operation) operation->start();
    return operation;
}

}  // namespace vtnet
