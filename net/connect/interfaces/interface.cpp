#include "vtnet/interface.hpp"

#include <algorithm>
#include <utility>

#include "net/connect/interfaces/shared_list.hpp"
#include "vtnet/address.hpp"

namespace vtnet {
namespace {

using internal::InterfaceImpl;
using internal::toSharedList;
namespace flags = interface_flags;

auf::IntrusivePtr<Address> firstGateway(const std::vector<auf::IntrusivePtr<Address>>& gateways,
                                        bool (Address::*isFamily)() const) {
    const auto found =
        std::ranges::find_if(gateways, [isFamily](const auto& gateway) { return ((*gateway).*isFamily)(); });
    return found == gateways.end() ? nullptr : *found;
}

}  // namespace

InterfaceImpl::InterfaceImpl(std::string name, std::string hwAddress, unsigned type, bool up)
    : name_(std::move(name)), hwAddress_(std::move(hwAddress)), type_(type) {
    if (up) flags_ |= flags::kUp;
    if (!hwAddress_.empty()) flags_ |= flags::kHardwareAddressKnown;
    if (type_ != 0) flags_ |= flags::kTypeKnown;
}

InterfaceImpl::~InterfaceImpl() = default;

InterfaceImpl* InterfaceImpl::clone() const { return new InterfaceImpl(*this); }
const std::string& InterfaceImpl::name() const { return name_; }
const std::vector<auf::IntrusivePtr<InterfaceAddress>>& InterfaceImpl::addresses() const {
    return addresses_;
}
const std::vector<auf::IntrusivePtr<InterfaceAddress>>& InterfaceImpl::platPrefixes() const {
    return platPrefixes_;
}
const std::vector<auf::IntrusivePtr<Address>>& InterfaceImpl::gateways() const { return gateways_; }
std::uint64_t InterfaceImpl::flags() const { return flags_; }
const std::string& InterfaceImpl::hwAddress() const { return hwAddress_; }
unsigned InterfaceImpl::type() const { return type_; }
const std::string& InterfaceImpl::ssid() const { return ssid_; }
const std::string& InterfaceImpl::bssid() const { return bssid_; }
std::uint64_t InterfaceImpl::reserved() const { return 0; }

void InterfaceImpl::addAddress(const auf::IntrusivePtr<InterfaceAddress>& address) {
    addresses_.push_back(address);
}

void InterfaceImpl::addPlatPrefix(const auf::IntrusivePtr<InterfaceAddress>& prefix) {
    platPrefixes_.push_back(prefix);
}

void InterfaceImpl::markIPv4Default() { flags_ |= flags::kIPv4DefaultRoute; }

void InterfaceImpl::setSsid(const std::string& ssid) {
    ssid_ = ssid;
    flags_ |= flags::kSsidKnown;
}

void InterfaceImpl::setBssid(const std::string& bssid) {
    bssid_ = bssid;
    flags_ |= flags::kBssidKnown;
}

void InterfaceImpl::addDefaultRoute(std::uint64_t familyFlag, const auf::IntrusivePtr<Address>& gateway) {
    flags_ |= flags::kDefaultRoute | familyFlag;
    if (gateway) gateways_.push_back(gateway);
}

InterfaceAddress::InterfaceAddress(auf::IntrusivePtr<Address> address, unsigned prefixLength)
    : record_{std::move(address), prefixLength} {}

InterfaceAddress::~InterfaceAddress() = default;

Interface::Interface(auf::SharedPtr<InterfaceImpl> impl) : impl_(std::move(impl)) {}

Interface::~Interface() { dtorCore(); }

auf::SharedArray<char> Interface::nameAsArray() const { return auf::toSharedArray(impl_->name()); }

auf::SharedArray<auf::IntrusivePtr<InterfaceAddress>> Interface::addressesAsArray() const {
    return toSharedList(impl_->addresses());
}

auf::SharedArray<auf::IntrusivePtr<InterfaceAddress>> Interface::platPrefixesAsArray() const {
    return toSharedList(impl_->platPrefixes());
}

auf::SharedArray<auf::IntrusivePtr<Address>> Interface::gatewaysAsArray() const {
    return toSharedList(impl_->gateways());
}

std::uint64_t Interface::flags() const { return impl_->flags(); }

auf::SharedArray<char> Interface::hwAddressAsArray() const { return auf::toSharedArray(impl_->hwAddress()); }

unsigned Interface::type() const { return impl_->type(); }

auf::SharedArray<char> Interface::ssidAsArray() const { return auf::toSharedArray(impl_->ssid()); }

auf::SharedArray<char> Interface::bssidAsArray() const { return auf::toSharedArray(impl_->bssid()); }

auf::IntrusivePtr<Address> Interface::defaultGatewayV4() const {
    return firstGateway(impl_->gateways(), &Address::isV4);
}

auf::IntrusivePtr<Address> Interface::defaultGatewayV6() const {
    return firstGateway(impl_->gateways(), &Address::isV6);
}

}  // namespace vtnet
