// The options that a caller gives a socket operation: what to set on each new socket, and what steers the
// library around it (quality of service, TLS, the interface to use, the proxy of a host connect).
//
// An option set is shared, not copied: the operation and the socket it makes keep a reference to the
// caller's object, and the library writes into it. A DSCP that the system would not grant becomes 0, a forced
// local port switches the reuse options on, and an option that the system rejects is replaced by the value
// the system reports, or removed. Set the options before the call; after it, the library's thread may write
// them, so read them only from the delegate's callbacks.
//
//     auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
//     options->setNoDelayEnabled(true);
//     options->setQualityOfServiceDSCP(46);
//     vtnet::connectTCPAsyncEx(local, remote, transport, delegate, tag, options, 0);
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/api.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/proxy_info.hpp"

namespace qel {

// The kind of network interface that a connection is to go out on. 0 is none in particular.
enum class MobileInterfaceType : int { kAny = 0 };

}  // namespace qel

namespace vtnet {

class PortSpecification;

namespace internal {
class SocketOptionsImpl;
class SocketConnectOptionsImpl;
}  // namespace internal

// The protocol versions that a TLS upgrade offers.
enum class TlsVersion : int {
    kTls10To12 = 0,  // as does every value other than the two below
    kTls11Only = 1,
    kTls12Only = 2,
};

// Whether a socket may keep the application alive in the background. Never available on this platform.
enum class WinRtCCTStatus : int { kUnavailable = 255 };

// The options common to TCP and UDP sockets. Each getter gives its default while the option is unset. Not for
// two threads at once.
class VANTREL_API SocketOptions : public auf::Object {
public:
    SocketOptions();
    ~SocketOptions() override;

    // Takes the other's options and shares its proxy.
    SocketOptions& operator=(const SocketOptions& other);

    // The proxy that an HTTP connection goes through, or null for none.
    auf::IntrusivePtr<ProxyInfo> proxyInfo() const;

    // IPv4 time to live, or IPv6 unicast hops. 64.
    void setHopLimit(unsigned hopLimit);
    unsigned hopLimit() const;

    // Not a socket option: a non-zero DSCP asks for a quality-of-service flow when a TCP socket connects or
    // is accepted, and when a UDP socket connects. The library then stores the DSCP granted, or 0. 0.
    void setQualityOfServiceDSCP(unsigned dscp);
    unsigned qualityOfServiceDSCP() const;

    // False. On this platform both select the same system option.
    void setReuseAddrEnabled(bool enabled);
    bool reuseAddrEnabled() const;
    void setReusePortEnabled(bool enabled);
    bool reusePortEnabled() const;

    // Not a socket option: whether a TLS upgrade checks the peer's certificate. True.
    void setTlsCertificateVerification(bool enabled);
    bool tlsCertificateVerification() const;

    // Not a socket option: a type other than kAny makes a TCP connect go out on an interface of that type.
    void setConnectivityInterfaceType(qel::MobileInterfaceType type);
    qel::MobileInterfaceType connectivityInterfaceType() const;

    // Nothing on this platform: false, and no effect.
    bool iosVoipPropertyEnabled() const;
    void setIosVoipPropertyEnabled(bool enabled);

    internal::SocketOptionsImpl* impl() const { return impl_; }

protected:
    void dtorCore();

private:
    internal::SocketOptionsImpl* impl_;
};

// The options of a TCP connect or listen, and of the stream sockets they make.
class VANTREL_API StreamSocketOptions : public SocketOptions {
public:
    StreamSocketOptions() = default;
    ~StreamSocketOptions() override;
    using SocketOptions::operator=;

    // False.
    void setKeepAliveEnabled(bool enabled);
    bool keepAliveEnabled() const;

    // Unset: false, and `seconds` is left alone. Otherwise writes the seconds and gives whether it is on.
    void setLingerEnabledSeconds(bool enabled, unsigned seconds);
    bool lingerEnabledSeconds(unsigned& seconds) const;

    // TCP no-delay. False.
    void setNoDelayEnabled(bool enabled);
    bool noDelayEnabled() const;

    // The system's buffer sizes in bytes; 0 while unset, which leaves the system's default.
    void setRecvBufSize(unsigned bytes);
    unsigned recvBufSize() const;
    void setSendBufSize(unsigned bytes);
    unsigned sendBufSize() const;

    // Not a socket option: the versions that a TLS upgrade offers. kTls10To12.
    void setTlsVersion(TlsVersion version);
    TlsVersion tlsVersion() const;

    // Nothing on this platform: no status (kUnavailable), no brokered socket, and no effect.
    bool hasWinRtCCT(WinRtCCTStatus& status) const;
    const char* winrtBrokeredSocketID() const;
    bool isWinrtBrokeredSocket() const;
    bool isRetrievedWinrtBrokeredSocket() const;
    void setWinRtCCT(bool enabled);
    void enableWinrtBrokeredSocket();

protected:
    void dtorCore() {}
};

// The options of a UDP bind and of the datagram socket it makes.
class VANTREL_API DatagramSocketOptions : public SocketOptions {
public:
    DatagramSocketOptions() = default;
    ~DatagramSocketOptions() override;
    using SocketOptions::operator=;

    // False.
    void setBroadcastEnabled(bool enabled);
    bool broadcastEnabled() const;

protected:
    void dtorCore() {}
};

// What a host connect needs besides socket options. The texts given are copied, and must not be null.
class VANTREL_API SocketConnectOptions : public auf::Object {
public:
    SocketConnectOptions();
    SocketConnectOptions(const SocketConnectOptions& other);
    ~SocketConnectOptions() override;
    SocketConnectOptions& operator=(const SocketConnectOptions& other);

    // The interfaces whose addresses the connect may bind; empty for any. The array is shared.
    void setAllowedInterfaces(const auf::SharedArray<auf::IntrusivePtr<Interface>>& interfaces);
    auf::SharedArray<auf::IntrusivePtr<Interface>> allowedInterfacesAsArray() const;

    // The local port or port range, or null for any. Shared.
    void setPortSpecification(const auf::SharedPtr<PortSpecification>& ports);
    auf::SharedPtr<PortSpecification> portSpecification() const;

    // kHttp keeps the host and port; kNone and kSystemDefault clear them. The default is kSystemDefault.
    void setProxy(ProxyType type, const char* host, int port);
    ProxyType proxyType() const;
    const char* proxyAddress() const;  // never null
    int proxyPort() const;

    // The user name and password are null while empty.
    void setProxyCredentials(const char* user, const char* password);
    const char* proxyUsername() const;
    const char* proxyPassword() const;

    internal::SocketConnectOptionsImpl* impl() const { return impl_; }

protected:
    void dtorCore();

private:
    internal::SocketConnectOptionsImpl* impl_;
};

// The connect options of a TCP connect to a named host.
class VANTREL_API StreamSocketConnectOptions : public SocketConnectOptions {
public:
    StreamSocketConnectOptions() = default;
    ~StreamSocketConnectOptions() override;
    using SocketConnectOptions::operator=;

protected:
    void dtorCore() {}
};

}  // namespace vtnet
