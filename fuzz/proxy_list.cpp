// The system's proxy list, as the per-user setting and the older WinHTTP answer hold it.
#include "platform/system/proxy_list.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.hpp"

namespace q = qel::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    const std::string_view entry = q::httpProxyEntry(list);
    FUZZ_CHECK(entry.empty() ||
               (entry.data() >= list.data() && entry.data() + entry.size() <= list.data() + size));

    const std::optional<q::ProxyAddress> address = q::parseProxyAddress(entry);
    if (!address) return 0;
    FUZZ_CHECK(!address->host.empty() && address->host.size() <= entry.size());
    FUZZ_CHECK(address->port >= 1 && address->port <= 65535);
    // What a host:port reads as, it also reads as when written out again.
    const std::optional<q::ProxyAddress> again =
        q::parseProxyAddress(address->host + ":" + std::to_string(address->port));
    FUZZ_CHECK(again && *again == *address);
    return 0;
}
