// The proxy's NTLM challenge, as the "Proxy-Authenticate" value that carries it in Base64.
#include "net/connect/http/ntlm_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qel/base64.hpp"

namespace ntlm = vtnet::internal::ntlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view encoded(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> message(qel::BASE64::maxDecodedLength(encoded.size()));
    const std::size_t decoded = qel::BASE64::decode(message.data(), encoded.data(), encoded.size());
    FUZZ_CHECK(decoded <= message.size());
    message.resize(decoded);

    const std::optional<ntlm::ChallengeMessage> challenge = ntlm::parseChallengeMessage(message);
    if (!challenge) return 0;
    FUZZ_CHECK(message.size() >= ntlm::kChallengeMinimumLength);

    // The answer takes the server's flags; the names come from the challenge text, as a user's might.
    const std::optional<ntlm::Bytes> answer =
        ntlm::authenticateMessage(challenge->flags, ntlm::splitUserName(encoded), ntlm::Responses{});
    FUZZ_CHECK(answer && answer->size() >= ntlm::kAuthenticateHeaderLength + 2 * ntlm::kResponseLength);
    return 0;
}
