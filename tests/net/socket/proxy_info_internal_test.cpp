// The proxy that an option set carries, taken from connect options, and shared by copies of the set.
#include <gtest/gtest.h>

#include "net/socket/socket_options_impl.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/proxy_info.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using vtnet::ProxyType;

class SocketOptionsProxy : public test::RuntimeTest {};

TEST_F(SocketOptionsProxy, TakesAnHttpProxyWithItsCredentials) {
    const auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    EXPECT_FALSE(options->proxyInfo());

    const auto connect = auf::makeIntrusive<vtnet::SocketConnectOptions>();
    connect->setProxy(ProxyType::kHttp, "proxy.test", 3128);
    connect->setProxyCredentials("alice", "");
    options->impl()->setProxyInfo(*connect);
    const auto proxy = options->proxyInfo();
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getHostname(), "proxy.test");
    EXPECT_EQ(proxy->getPort(), 3128U);
    EXPECT_STREQ(proxy->getUsername(), "alice");
    EXPECT_EQ(proxy->getPassword(), nullptr);
    EXPECT_EQ(proxy->getType(), ProxyType::kHttp);

    // The proxy keeps its own copy of the texts.
    connect->setProxy(ProxyType::kHttp, "other.test", 1);
    connect->setProxyCredentials("bob", "secret");
    EXPECT_STREQ(proxy->getHostname(), "proxy.test");
    options->impl()->setProxyInfo(*connect);
    ASSERT_TRUE(options->proxyInfo());
    EXPECT_STREQ(options->proxyInfo()->getPassword(), "secret");
    EXPECT_STREQ(proxy->getUsername(), "alice");
}

TEST_F(SocketOptionsProxy, KeepsItsProxyForOtherProxyTypes) {
    const auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    const auto connect = auf::makeIntrusive<vtnet::SocketConnectOptions>();
    connect->setProxy(ProxyType::kHttp, "proxy.test", 3128);
    options->impl()->setProxyInfo(*connect);
    const auto proxy = options->proxyInfo();
    for (const ProxyType type : {ProxyType::kSystemDefault, ProxyType::kNone}) {
        connect->setProxy(type, "", 0);
        options->impl()->setProxyInfo(*connect);
        EXPECT_EQ(options->proxyInfo(), proxy);
    }
}

TEST_F(SocketOptionsProxy, IsSharedByCopiesAndAssignments) {
    const auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    const auto connect = auf::makeIntrusive<vtnet::SocketConnectOptions>();
    connect->setProxy(ProxyType::kHttp, "proxy.test", 3128);
    options->impl()->setProxyInfo(*connect);

    const auto assigned = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    *assigned = *options;
    EXPECT_EQ(assigned->proxyInfo(), options->proxyInfo());

    vtnet::internal::SocketOptionsImpl* const copy =
        vtnet::internal::SocketOptionsImpl::create(*options->impl());
    EXPECT_EQ(copy->proxyInfo(), options->proxyInfo());
    delete copy;
}

}  // namespace
