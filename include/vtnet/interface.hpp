// The machine's network interfaces, and the watch for changes of their addresses and routes.
//
//     class Printer final : public vtnet::INetworkInfoDelegate, public auf::Object {
//         void interfaces(const std::vector<auf::IntrusivePtr<vtnet::Interface>>& list, auf::AsyncTag*)
//         override {
//             for (const auto& entry : list) print(entry->name(), entry->addresses());
//         }
//         void error(auf::AsyncTag*) override { failed(); }
//     };
//     auto listing = vtnet::listNetworkInterfacesAsync(transport, printer, nullptr);
//
// A listing asks the system once, on a worker of the normal-priority pool, and hands the whole list to its
// delegate on the caller's transport. A watch (listenNetworkConnectivityAsync) lasts until it is cancelled
// and tells its delegate only that something changed; the delegate lists the interfaces again when it wants
// to know what. Any thread may start either, and cancel it through the auf::AsyncOperation returned; a
// cancelled operation calls its delegate no more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/api.hpp"
#include "vtnet/address.hpp"

namespace auf {
class AsyncOperation;
class ThreadPoolTransport;
struct AsyncTag;
}  // namespace auf

namespace qel {

// Of a mobile data interface. This platform has none, so it names no values.
enum class MobileInterfaceType : int;
enum class MobileInterfaceState : int;
enum class MobileInterfaceSubType : int;

}  // namespace qel

namespace vtnet {

class InterfaceAddress;

// The bits of Interface::flags. Bits 32 to 63 are always 0.
namespace interface_flags {
inline constexpr std::uint64_t kDefaultRoute = 0x1;  // carries a default route, of either family
inline constexpr std::uint64_t kHardwareAddressKnown = 0x2;
inline constexpr std::uint64_t kTypeKnown = 0x4;
inline constexpr std::uint64_t kUp = 0x8;  // operationally up
inline constexpr std::uint64_t kIPv4DefaultRoute = 0x10;
inline constexpr std::uint64_t kIPv6DefaultRoute = 0x20;
inline constexpr std::uint64_t kSsidKnown = 0x40;
inline constexpr std::uint64_t kBssidKnown = 0x80;
}  // namespace interface_flags

// Interface::type gives the system's numbering of interface types; these two are the common ones.
inline constexpr unsigned kInterfaceTypeEthernet = 6;
inline constexpr unsigned kInterfaceTypeWifi = 71;  // IEEE 802.11

namespace internal {

// What an Interface shows. The listing builds it; once it is wrapped in an Interface it does not change, and
// a changed copy starts from `clone`. Not for two threads at once while it is built. The order of the
// operations is part of the interface.
class InterfaceImpl {
public:
    // Flags kUp when `up`, kHardwareAddressKnown when `hwAddress` is not empty, kTypeKnown when `type` is
    // not 0.
    InterfaceImpl(std::string name, std::string hwAddress, unsigned type, bool up);
    virtual ~InterfaceImpl();

    // A new implementation with copies of every field. The caller owns it.
    virtual InterfaceImpl* clone() const;
    // The adapter's system name: a GUID in braces.
    virtual const std::string& name() const;
    virtual const std::vector<auf::IntrusivePtr<InterfaceAddress>>& addresses() const;
    // The NAT64 prefixes found behind this interface; only the internet connectivity manager adds them.
    virtual const std::vector<auf::IntrusivePtr<InterfaceAddress>>& platPrefixes() const;
    virtual const std::vector<auf::IntrusivePtr<Address>>& gateways() const;
    virtual std::uint64_t flags() const;
    // Each byte as two lower-case hex digits, joined by ":"; empty when the adapter has none.
    virtual const std::string& hwAddress() const;
    virtual unsigned type() const;
    // The raw SSID bytes, at most 32.
    virtual const std::string& ssid() const;
    // Six bytes in the form of the hardware address.
    virtual const std::string& bssid() const;
    // Always 0; nothing calls it.
    virtual std::uint64_t reserved() const;
    virtual void addAddress(const auf::IntrusivePtr<InterfaceAddress>& address);
    virtual void addPlatPrefix(const auf::IntrusivePtr<InterfaceAddress>& prefix);
    // Flags kIPv4DefaultRoute.
    virtual void markIPv4Default();
    // Each also flags that it is known.
    virtual void setSsid(const std::string& ssid);
    virtual void setBssid(const std::string& bssid);

