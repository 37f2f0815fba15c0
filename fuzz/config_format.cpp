// The configuration store's file, read in pieces of any size.
#include "platform/files/config_format.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.hpp"

namespace q = qel::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t piece = input.takeByte() + 1u;
    const std::string_view text = input.rest();

    q::ConfigEntries entries;
    q::ConfigParser parser(entries);
    for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(text.substr(at, piece));
    parser.finish();
    FUZZ_CHECK(entries == q::parseConfig(text));

    for (const auto& [key, value] : entries) {
        FUZZ_CHECK(!key.empty() && key.size() + value.size() <= text.size());
        unsigned number = 0;
        std::int64_t wide = 0;
        bool flag = false;
        (void)q::parseConfigNumber(value, number);
        (void)q::parseConfigNumber(value, wide);
        (void)q::parseConfigBool(value, flag);
    }
    // What was read is written back and read again as it was, entries that cannot be stored left out.
    q::ConfigEntries storable;
    for (const auto& [key, value] : entries) {
        if (q::isStorableKey(key) && q::isStorableValue(value)) storable.emplace(key, value);
    }
    FUZZ_CHECK(q::parseConfig(q::writeConfig(storable)) == storable);
    return 0;
}
