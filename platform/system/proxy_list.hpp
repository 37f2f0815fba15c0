// The system's text form of a proxy list, as the per-user "ProxyServer" value and the older WinHTTP answer
// hold it: "host:port", or entries by scheme such as "http=a:1;https=b:2", separated by ";" or blanks.
// Bytes in, values out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/api.hpp"

namespace qel::internal {

// The port of a proxy named without one.
inline constexpr unsigned kDefaultProxyPort = 8080;

struct ProxyAddress {
    std::string host;
    unsigned port = 0;

    bool operator==(const ProxyAddress&) const = default;
};

// The entry that serves HTTP and HTTPS: the one given for "HTTP=" or "http=", else "http://", else
// "HTTPS=", "https=" or "https://", else the first entry given without a scheme. Empty when there is none.
std::string_view httpProxyEntry(std::string_view list);

// "host:port" with a port from 1 to 65535, or "host" for the default port. Null when it is neither.
std::optional<ProxyAddress> parseProxyAddress(std::string_view entry);

}  // namespace qel::internal
