// What an option set holds, and how it is applied to a new socket.
#pragma once

#include <winsock2.h>

#include <map>
#include <string>

#include "auf/intrusive_ptr.hpp"
#include "auf/shared_ptr.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet::internal {

// The keys, which are those of the platform's socket-option call. The ones marked "library" are no socket
// options: they steer the library itself and are never applied to a socket.
enum class OptionKey : int {
    kBroadcast = 1,
    kHopLimit = 2,
    kKeepAlive = 4,
    kLinger = 8,
    kNoDelay = 16,
    kQualityOfServiceDSCP = 32,  // library
    kRecvBufSize = 64,
    kReuseAddr = 128,
    kSendBufSize = 256,
    kReusePort = 4096,
    kTlsCertificateVerification = 8192,  // library
    kTlsVersion = 16384,                 // library
    kConnectivityInterfaceType = 32768,  // library
};

// One entry, in the two words of the platform's option value: a number, or a bool in the low byte; the
// second word is the linger option's seconds, else 0.
struct OptionValue {
    unsigned value = 0;
    unsigned seconds = 0;
};

class SocketOptionsImpl {
public:
    static SocketOptionsImpl* create();
    // A copy of the entries, sharing the other's proxy.
    static SocketOptionsImpl* create(const SocketOptionsImpl& other);

    void assign(const SocketOptionsImpl& other);

    // Inserts or overwrites.
    void set(OptionKey key, unsigned value, unsigned seconds = 0) { options_[key] = {value, seconds}; }
    // The entry, or null.
    const OptionValue* find(OptionKey key) const;
    unsigned number(OptionKey key, unsigned absent) const;
    bool flag(OptionKey key, bool absent) const;

    // Null until a proxy is given.
    const auf::IntrusivePtr<ProxyInfo>& proxyInfo() const { return proxyInfo_; }

    // Takes the HTTP proxy of the connect options, with its credentials; options of another proxy type
    // leave the proxy as it is.
    void setProxyInfo(const SocketConnectOptions& connectOptions);

    // Set every socket option of the set on a new socket, in ascending key order. An option that the system
    // rejects is replaced by the value it reports, or removed when it reports none; the result is then false,
    // and the socket is still usable. False at once for no socket. The options' owner must not touch the set
    // meanwhile.
    bool applyToStreamSocket(const SOCKET* socket) { return apply(socket); }
    bool applyToDatagramSocket(const SOCKET* socket) { return apply(socket); }

    // Removes an entry; for the apply rules and their tests.
    void erase(OptionKey key) { options_.erase(key); }

private:
    bool apply(const SOCKET* socket);

    std::map<OptionKey, OptionValue> options_;
    auf::IntrusivePtr<ProxyInfo> proxyInfo_;
};

class SocketConnectOptionsImpl {
public:
    static SocketConnectOptionsImpl* create();
    static SocketConnectOptionsImpl* create(const SocketConnectOptionsImpl& other);
    static void destroy(SocketConnectOptionsImpl* impl);

    auf::SharedArray<auf::IntrusivePtr<Interface>> allowedInterfaces;
    auf::SharedPtr<PortSpecification> portSpecification;
    ProxyType proxyType = ProxyType::kSystemDefault;
    std::string proxyAddress;
    int proxyPort = 0;
    std::string proxyUsername;
    std::string proxyPassword;
};

}  // namespace vtnet::internal
