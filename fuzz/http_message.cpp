// HTTP response heads as they arrive from a proxy, in pieces of any size.
#include "net/connect/http/http_message.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_input.hpp"

using vtnet::internal::ResponseHeadParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // From 1 to 256 bytes: the added 1 keeps a zero byte from stalling the loop below, which ends
    // because `end` grows on each pass.
    const std::size_t piece = input.takeByte() + 1u;
    const std::string_view bytes = input.rest();

    // Small limits, so that the fuzzer reaches them.
    ResponseHeadParser parser(64, 512);
    std::size_t position = 0;
    std::size_t end = 0;
    auto result = ResponseHeadParser::Result::kNeedMore;
    while (result == ResponseHeadParser::Result::kNeedMore && end < bytes.size()) {
        end = std::min(bytes.size(), end + piece);
        // Starts at the first unconsumed byte, not at the previous `end`, so whatever the parser
        // left is offered again with the next piece. With pieces of 10 and 6 bytes consumed, the
        // second view covers bytes 6 to 19.
        const std::string_view unparsed = bytes.substr(position, end - position);
        std::size_t consumed = 0;
        result = parser.parse(unparsed, consumed);
        FUZZ_CHECK(consumed <= unparsed.size());
        position += consumed;
    }
    // Also leaves when the input ran out while the parser still wanted more.
    if (result != ResponseHeadParser::Result::kComplete) return 0;

    FUZZ_CHECK(parser.hasStatus() && parser.statusLine().size() <= position);
    for (const auto& [name, value] : parser.headers()) FUZZ_CHECK(name.size() + value.size() <= position);
    // `position` cannot exceed the input here, which `substr` needs in order not to throw.
    position += parser.takeTrailingLineFeed(bytes.substr(position));
    FUZZ_CHECK(position <= bytes.size());
    (void)vtnet::internal::responseBodyLength("GET", parser.status(), parser.headers());
    (void)vtnet::internal::closesConnection(parser.headers());
    return 0;
}
