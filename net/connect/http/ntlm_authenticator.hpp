// Answers to the NTLM challenges of an HTTP proxy or server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auf/object.hpp"
#include "net/connect/http/http_authenticator.hpp"
#include "net/connect/http/ntlm_messages.hpp"

namespace vtnet::internal {

// Answers a bare "NTLM" challenge with the negotiate message, and the server's challenge message that
// follows with the authenticate message, each at most once: a repeated stage, another scheme or a challenge
// that is not a valid message gets no answer, which makes the refusal final. One per request and its
// repetitions, created with auf::makeIntrusive<NtlmAuthenticator>(); used on one transport at a time.
class NtlmAuthenticator final : public auf::Object, public IHttpAuthenticator {
public:
    bool respond(std::string_view challenge, std::string& answer, const ProxyCredentials& credentials,
                 std::uint64_t random) override;

private:
    // What a challenge is, ranked: only a challenge that ranks above all those answered before is answered,
    // so that a connection sends each message once. The rank starts at that of another scheme, so neither
    // another scheme nor an invalid message is ever answered.
    enum class Stage : int { kInvalid = 0, kOtherScheme = 1, kOffered = 2, kChallenged = 3 };

    // Fills `parsed` for kChallenged.
    Stage classify(std::string_view challenge, ntlm::ChallengeMessage& parsed);

    Stage highestAnswered_ = Stage::kOtherScheme;
    // The last challenge message, decoded.
    std::vector<std::uint8_t> challengeMessage_;
};

}  // namespace vtnet::internal
