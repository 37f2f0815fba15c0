#include "net/connect/interfaces/interface_operation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "auf/call.hpp"
#include "auf/shared_ptr.hpp"
#include "auf/thread_pool.hpp"
#include "net/connect/interfaces/api_wrappers.hpp"
#include "net/connect/interfaces/log.hpp"
#include "net/connect/interfaces/shared_list.hpp"
#include "net/socket/factory.hpp"
#include "qel/socket.hpp"
#include "qel/sysinfo.hpp"
#include "vtnet/address.hpp"
#include "vtnet/networking.hpp"

namespace vtnet::internal {
namespace {

using auf::IntrusivePtr;
namespace flags = interface_flags;

constexpr ULONG kFirstBufferSize = 15000;
constexpr int kAdapterAttempts = 3;
constexpr ULONG kOutOfMemory = static_cast<ULONG>(-1);
constexpr unsigned kMappedPrefixBits = 96;
constexpr std::size_t kMaxSsidLength = 32;
constexpr std::size_t kBssidLength = 6;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using AdapterBuffer = std::unique_ptr<IP_ADAPTER_ADDRESSES, FreeDeleter>;

// Three attempts, as the list may grow between the call that sizes it and the next.
ULONG getAdaptersAddresses(AdapterBuffer& buffer) {
    ULONG size = kFirstBufferSize;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kAdapterAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.reset(static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size)));
        if (!buffer) return kOutOfMemory;
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, buffer.get(), &size);
    }
    return result;
}

std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The prefix length lies beyond the record of systems before Windows 6.0.
unsigned onLinkPrefixLength(const IP_ADAPTER_UNICAST_ADDRESS& unicast, bool beforeWindows6) {
    if (beforeWindows6 || unicast.Length < sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH)) return 0;
    return unicast.OnLinkPrefixLength;
}

IntrusivePtr<InterfaceAddress> interfaceAddress(const IP_ADAPTER_UNICAST_ADDRESS& unicast,
                                                const ListingContext& context) {
    const SOCKET_ADDRESS& socketAddress = unicast.Address;
    if (!socketAddress.lpSockaddr || socketAddress.iSockaddrLength <= 0 ||
        static_cast<std::size_t>(socketAddress.iSockaddrLength) > sizeof(qel::SockAddr)) {
        return nullptr;
    }
    qel::SockAddr storage{};
    std::memcpy(storage.bytes, socketAddress.lpSockaddr,
                static_cast<std::size_t>(socketAddress.iSockaddrLength));
    const qel::SocketAddressFamily family = qel::sockAddrFamily(storage);
    if (family == qel::kSocketFamilyIPv6 && !context.dualStack) return nullptr;
    if (family != qel::kSocketFamilyIPv4 && family != qel::kSocketFamilyIPv6) return nullptr;
    std::string text;
    if (!qel::sockAddrPresentationString(storage, text)) return nullptr;
    IntrusivePtr<Address> address = Address::fromString(text.c_str(), 0);
    if (!address) return nullptr;
    unsigned prefixLength = onLinkPrefixLength(unicast, context.beforeWindows6);
    // A dual-stack system holds IPv4 addresses in the mapped form, whose prefix counts the 96 bits in front.
    if (family == qel::kSocketFamilyIPv4 && address->type() == qel::kSocketFamilyIPv6) {
        prefixLength += kMappedPrefixBits;
    }
    return auf::makeIntrusive<InterfaceAddress>(std::move(address), prefixLength);
}

IntrusivePtr<Address> ipv4Gateway(const IN_ADDR& nextHop) {
    if (nextHop.S_un.S_addr == 0) return nullptr;
    IPv4 value;
    value.fromBytes(reinterpret_cast<const unsigned char*>(&nextHop));
    return Address::fromIp(value, 0);
}

IntrusivePtr<Address> ipv6Gateway(const IN6_ADDR& nextHop) {
    if (std::ranges::all_of(nextHop.u.Byte, [](UCHAR byte) { return byte == 0; })) return nullptr;
    IPv6 value;
    value.fromBytes(nextHop.u.Byte);
    return Address::fromIp(value, 0);
}

