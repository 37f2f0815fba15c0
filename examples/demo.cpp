// A small host. It packs a message for a channel that carries only ASCII, unpacks it and checks it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auf/utf8.hpp"
#include "qel/base64.hpp"
#include "qel/crc.hpp"
#include "qel/version.hpp"

namespace {

std::string pack(std::wstring_view message) {
    std::string utf8(3 * message.size() + 1, '\0');
    utf8.resize(auf::encodeUtf8(utf8.data(), utf8.size(), message.data(), message.size()));

    std::string packed(qel::BASE64::encodedLength(utf8.size()), '\0');
    qel::BASE64::encode(packed.data(), utf8.data(), utf8.size());
    return packed;
}

std::wstring unpack(std::string_view packed) {
    std::string utf8(qel::BASE64::maxDecodedLength(packed.size()), '\0');
    utf8.resize(qel::BASE64::decode(utf8.data(), packed.data(), packed.size()));

    std::wstring message(utf8.size() + 1, L'\0');
    message.resize(auf::decodeUtf8(message.data(), message.size(), utf8.data(), utf8.size()));
    return message;
}

}  // namespace

int main() {
    std::printf("Vantrel %d.%d in a %zu-bit host\n", VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR,
                8 * sizeof(void*));

    constexpr std::wstring_view kMessage = L"Grüße, 世界!";
    const std::string packed = pack(kMessage);
    const std::uint32_t checksum = ~qel::crc32UpdateString(0xFFFFFFFF, packed.c_str());
    std::printf("Packed a greeting as %s, with CRC-32 %08x\n", packed.c_str(), checksum);

    const bool intact = unpack(packed) == kMessage;
    std::puts(intact ? "It came back intact" : "It came back damaged");
    return intact ? EXIT_SUCCESS : EXIT_FAILURE;
}
