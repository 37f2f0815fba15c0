#include "net/connect/http/ntlm_authenticator.hpp"

#include <cstring>

#include "net/connect/http/ntlm_messages.hpp"
#include "net/socket/log.hpp"
#include "qel/base64.hpp"
#include "qel/bits.hpp"

namespace vtnet::internal {
namespace {

constexpr std::string_view kScheme = "NTLM";
// Where a message may start: after the scheme and one separator.
constexpr std::size_t kMessageStart = kScheme.size() + 1;
constexpr std::string_view kAnswerPrefix = "NTLM ";

constinit auf::LogSubComponent g_ntlmLog(&g_vtnetLog, "NtlmAuthenticator");

void encodeAnswer(const ntlm::Bytes& message, std::string& answer) {
    answer.assign(kAnswerPrefix);
    const std::size_t prefix = answer.size();
    // encode writes a terminator after the text.
    answer.resize(prefix + qel::BASE64::encodedLength(message.size()) + 1);
    qel::BASE64::encode(answer.data() + prefix, message.data(), message.size());
    answer.pop_back();
}

}  // namespace

NtlmAuthenticator::Stage NtlmAuthenticator::classify(std::string_view challenge,
                                                     ntlm::ChallengeMessage& parsed) {
    if (!challenge.starts_with(kScheme)) return Stage::kOtherScheme;
    const std::size_t text = challenge.find_first_not_of(' ', kMessageStart);
    if (challenge.size() <= kMessageStart || text == std::string_view::npos) return Stage::kOffered;
    const std::string_view encoded = challenge.substr(text);
    challengeMessage_.resize(qel::BASE64::maxDecodedLength(encoded.size()));
    challengeMessage_.resize(qel::BASE64::decode(challengeMessage_.data(), encoded.data(), encoded.size()));
    const std::optional<ntlm::ChallengeMessage> message = ntlm::parseChallengeMessage(challengeMessage_);
    if (!message) return Stage::kInvalid;
    parsed = *message;
    return Stage::kChallenged;
}

bool NtlmAuthenticator::respond(std::string_view challenge, std::string& answer,
                                const ProxyCredentials& credentials, std::uint64_t random) {
    ntlm::ChallengeMessage parsed;
    const Stage stage = classify(challenge, parsed);
    if (stage <= highestAnswered_) {
        if (stage != Stage::kOtherScheme) {
            AUF_LOG_OBJECT(g_ntlmLog, this, auf::LL_Debug4, "respond: no answer to a challenge of stage %d",
                           static_cast<int>(stage));
        }
        return false;
    }
    highestAnswered_ = stage;
    if (stage == Stage::kOffered) {
        encodeAnswer(ntlm::negotiateMessage(), answer);
        return true;
    }
    ntlm::Challenge clientChallenge{};
    const std::uint64_t clientBytes = qel::swapGeneric64(random);
    std::memcpy(clientChallenge.data(), &clientBytes, clientChallenge.size());
    ntlm::Responses responses;
    if (!ntlm::computeResponses(parsed.flags, parsed.serverChallenge, clientChallenge, credentials.password(),
                                responses)) {
        AUF_LOG_OBJECT(g_ntlmLog, this, auf::LL_Warning, "respond: the responses could not be computed");
        return false;
    }
    const std::optional<ntlm::Bytes> message =
        ntlm::authenticateMessage(parsed.flags, ntlm::splitUserName(credentials.user()), responses);
    if (!message) {
        AUF_LOG_OBJECT(g_ntlmLog, this, auf::LL_Warning, "respond: the user name is too long for a message");
        return false;
    }
    encodeAnswer(*message, answer);
    return true;
}

}  // namespace vtnet::internal