auf::SharedPtr<InterfaceImpl> newInterface(const IP_ADAPTER_ADDRESSES& adapter,
                                           const ListingContext& context) {
    const std::string name = adapter.AdapterName ? adapter.AdapterName : "";
    unsigned type = adapter.IfType;
    if (context.beforeWindows6 && type == IF_TYPE_ETHERNET_CSMACD &&
        context.wlanGuids.contains(lowerCase(name))) {
        type = IF_TYPE_IEEE80211;
    }
    const std::size_t hardwareLength =
        std::min<std::size_t>(adapter.PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    auf::SharedPtr<InterfaceImpl> impl(
        new InterfaceImpl(name, hardwareAddressText({adapter.PhysicalAddress, hardwareLength}), type,
                          adapter.OperStatus == IfOperStatusUp));
    const DefaultRoutes& routes = context.routes;
    if (adapter.IfIndex == routes.ipv4Index) {
        impl->addDefaultRoute(flags::kIPv4DefaultRoute, ipv4Gateway(routes.ipv4NextHop));
    }
    if (adapter.Ipv6IfIndex == routes.ipv6Index) {
        impl->addDefaultRoute(flags::kIPv6DefaultRoute, ipv6Gateway(routes.ipv6NextHop));
    }
    return impl;
}

void addAddresses(InterfaceImpl& impl, const IP_ADAPTER_ADDRESSES& adapter, const ListingContext& context) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast;
         unicast = unicast->Next) {
        if (auto address = interfaceAddress(*unicast, context)) impl.addAddress(address);
    }
}

// The WLAN service's interfaces, which go with this record.
class WlanInterfaces {
public:
    explicit WlanInterfaces(const priv::WlanApiWrapper& wlan)
        : wlan_(wlan), error_(wlan.api.enumInterfaces(wlan.client, nullptr, &list_)) {}
    ~WlanInterfaces() {
        if (error_ == ERROR_SUCCESS && list_) wlan_.api.freeMemory(list_);
    }
    WlanInterfaces(const WlanInterfaces&) = delete;
    WlanInterfaces& operator=(const WlanInterfaces&) = delete;

    DWORD error() const { return error_; }
    std::span<const WLAN_INTERFACE_INFO> items() const {
        if (error_ != ERROR_SUCCESS || !list_) return {};
        return {list_->InterfaceInfo, list_->dwNumberOfItems};
    }

private:
    const priv::WlanApiWrapper& wlan_;
    WLAN_INTERFACE_INFO_LIST* list_ = nullptr;
    const DWORD error_;
};

}  // namespace

std::uint32_t routeProbeDestination = 0xCB007101;  // 203.0.113.1

std::string hardwareAddressText(std::span<const unsigned char> bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        if (!text.empty()) text += ':';
        text += digits;
    }
    return text;
}

std::string guidText(const GUID& guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::vector<IntrusivePtr<Interface>> buildInterfaces(const IP_ADAPTER_ADDRESSES* adapters,
                                                     const ListingContext& context) {
    std::vector<auf::SharedPtr<InterfaceImpl>> built;
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next) {
        if (!adapter->FirstUnicastAddress) continue;
        const std::string name = adapter->AdapterName ? adapter->AdapterName : "";
        const auto existing =
            std::ranges::find_if(built, [&](const auto& impl) { return impl->name() == name; });
        if (existing != built.end()) {
            addAddresses(**existing, *adapter, context);
            continue;
        }
        auf::SharedPtr<InterfaceImpl> impl = newInterface(*adapter, context);
        addAddresses(*impl, *adapter, context);
        if (impl->addresses().empty()) continue;
        if (const auto wlan = context.wlanConnections.find(lowerCase(name));
            wlan != context.wlanConnections.end()) {
            impl->setSsid(wlan->second.ssid);
            impl->setBssid(wlan->second.bssid);
        }
        built.push_back(std::move(impl));
    }
    std::vector<IntrusivePtr<Interface>> interfaces;
    interfaces.reserve(built.size());
    for (auto& impl : built) interfaces.push_back(auf::makeIntrusive<Interface>(std::move(impl)));
    return interfaces;
}