    // Also flags kDefaultRoute, and appends `gateway` unless it is null.
    void addDefaultRoute(std::uint64_t familyFlag, const auf::IntrusivePtr<Address>& gateway);

private:
    InterfaceImpl(const InterfaceImpl&) = default;
    InterfaceImpl& operator=(const InterfaceImpl&) = delete;

    std::string name_;
    std::vector<auf::IntrusivePtr<InterfaceAddress>> addresses_;
    std::vector<auf::IntrusivePtr<InterfaceAddress>> platPrefixes_;
    std::vector<auf::IntrusivePtr<Address>> gateways_;
    std::uint64_t flags_ = 0;
    std::string hwAddress_;
    std::uint32_t type_;
    std::string ssid_;
    std::string bssid_;
};

}  // namespace internal

// An address of an interface with the length of its on-link prefix, in bits. IPv4 addresses of a dual-stack
// system come in the mapped form, their prefix length counting the 96 bits in front. Never changes; any
// thread may read it.
class VANTREL_API InterfaceAddress : public auf::Object {
public:
    InterfaceAddress(auf::IntrusivePtr<Address> address, unsigned prefixLength);
    ~InterfaceAddress() override;

    const auf::IntrusivePtr<Address>& address() const { return record_.address; }
    unsigned prefixLength() const { return record_.prefixLength; }
    bool checkInvariant() const { return true; }

private:
    struct Record {
        auf::IntrusivePtr<Address> address;
        unsigned prefixLength;
    };
    Record record_;
};

// One network interface as the system reported it when it was listed. Made by the library; never changes
// once handed out. Any thread may read it. The arrays cross the library's boundary and become standard
// strings and vectors in the caller's code; texts carry their terminator, and an empty text is a null array.
class VANTREL_API Interface : public auf::Object {
public:
    explicit Interface(auf::SharedPtr<internal::InterfaceImpl> impl);
    ~Interface() override;

    auf::SharedArray<char> nameAsArray() const;
    auf::SharedArray<auf::IntrusivePtr<InterfaceAddress>> addressesAsArray() const;
    auf::SharedArray<auf::IntrusivePtr<InterfaceAddress>> platPrefixesAsArray() const;
    auf::SharedArray<auf::IntrusivePtr<Address>> gatewaysAsArray() const;
    // The bits of interface_flags.
    std::uint64_t flags() const;
    auf::SharedArray<char> hwAddressAsArray() const;
    unsigned type() const;

    // The first gateway of each family, or null.
    auf::IntrusivePtr<Address> defaultGatewayV4() const;
    auf::IntrusivePtr<Address> defaultGatewayV6() const;
    bool checkInvariant() const { return true; }

    std::string name() const { return toString(nameAsArray()); }
    std::vector<auf::IntrusivePtr<InterfaceAddress>> addresses() const {
        return toVector(addressesAsArray());
    }
    std::vector<auf::IntrusivePtr<InterfaceAddress>> platPrefixes() const {
        return toVector(platPrefixesAsArray());
    }
    std::vector<auf::IntrusivePtr<Address>> gateways() const { return toVector(gatewaysAsArray()); }
    std::string hwAddress() const { return toString(hwAddressAsArray()); }
    // Empty unless the interface is connected to a wireless network.
    std::string ssid() const { return toString(ssidAsArray()); }
    std::string bssid() const { return toString(bssidAsArray()); }

    // For the library, which builds changed copies from it.
    const auf::SharedPtr<internal::InterfaceImpl>& impl() const { return impl_; }

protected:
    void dtorCore() {}

private:
    auf::SharedArray<char> ssidAsArray() const;
    auf::SharedArray<char> bssidAsArray() const;

    // The size counts the terminator; a text may hold zero bytes of its own (an SSID may).
    static std::string toString(const auf::SharedArray<char>& text) {
        return text && text.size() > 0 ? std::string(text.get(), text.size() - 1) : std::string();
    }
    template <typename T>
    static std::vector<T> toVector(const auf::SharedArray<T>& array) {
        return std::vector<T>(array.begin(), array.end());
    }

