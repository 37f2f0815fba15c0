// Applying option sets to new sockets, which only the library's operations do.
#include <winsock2.h>

#include "net/socket/socket_options_impl.hpp"
#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using vtnet::internal::OptionKey;

class OwnedSocket {
public:
    explicit OwnedSocket(qel::SocketType type)
        : socket_(qel::socketCreate(qel::kSocketFamilyIPv4, type, true)) {}
    ~OwnedSocket() { qel::socketClose(socket_); }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;

    const SOCKET* get() const { return &socket_; }

    int option(qel::SockoptKey key) const {
        qel::SockoptValue value{};
        EXPECT_TRUE(qel::socketOption(socket_, key, value)) << key;
        return value.number;
    }

private:
    SOCKET socket_;
};

class ApplyOptions : public test::RuntimeTest {};

TEST_F(ApplyOptions, NeedsASocketAndNothingElse) {
    vtnet::StreamSocketOptions options;
    EXPECT_TRUE(options.impl()->applyToStreamSocket(OwnedSocket(qel::kSocketStream).get()));
    options.setNoDelayEnabled(true);
    EXPECT_FALSE(options.impl()->applyToStreamSocket(nullptr));
    EXPECT_FALSE(options.impl()->applyToDatagramSocket(nullptr));
    EXPECT_TRUE(options.noDelayEnabled());
}

TEST_F(ApplyOptions, SetsSocketOptionsAndLeavesTheLibrarysOwn) {
    vtnet::StreamSocketOptions stream;
    stream.setQualityOfServiceDSCP(46);
    stream.setTlsCertificateVerification(false);
    stream.setTlsVersion(vtnet::TlsVersion::kTls12Only);
    stream.setKeepAliveEnabled(true);
    stream.setNoDelayEnabled(true);
    stream.setRecvBufSize(96 * 1024);
    const OwnedSocket tcp(qel::kSocketStream);
    EXPECT_TRUE(stream.impl()->applyToStreamSocket(tcp.get()));
    EXPECT_EQ(tcp.option(qel::kSockoptKeepAlive), 1);
    EXPECT_EQ(tcp.option(qel::kSockoptNoDelay), 1);
    EXPECT_GE(tcp.option(qel::kSockoptReceiveBuffer), 96 * 1024);

    vtnet::DatagramSocketOptions datagram;
    datagram.setQualityOfServiceDSCP(46);
    datagram.setTlsCertificateVerification(false);
    datagram.setConnectivityInterfaceType(static_cast<qel::MobileInterfaceType>(1));
    datagram.setBroadcastEnabled(true);
    const OwnedSocket udp(qel::kSocketDatagram);
    EXPECT_TRUE(datagram.impl()->applyToDatagramSocket(udp.get()));
    EXPECT_EQ(udp.option(qel::kSockoptBroadcast), 1);

    for (const vtnet::SocketOptions* options :
         {static_cast<vtnet::SocketOptions*>(&stream), static_cast<vtnet::SocketOptions*>(&datagram)}) {
        EXPECT_EQ(options->qualityOfServiceDSCP(), 46U);
        EXPECT_FALSE(options->tlsCertificateVerification());
    }
    EXPECT_EQ(stream.tlsVersion(), vtnet::TlsVersion::kTls12Only);
    EXPECT_EQ(datagram.connectivityInterfaceType(), static_cast<qel::MobileInterfaceType>(1));
}

// A rejected option takes the value the system reports, or goes when the system reports none; the options
// after it are still applied.
TEST_F(ApplyOptions, RejectedOptionsAreReplacedOrRemoved) {
    vtnet::StreamSocketOptions options;
    options.setHopLimit(300);         // beyond what a TTL can be
    options.setNoDelayEnabled(true);  // a TCP option, on a UDP socket
    options.setSendBufSize(64 * 1024);
    const OwnedSocket udp(qel::kSocketDatagram);

    EXPECT_FALSE(options.impl()->applyToDatagramSocket(udp.get()));
    EXPECT_EQ(options.hopLimit(), static_cast<unsigned>(udp.option(qel::kSockoptHopLimit)));
    EXPECT_NE(options.hopLimit(), 300U);
    EXPECT_EQ(options.impl()->find(OptionKey::kNoDelay), nullptr);
    EXPECT_GE(udp.option(qel::kSockoptSendBuffer), 64 * 1024);
    EXPECT_EQ(options.sendBufSize(), 64U * 1024);

    // Once cleaned, the set applies without complaint.
    EXPECT_TRUE(options.impl()->applyToDatagramSocket(udp.get()));
}

TEST_F(ApplyOptions, LingerTakesItsSeconds) {
    vtnet::StreamSocketOptions options;
    options.setLingerEnabledSeconds(true, 7);
    const OwnedSocket tcp(qel::kSocketStream);
    EXPECT_TRUE(options.impl()->applyToStreamSocket(tcp.get()));
    qel::SockoptValue value{};
    ASSERT_TRUE(qel::socketOption(*tcp.get(), qel::kSockoptLinger, value));
    EXPECT_TRUE(value.linger.enabled);
    EXPECT_EQ(value.linger.seconds, 7);
}

}  // namespace