void pickIPv6DefaultRoute(std::span<const MIB_IPFORWARD_ROW2> rows, const IP_ADAPTER_ADDRESSES* adapters,
                          DefaultRoutes& routes) {
    const auto isUpAdapter = [adapters](NET_IFINDEX index) {
        for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next) {
            if (adapter->Ipv6IfIndex == index && adapter->OperStatus == IfOperStatusUp) return true;
        }
        return false;
    };
    const MIB_IPFORWARD_ROW2* best = nullptr;
    for (const MIB_IPFORWARD_ROW2& row : rows) {
        if (row.DestinationPrefix.PrefixLength != 0 || !isUpAdapter(row.InterfaceIndex)) continue;
        if (!best || row.Metric <= best->Metric) best = &row;
    }
    routes.ipv6Index = best ? best->InterfaceIndex : kNoRouteIndex;
    routes.ipv6NextHop = best ? best->NextHop.Ipv6.sin6_addr : IN6_ADDR{};
}

IntrusivePtr<auf::AsyncOperation> InterfaceOperation::create(
    const IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag) {
    const IntrusivePtr<Factory> factory = getFactory();
    auto operation = auf::makeIntrusive<InterfaceOperation>(transport, delegate, tag);
    operation->start();
    return operation;
}

InterfaceOperation::InterfaceOperation(const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                       IntrusivePtr<INetworkInfoDelegate> delegate, auf::AsyncTag* tag)
    : AsyncOperation(tag, nullptr, transport),
      delegate_(std::move(delegate)),
      beforeWindows6_(!qel::priv::sysInfoIsWindowsVer(6, 0)) {}

InterfaceOperation::~InterfaceOperation() { destructOperationCore(); }

void InterfaceOperation::start() {
    startOperationCore();
    auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kNormal),
              [self = IntrusivePtr(this)] { self->enumerate(); });
}

void InterfaceOperation::enumerate() {
    if (isTerminalOrIdle()) return;
    // Outside the progress section, so that a cancel takes effect at once; its result is dropped.
    AdapterBuffer adapters;
    const ULONG result = getAdaptersAddresses(adapters);
    if (result != ERROR_SUCCESS) {
        AUF_LOG_OBJECT(g_interfaceOperationLog, this, auf::LL_Trace, "GetAdaptersAddresses return value %d",
                       static_cast<int>(result));
        const ProgressScope progress{*this};
        if (!progress) return;
        result_ = Result::kError;
        return complete();
    }
    ListingContext context;
    context.beforeWindows6 = beforeWindows6_;
    context.dualStack = isSystemIPv6Capable() != 0;
    if (beforeWindows6_) context.wlanGuids = getWlanAPIGuids();
    context.wlanConnections = getWlanSsidBssid();
    findIPv4DefaultRoute(context.routes);
    findIPv6DefaultRoute(adapters.get(), context.routes);
    std::vector<IntrusivePtr<Interface>> interfaces = buildInterfaces(adapters.get(), context);

    const ProgressScope progress{*this};
    if (!progress) return;
    interfaces_ = std::move(interfaces);
    result_ = Result::kSuccess;
    complete();
}

void InterfaceOperation::findIPv4DefaultRoute(DefaultRoutes& routes) const {
    MIB_IPFORWARDROW row{};
    if (GetBestRoute(htonl(routeProbeDestination), 0, &row) != NO_ERROR) {
        routes.ipv4Index = kNoRouteIndex;
        return;
    }
    routes.ipv4Index = row.dwForwardIfIndex;
    routes.ipv4NextHop.S_un.S_addr = row.dwForwardNextHop;
    AUF_LOG_OBJECT(g_interfaceOperationLog, this, auf::LL_Debug4, "Primary index is: %d",
                   static_cast<int>(routes.ipv4Index));
}

