#include "vtnet/socket_options.hpp"

#include <gtest/gtest.h>

namespace {

using vtnet::DatagramSocketOptions;
using vtnet::ProxyType;
using vtnet::SocketConnectOptions;
using vtnet::StreamSocketOptions;

TEST(SocketOptions, FreshSetGivesTheDefaults) {
    const StreamSocketOptions stream;
    EXPECT_EQ(stream.hopLimit(), 64U);
    EXPECT_EQ(stream.qualityOfServiceDSCP(), 0U);
    EXPECT_TRUE(stream.tlsCertificateVerification());
    EXPECT_EQ(stream.tlsVersion(), vtnet::TlsVersion::kTls10To12);
    EXPECT_EQ(stream.connectivityInterfaceType(), qel::MobileInterfaceType::kAny);
    EXPECT_EQ(stream.recvBufSize(), 0U);
    EXPECT_EQ(stream.sendBufSize(), 0U);
    EXPECT_FALSE(stream.keepAliveEnabled());
    EXPECT_FALSE(stream.noDelayEnabled());
    EXPECT_FALSE(stream.reuseAddrEnabled());
    EXPECT_FALSE(stream.reusePortEnabled());
    EXPECT_FALSE(stream.iosVoipPropertyEnabled());
    EXPECT_FALSE(stream.proxyInfo());
    EXPECT_FALSE(DatagramSocketOptions().broadcastEnabled());

    vtnet::WinRtCCTStatus status{};
    EXPECT_FALSE(stream.hasWinRtCCT(status));
    EXPECT_EQ(status, vtnet::WinRtCCTStatus::kUnavailable);
    EXPECT_EQ(stream.winrtBrokeredSocketID(), nullptr);
    EXPECT_FALSE(stream.isWinrtBrokeredSocket());
}

TEST(SocketOptions, SettersOverwriteTheirEntry) {
    StreamSocketOptions options;
    options.setHopLimit(5);
    options.setHopLimit(9);
    options.setQualityOfServiceDSCP(46);
    options.setTlsCertificateVerification(false);
    options.setTlsVersion(vtnet::TlsVersion::kTls12Only);
    options.setNoDelayEnabled(true);
    options.setReusePortEnabled(true);
    options.setRecvBufSize(1 << 20);
    options.setIosVoipPropertyEnabled(true);
    EXPECT_EQ(options.hopLimit(), 9U);
    EXPECT_EQ(options.qualityOfServiceDSCP(), 46U);
    EXPECT_FALSE(options.tlsCertificateVerification());
    EXPECT_EQ(options.tlsVersion(), vtnet::TlsVersion::kTls12Only);
    EXPECT_TRUE(options.noDelayEnabled());
    EXPECT_TRUE(options.reusePortEnabled());
    EXPECT_FALSE(options.reuseAddrEnabled());
    EXPECT_EQ(options.recvBufSize(), 1U << 20);
    EXPECT_FALSE(options.iosVoipPropertyEnabled());
}

TEST(SocketOptions, LingerReportsItsSecondsOnlyWhenSet) {
    StreamSocketOptions options;
    unsigned seconds = 7;
    EXPECT_FALSE(options.lingerEnabledSeconds(seconds));
    EXPECT_EQ(seconds, 7U);

    options.setLingerEnabledSeconds(false, 30);
    EXPECT_FALSE(options.lingerEnabledSeconds(seconds));
    options.setLingerEnabledSeconds(true, 30);
    EXPECT_TRUE(options.lingerEnabledSeconds(seconds));
    EXPECT_EQ(seconds, 30U);

    // Only the linger entry has seconds: another option set over it leaves none behind.
    options.setKeepAliveEnabled(true);
    EXPECT_TRUE(options.lingerEnabledSeconds(seconds));
}

TEST(SocketOptions, AssignmentCopiesTheEntriesAndKeepsTheSetsApart) {
    DatagramSocketOptions source;
    source.setBroadcastEnabled(true);
    source.setHopLimit(3);
    DatagramSocketOptions target;
    target.setQualityOfServiceDSCP(8);

    target = source;
    const DatagramSocketOptions& same = target;
    target = same;
    EXPECT_TRUE(target.broadcastEnabled());
    EXPECT_EQ(target.hopLimit(), 3U);
    EXPECT_EQ(target.qualityOfServiceDSCP(), 0U);

    source.setHopLimit(4);
    EXPECT_EQ(target.hopLimit(), 3U);
}

TEST(SocketConnectOptions, ProxyFieldsFollowTheType) {
    SocketConnectOptions options;
    EXPECT_EQ(options.proxyType(), ProxyType::kSystemDefault);
    ASSERT_NE(options.proxyAddress(), nullptr);
    EXPECT_STREQ(options.proxyAddress(), "");
    EXPECT_EQ(options.proxyUsername(), nullptr);
    EXPECT_EQ(options.proxyPassword(), nullptr);
    EXPECT_FALSE(options.allowedInterfacesAsArray());
    EXPECT_FALSE(options.portSpecification());

    options.setProxy(ProxyType::kHttp, "proxy.example", 8080);
    EXPECT_STREQ(options.proxyAddress(), "proxy.example");
    EXPECT_EQ(options.proxyPort(), 8080);

    // An unknown type changes the type alone.
    options.setProxy(static_cast<ProxyType>(7), "other.example", 1);
    EXPECT_EQ(options.proxyType(), static_cast<ProxyType>(7));
    EXPECT_STREQ(options.proxyAddress(), "proxy.example");
    EXPECT_EQ(options.proxyPort(), 8080);

    for (const ProxyType type : {ProxyType::kNone, ProxyType::kSystemDefault}) {
        options.setProxy(ProxyType::kHttp, "proxy.example", 8080);
        options.setProxy(type, "ignored.example", 3128);
        EXPECT_EQ(options.proxyType(), type);
        EXPECT_STREQ(options.proxyAddress(), "");
        EXPECT_EQ(options.proxyPort(), 0);
    }
}

TEST(SocketConnectOptions, CopiesTakeEveryField) {
    SocketConnectOptions options;
    options.setProxy(ProxyType::kHttp, "proxy.example", 3128);
    options.setProxyCredentials("user", "secret");

    const SocketConnectOptions copy(options);
    SocketConnectOptions assigned;
    assigned = options;
    options.setProxyCredentials("", "");
    for (const SocketConnectOptions* other : {&copy, static_cast<const SocketConnectOptions*>(&assigned)}) {
        EXPECT_EQ(other->proxyType(), ProxyType::kHttp);
        EXPECT_STREQ(other->proxyAddress(), "proxy.example");
        EXPECT_EQ(other->proxyPort(), 3128);
        EXPECT_STREQ(other->proxyUsername(), "user");
        EXPECT_STREQ(other->proxyPassword(), "secret");
    }
    EXPECT_EQ(options.proxyUsername(), nullptr);
    EXPECT_EQ(options.proxyPassword(), nullptr);
}

}  // namespace
