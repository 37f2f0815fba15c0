// The system's proxy lists, as the per-user settings and the older WinHTTP answer hold them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system/proxy_list.hpp"

namespace {

using qel::internal::httpProxyEntry;
using qel::internal::parseProxyAddress;
using qel::internal::ProxyAddress;

// No value in proxy means that the list yields no usable proxy, either because no entry serves
// HTTP or because the entry chosen has a bad address.
struct ListCase {
    const char* list;
    std::optional<ProxyAddress> proxy;
};

std::optional<ProxyAddress> parseList(const char* list) {
    const std::string_view entry = httpProxyEntry(list);
    // An empty entry means that nothing in the list applies, so there is no address to parse.
    if (entry.empty()) return std::nullopt;
    return parseProxyAddress(entry);
}

TEST(ProxyList, NamesTheProxyForHttp) {
    // An entry for http wins over one for https in either order, and the first of two equal ones
    // wins, whatever their case. Entries for https or without a scheme serve otherwise, while ftp
    // and socks don't. An empty "http=" is passed over, and a missing port becomes 8080. Ports
    // must lie within 1 to 65535: 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32
    // bits.
    const ListCase cases[] = {
        {"host:3128", ProxyAddress{"host", 3128}},
        {"proxy", ProxyAddress{"proxy", 8080}},
        {"http://a:8000", ProxyAddress{"a", 8000}},
        {"http=a:1;https=b:2", ProxyAddress{"a", 1}},
        {"https=b:2;http=a:1", ProxyAddress{"a", 1}},
        {"https=b:2", ProxyAddress{"b", 2}},
        {"https://b:2", ProxyAddress{"b", 2}},
        {"HTTP=c:3;http=a:1", ProxyAddress{"c", 3}},
        {"http=a:1 https=b:2", ProxyAddress{"a", 1}},
        {"ftp=f:21;plain:81", ProxyAddress{"plain", 81}},
        {";  ;first:1;second:2", ProxyAddress{"first", 1}},
        {"http=;plain:81", ProxyAddress{"plain", 81}},
        {"[::1]:3128", ProxyAddress{"[::1]", 3128}},
        {"host:65535", ProxyAddress{"host", 65535}},
        {"host:80/", ProxyAddress{"host", 80}},
        {"socks=c:3", std::nullopt},
        {"ftp=f:21;socks=c:3", std::nullopt},
        {"", std::nullopt},
        {";", std::nullopt},
        {"proxy:0", std::nullopt},
        {":80", std::nullopt},
        {"host:", std::nullopt},
        {"host:port", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:4294967297", std::nullopt},
        {"host:99999999999999999999", std::nullopt},
        {"http=", std::nullopt},
    };
    for (const ListCase& c : cases) EXPECT_EQ(parseList(c.list), c.proxy) << '"' << c.list << '"';
}

}  // namespace
