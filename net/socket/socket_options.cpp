#include "vtnet/socket_options.hpp"

#include <algorithm>
#include <iterator>

#include "net/socket/proxy_record.hpp"
#include "net/socket/socket_options_impl.hpp"
#include "qel/socket.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/proxy_info.hpp"

namespace vtnet {
namespace internal {
namespace {

constexpr OptionKey kLibraryKeys[] = {OptionKey::kQualityOfServiceDSCP,
                                      OptionKey::kTlsCertificateVerification, OptionKey::kTlsVersion,
                                      OptionKey::kConnectivityInterfaceType};

bool isSocketOption(OptionKey key) { return std::ranges::find(kLibraryKeys, key) == std::end(kLibraryKeys); }

qel::SockoptValue toPlatform(OptionKey key, const OptionValue& entry) {
    qel::SockoptValue value{};
    if (key == OptionKey::kLinger) {
        value.linger = {(entry.value & 0xFF) != 0, static_cast<int>(entry.seconds)};
    } else {
        value.number = static_cast<int>(entry.value);
    }
    return value;
}

OptionValue fromPlatform(OptionKey key, const qel::SockoptValue& value) {
    if (key == OptionKey::kLinger) {
        return {value.linger.enabled ? 1U : 0U, static_cast<unsigned>(value.linger.seconds)};
    }
    return {static_cast<unsigned>(value.number), 0};
}

}  // namespace

SocketOptionsImpl* SocketOptionsImpl::create() { return new SocketOptionsImpl(); }

SocketOptionsImpl* SocketOptionsImpl::create(const SocketOptionsImpl& other) {
    return new SocketOptionsImpl(other);
}

void SocketOptionsImpl::assign(const SocketOptionsImpl& other) {
    options_ = other.options_;
    proxyInfo_ = other.proxyInfo_;
}

void SocketOptionsImpl::setProxyInfo(const SocketConnectOptions& connectOptions) {
    const SocketConnectOptionsImpl& connect = *connectOptions.impl();
    if (connect.proxyType != ProxyType::kHttp) return;
    proxyInfo_ = makeProxyInfo({connect.proxyAddress, static_cast<unsigned>(connect.proxyPort),
                                connect.proxyUsername, connect.proxyPassword});
}

const OptionValue* SocketOptionsImpl::find(OptionKey key) const {
    const auto entry = options_.find(key);
    return entry == options_.end() ? nullptr : &entry->second;
}

unsigned SocketOptionsImpl::number(OptionKey key, unsigned absent) const {
    const OptionValue* const entry = find(key);
    return entry ? entry->value : absent;
}

bool SocketOptionsImpl::flag(OptionKey key, bool absent) const {
    const OptionValue* const entry = find(key);
    return entry ? (entry->value & 0xFF) != 0 : absent;
}

bool SocketOptionsImpl::apply(const SOCKET* socket) {
    if (!socket) return false;
    bool allApplied = true;
    for (auto entry = options_.begin(); entry != options_.end();) {
        const auto current = entry++;
        const OptionKey key = current->first;
        if (!isSocketOption(key)) continue;
        const auto platformKey = static_cast<qel::SockoptKey>(key);
        if (qel::socketSetOption(*socket, platformKey, toPlatform(key, current->second))) continue;
        allApplied = false;
        qel::SockoptValue granted{};
        if (qel::socketOption(*socket, platformKey, granted)) {
            current->second = fromPlatform(key, granted);
        } else {
            options_.erase(current);
        }
    }
    return allApplied;
}

SocketConnectOptionsImpl* SocketConnectOptionsImpl::create() { return new SocketConnectOptionsImpl(); }

SocketConnectOptionsImpl* SocketConnectOptionsImpl::create(const SocketConnectOptionsImpl& other) {
    return new SocketConnectOptionsImpl(other);
}

void SocketConnectOptionsImpl::destroy(SocketConnectOptionsImpl* impl) { delete impl; }

}  // namespace internal

using internal::OptionKey;

SocketOptions::SocketOptions() : impl_(internal::SocketOptionsImpl::create()) {}

SocketOptions::~SocketOptions() { dtorCore(); }

void SocketOptions::dtorCore() {
    delete impl_;
    impl_ = nullptr;
}

SocketOptions& SocketOptions::operator=(const SocketOptions& other) {
    if (&other != this) impl_->assign(*other.impl_);
    return *this;
}

auf::IntrusivePtr<ProxyInfo> SocketOptions::proxyInfo() const { return impl_->proxyInfo(); }

void SocketOptions::setHopLimit(unsigned hopLimit) { impl_->set(OptionKey::kHopLimit, hopLimit); }
unsigned SocketOptions::hopLimit() const { return impl_->number(OptionKey::kHopLimit, 64); }

void SocketOptions::setQualityOfServiceDSCP(unsigned dscp) {
    impl_->set(OptionKey::kQualityOfServiceDSCP, dscp);
}
unsigned SocketOptions::qualityOfServiceDSCP() const {
    return impl_->number(OptionKey::kQualityOfServiceDSCP, 0);
}

void SocketOptions::setReuseAddrEnabled(bool enabled) { impl_->set(OptionKey::kReuseAddr, enabled); }
bool SocketOptions::reuseAddrEnabled() const { return impl_->flag(OptionKey::kReuseAddr, false); }

void SocketOptions::setReusePortEnabled(bool enabled) { impl_->set(OptionKey::kReusePort, enabled); }
bool SocketOptions::reusePortEnabled() const { return impl_->flag(OptionKey::kReusePort, false); }

void SocketOptions::setTlsCertificateVerification(bool enabled) {
    impl_->set(OptionKey::kTlsCertificateVerification, enabled);
}
bool SocketOptions::tlsCertificateVerification() const {
    return impl_->flag(OptionKey::kTlsCertificateVerification, true);
}

void SocketOptions::setConnectivityInterfaceType(qel::MobileInterfaceType type) {
    impl_->set(OptionKey::kConnectivityInterfaceType, static_cast<unsigned>(type));
}
qel::MobileInterfaceType SocketOptions::connectivityInterfaceType() const {
    return static_cast<qel::MobileInterfaceType>(impl_->number(OptionKey::kConnectivityInterfaceType, 0));
}

bool SocketOptions::iosVoipPropertyEnabled() const { return false; }
void SocketOptions::setIosVoipPropertyEnabled(bool /*enabled*/) {}

StreamSocketOptions::~StreamSocketOptions() { dtorCore(); }

void StreamSocketOptions::setKeepAliveEnabled(bool enabled) { impl()->set(OptionKey::kKeepAlive, enabled); }
bool StreamSocketOptions::keepAliveEnabled() const { return impl()->flag(OptionKey::kKeepAlive, false); }

void StreamSocketOptions::setLingerEnabledSeconds(bool enabled, unsigned seconds) {
    impl()->set(OptionKey::kLinger, enabled, seconds);
}
bool StreamSocketOptions::lingerEnabledSeconds(unsigned& seconds) const {
    const internal::OptionValue* const entry = impl()->find(OptionKey::kLinger);
    if (!entry) return false;
    seconds = entry->seconds;
    return (entry->value & 0xFF) != 0;
}

void StreamSocketOptions::setNoDelayEnabled(bool enabled) { impl()->set(OptionKey::kNoDelay, enabled); }
bool StreamSocketOptions::noDelayEnabled() const { return impl()->flag(OptionKey::kNoDelay, false); }

void StreamSocketOptions::setRecvBufSize(unsigned bytes) { impl()->set(OptionKey::kRecvBufSize, bytes); }
unsigned StreamSocketOptions::recvBufSize() const { return impl()->number(OptionKey::kRecvBufSize, 0); }

void StreamSocketOptions::setSendBufSize(unsigned bytes) { impl()->set(OptionKey::kSendBufSize, bytes); }
unsigned StreamSocketOptions::sendBufSize() const { return impl()->number(OptionKey::kSendBufSize, 0); }

void StreamSocketOptions::setTlsVersion(TlsVersion version) {
    impl()->set(OptionKey::kTlsVersion, static_cast<unsigned>(version));
}
TlsVersion StreamSocketOptions::tlsVersion() const {
    return static_cast<TlsVersion>(impl()->number(OptionKey::kTlsVersion, 0));
}

bool StreamSocketOptions::hasWinRtCCT(WinRtCCTStatus& status) const {
    status = WinRtCCTStatus::kUnavailable;
    return false;
}
const char* StreamSocketOptions::winrtBrokeredSocketID() const { return nullptr; }
bool StreamSocketOptions::isWinrtBrokeredSocket() const { return false; }
bool StreamSocketOptions::isRetrievedWinrtBrokeredSocket() const { return false; }
void StreamSocketOptions::setWinRtCCT(bool /*enabled*/) {}
void StreamSocketOptions::enableWinrtBrokeredSocket() {}

DatagramSocketOptions::~DatagramSocketOptions() { dtorCore(); }

void DatagramSocketOptions::setBroadcastEnabled(bool enabled) { impl()->set(OptionKey::kBroadcast, enabled); }
bool DatagramSocketOptions::broadcastEnabled() const { return impl()->flag(OptionKey::kBroadcast, false); }

SocketConnectOptions::SocketConnectOptions() : impl_(internal::SocketConnectOptionsImpl::create()) {}

SocketConnectOptions::SocketConnectOptions(const SocketConnectOptions& other)
    : auf::Object(), impl_(internal::SocketConnectOptionsImpl::create(*other.impl_)) {}

SocketConnectOptions::~SocketConnectOptions() { dtorCore(); }

void SocketConnectOptions::dtorCore() {
    internal::SocketConnectOptionsImpl::destroy(impl_);
    impl_ = nullptr;
}

SocketConnectOptions& SocketConnectOptions::operator=(const SocketConnectOptions& other) {
    if (&other != this) *impl_ = *other.impl_;
    return *this;
}

void SocketConnectOptions::setAllowedInterfaces(
    const auf::SharedArray<auf::IntrusivePtr<Interface>>& interfaces) {
    impl_->allowedInterfaces = interfaces;
}
auf::SharedArray<auf::IntrusivePtr<Interface>> SocketConnectOptions::allowedInterfacesAsArray() const {
    return impl_->allowedInterfaces;
}

void SocketConnectOptions::setPortSpecification(const auf::SharedPtr<PortSpecification>& ports) {
    impl_->portSpecification = ports;
}
auf::SharedPtr<PortSpecification> SocketConnectOptions::portSpecification() const {
    return impl_->portSpecification;
}

void SocketConnectOptions::setProxy(ProxyType type, const char* host, int port) {
    impl_->proxyType = type;
    switch (type) {
    case ProxyType::kHttp:
        impl_->proxyAddress = host;
        impl_->proxyPort = port;
        break;
    case ProxyType::kNone:
    case ProxyType::kSystemDefault:
        impl_->proxyAddress.clear();
        impl_->proxyPort = 0;
        break;
    }
}
ProxyType SocketConnectOptions::proxyType() const { return impl_->proxyType; }
const char* SocketConnectOptions::proxyAddress() const { return impl_->proxyAddress.c_str(); }
int SocketConnectOptions::proxyPort() const { return impl_->proxyPort; }

void SocketConnectOptions::setProxyCredentials(const char* user, const char* password) {
    impl_->proxyUsername = user;
    impl_->proxyPassword = password;
}

const char* SocketConnectOptions::proxyUsername() const {
    return internal::nullWhenEmpty(impl_->proxyUsername);
}
const char* SocketConnectOptions::proxyPassword() const {
    return internal::nullWhenEmpty(impl_->proxyPassword);
}

StreamSocketConnectOptions::~StreamSocketConnectOptions() { dtorCore(); }

}  // namespace vtnet