void InterfaceOperation::findIPv6DefaultRoute(const IP_ADAPTER_ADDRESSES* adapters,
                                              DefaultRoutes& routes) const {
    routes.ipv6Index = kNoRouteIndex;
    const auf::SharedPtr<priv::IpHelpWrapper> ipHelp = priv::IpHelpWrapper::instance();
    if (!ipHelp || !ipHelp->usable) return;
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (ipHelp->api.getIpForwardTable2(AF_INET6, &table) != NO_ERROR || !table) return;
    pickIPv6DefaultRoute({table->Table, table->NumEntries}, adapters, routes);
    ipHelp->api.freeMibTable(table);
}

std::set<std::string> InterfaceOperation::getWlanAPIGuids() const {
    std::set<std::string> guids;
    const auf::SharedPtr<priv::WlanApiWrapper> wlan = priv::WlanApiWrapper::instance();
    if (!wlan || !wlan->usable) return guids;
    const WlanInterfaces interfaces(*wlan);
    if (interfaces.error() != ERROR_SUCCESS) {
        AUF_LOG_OBJECT(
            g_interfaceOperationLog, this, auf::LL_Debug4,
            "vtnet::internal::InterfaceOperation::getWlanAPIGuids(): WlanEnumInterfaces() call failed, "
            "error %d",
            static_cast<int>(interfaces.error()));
    }
    for (const WLAN_INTERFACE_INFO& info : interfaces.items()) guids.insert(guidText(info.InterfaceGuid));
    return guids;
}

std::map<std::string, WlanConnection> InterfaceOperation::getWlanSsidBssid() const {
    std::map<std::string, WlanConnection> connections;
    const auf::SharedPtr<priv::WlanApiWrapper> wlan = priv::WlanApiWrapper::instance();
    if (!wlan || !wlan->usable) return connections;
    const WlanInterfaces interfaces(*wlan);
    if (interfaces.error() != ERROR_SUCCESS) {
        AUF_LOG_OBJECT(
            g_interfaceOperationLog, this, auf::LL_Debug4,
            "vtnet::internal::InterfaceOperation::getWlanSsidBssid(): WlanEnumInterfaces() call failed, "
            "error %d",
            static_cast<int>(interfaces.error()));
    }
    for (const WLAN_INTERFACE_INFO& info : interfaces.items()) {
        DWORD size = 0;
        void* data = nullptr;
        const DWORD error =
            wlan->api.queryInterface(wlan->client, &info.InterfaceGuid, wlan_intf_opcode_current_connection,
                                     nullptr, &size, &data, nullptr);
        if (error != ERROR_SUCCESS || !data || size < sizeof(WLAN_CONNECTION_ATTRIBUTES)) {
            AUF_LOG_OBJECT(
                g_interfaceOperationLog, this, auf::LL_Debug4,
                "vtnet::internal::InterfaceOperation::getWlanSsidBssid(): WlanQueryInterface() call "
                "failed, error %d",
                static_cast<int>(error));
            if (data) wlan->api.freeMemory(data);
            continue;
        }
        const WLAN_ASSOCIATION_ATTRIBUTES& association =
            static_cast<const WLAN_CONNECTION_ATTRIBUTES*>(data)->wlanAssociationAttributes;
        const DOT11_SSID& ssid = association.dot11Ssid;
        const std::size_t ssidLength = std::min<std::size_t>(ssid.uSSIDLength, kMaxSsidLength);
        connections[guidText(info.InterfaceGuid)] = {
            std::string(reinterpret_cast<const char*>(ssid.ucSSID), ssidLength),
            hardwareAddressText({association.dot11Bssid, kBssidLength})};
        wlan->api.freeMemory(data);
    }
    return connections;
}

void InterfaceOperation::onTerminalStateReached() {
    const IntrusivePtr<INetworkInfoDelegate> delegate = std::move(delegate_);
    if (!delegate || status() != Status::kCompleted) return;
    if (result_ == Result::kSuccess) {
        delegate->interfacesCore(toSharedList(interfaces_), tag());
    } else {
        delegate->error(tag());
    }
}

}  // namespace vtnet::internal