    auf::SharedPtr<internal::InterfaceImpl> impl_;
};

// A mobile data interface. This platform never makes one.
class VANTREL_API MobileInterface : public auf::Object {
public:
    struct Record {
        qel::MobileInterfaceState state;
        qel::MobileInterfaceType type;
        qel::MobileInterfaceSubType subType;
        bool active;
    };

    explicit MobileInterface(const Record& record) : record_(record) {}

    qel::MobileInterfaceState state() const { return record_.state; }
    qel::MobileInterfaceType type() const { return record_.type; }
    qel::MobileInterfaceSubType subType() const { return record_.subType; }
    bool active() const { return record_.active; }

private:
    Record record_;
};

// What the caller of a listing or a watch hears, always on the transport it gave. Every operation has a
// default, so a caller overrides only what it needs. The library calls only `interfacesCore`, `error`,
// `networkConnectivityChanged` and `internetConnectivityCore`; the forms ending in `Core` turn the arrays
// into vectors here, in the caller's code. The order of the operations is part of the interface.
class VANTREL_API INetworkInfoDelegate : public virtual auf::IReferenceCountable {
public:
    // A listing's result: every interface that has an address.
    virtual void interfaces(const std::vector<auf::IntrusivePtr<Interface>>& /*interfaces*/,
                            auf::AsyncTag* /*tag*/) {}
    virtual void interfacesCore(const auf::SharedArray<auf::IntrusivePtr<Interface>>& list,
                                auf::AsyncTag* tag) {
        interfaces(std::vector<auf::IntrusivePtr<Interface>>(list.begin(), list.end()), tag);
    }
    // The listing or the watch failed. It was the operation's last call.
    virtual void error(auf::AsyncTag* /*tag*/) {}
    // The watch saw addresses or routes change. A burst of changes makes one call.
    virtual void networkConnectivityChanged(auf::AsyncTag* /*tag*/) {}
    // The interfaces that carry the IPv4 and the IPv6 internet route (either may be null), and all of them.
    virtual void internetConnectivity(const auf::IntrusivePtr<Interface>& /*ipv4*/,
                                      const auf::IntrusivePtr<Interface>& /*ipv6*/,
                                      const std::vector<auf::IntrusivePtr<Interface>>& /*interfaces*/,
                                      auf::AsyncTag* /*tag*/) {}
    virtual void internetConnectivityCore(const auf::IntrusivePtr<Interface>& ipv4,
                                          const auf::IntrusivePtr<Interface>& ipv6,
                                          const auf::SharedArray<auf::IntrusivePtr<Interface>>& list,
                                          auf::AsyncTag* tag) {
        internetConnectivity(ipv4, ipv6, std::vector<auf::IntrusivePtr<Interface>>(list.begin(), list.end()),
                             tag);
    }

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
};

// What the caller of a mobile listing or watch hears. This platform calls `error` only, when networking could
// not start.
class VANTREL_API IMobileConnectivityDelegate : public virtual auf::IReferenceCountable {
public:
    virtual void error(auf::AsyncTag* /*tag*/) {}

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
};

// Lists the machine's interfaces. The delegate gets `interfacesCore` with the list, or `error` when the
// system could not be asked or networking could not start (while the library starts or stops), on
// `transport`. Returns the operation, already started. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listNetworkInterfacesAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag);

// Watches the system's unicast addresses and routes. The delegate gets `networkConnectivityChanged` after
// each burst of changes, and `error` once when the watch cannot be armed (then the watch has ended), on
// `transport`. Returns the operation, already started; it runs until it is cancelled. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listenNetworkConnectivityAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag);

// This platform has no mobile interfaces: both return null and call nothing, unless networking could not
// start; then they return a cancelled operation whose delegate gets `error` on `transport`.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listMobileInterfacesAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate, auf::AsyncTag* tag);
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listenMobileConnectivityAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate, auf::AsyncTag* tag);

// Set before a watch starts to have it use the older address and route notifications, waited on by the
// window-message reactor, also where the system offers the newer ones. False by default.
extern VANTREL_API bool g_configUseXpMonitor;

}  // namespace vtnet
