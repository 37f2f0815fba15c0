// Which challenges the NTLM authenticator answers, and with what.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "auf/intrusive_ptr.hpp"
#include "net/connect/http/ntlm_authenticator.hpp"
#include "net/connect/http/ntlm_messages.hpp"
#include "qel/base64.hpp"
#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace ntlm = vtnet::internal::ntlm;
using auf::IntrusivePtr;
using test::fromHex;
using test::toHex;
using vtnet::internal::NtlmAuthenticator;
using vtnet::internal::ProxyCredentials;

// The whole answer to an NTLM offer, scheme name included. It can be a constant because the
// negotiate message carries neither the credentials nor the random value.
constexpr std::string_view kNegotiateAnswer = "NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=";
// Its bytes read 01 to 08 from the highest down. The client challenge must show them in that
// order, so a swapped byte order fails the test.
constexpr std::uint64_t kRandom = 0x0102030405060708;

// The buffer is one character longer than the encoded length, and pop_back drops that character
// again. A message of 32 bytes gives 44 characters.
std::string base64(std::string_view bytes) {
    std::string text(qel::BASE64::encodedLength(bytes.size()) + 1, '\0');
    qel::BASE64::encode(text.data(), bytes.data(), bytes.size());
    text.pop_back();
    return text;
}

// Takes off the scheme name and its space, five characters. A refused answer arrives here as
// "none", which has four, so the minimum keeps remove_prefix within the text after the expectation
// has failed.
std::string decode(std::string_view answer) {
    EXPECT_TRUE(answer.starts_with("NTLM ")) << answer;
    answer.remove_prefix(std::min<std::size_t>(5, answer.size()));
    std::string bytes(qel::BASE64::maxDecodedLength(answer.size()), '\0');
    // The text length gives just an upper bound because of the padding: 44 characters hold up to
    // 33 bytes, or 32 when one "=" ends them.
    bytes.resize(qel::BASE64::decode(bytes.data(), answer.data(), answer.size()));
    return bytes;
}

// A challenge message of 32 bytes with these flags and the server challenge 0123456789abcdef.
std::string challengeMessage(std::uint32_t flags) {
    std::string message = fromHex("4e544c4d53535000020000000000000030000000000000000123456789abcdef");
    // The flags stand at offset 20, lowest byte first: 0x00088207 is written as 07 82 08 00.
    for (int i = 0; i < 4; ++i) message[20 + i] = static_cast<char>(flags >> (8 * i));
    return message;
}

std::string challenge(std::uint32_t flags) { return "NTLM " + base64(challengeMessage(flags)); }

class NtlmAnswers : public test::RuntimeTest {
protected:
    // The answer, or "none".
    std::string respond(std::string_view text, std::uint64_t random = kRandom) {
        // If respond() returned true without writing an answer, the test would see this word and
        // not take it for a refusal.
        std::string answer = "untouched";
        return authenticator_->respond(text, answer, *credentials_, random) ? answer : "none";
    }

    // Objects, which the library's stop waits for.
    void TearDown() override {
        credentials_ = nullptr;
        authenticator_ = nullptr;
        RuntimeTest::TearDown();
    }

    IntrusivePtr<ProxyCredentials> credentials_ =
        auf::makeIntrusive<ProxyCredentials>("EXAMPLE\\alice", "Password");
    // One authenticator serves all the calls of a test, so the stages that it has used up carry
    // over from one respond() to the next.
    IntrusivePtr<NtlmAuthenticator> authenticator_ = auf::makeIntrusive<NtlmAuthenticator>();
};

TEST_F(NtlmAnswers, EachStageOnceInOrder) {
    // Another scheme is refused without using up a stage: the NTLM offer after it still gets its
    // answer.
    EXPECT_EQ(respond("Basic realm=\"proxy\""), "none");
    EXPECT_EQ(respond("NTLM"), kNegotiateAnswer);
    EXPECT_EQ(respond("NTLM"), "none");
    EXPECT_EQ(respond("NTLM   "), "none");

    const std::string authenticate = decode(respond(challenge(ntlm::kClientFlags)));
    // 112 is the header of 64 bytes and two responses of 24. The 12 characters of user and domain
    // take two bytes apiece in Unicode, which makes 136.
    ASSERT_EQ(authenticate.size(), 112u + 2 * std::string_view("aliceEXAMPLE").size());
    EXPECT_EQ(authenticate.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
    EXPECT_EQ(respond(challenge(ntlm::kClientFlags)), "none");
    EXPECT_EQ(respond("NTLM"), "none");
}

TEST_F(NtlmAnswers, OfferedNtlmGetsTheSameNegotiateMessageOnEveryConnection) {
    for (const std::string_view offered : {"NTLM", "NTLM ", "NTLM    "}) {
        // A new authenticator for each spelling, since one that has answered an offer refuses the
        // next.
        const IntrusivePtr<NtlmAuthenticator> fresh = auf::makeIntrusive<NtlmAuthenticator>();
        std::string answer;
        ASSERT_TRUE(fresh->respond(offered, answer, *credentials_, kRandom)) << offered;
        EXPECT_EQ(answer, kNegotiateAnswer) << offered;
    }
}

TEST_F(NtlmAnswers, NothingButAWholeChallengeMessageGetsTheAuthenticateMessage) {
    const std::string valid = challengeMessage(ntlm::kClientFlags);
    std::string wrongSignature = valid;
    wrongSignature[4] = 'X';
    std::string wrongType = valid;
    wrongType[8] = 1;
    // In order: a message one byte short, a damaged signature, the type of a negotiate message,
    // characters outside the base64 alphabet, and a good message under another scheme name.
    for (const std::string& invalid :
         {"NTLM " + base64(valid.substr(0, 31)), "NTLM " + base64(wrongSignature),
          "NTLM " + base64(wrongType), std::string("NTLM !!!!"), std::string("Negotiate ") + base64(valid)}) {
        EXPECT_EQ(respond(invalid), "none") << invalid;
    }
    // None of them counted as a stage, and the challenge may come without the negotiate message before it.
    EXPECT_NE(respond("NTLM    " + base64(valid)), "none");
}

TEST_F(NtlmAnswers, TheRandomValueIsTheClientChallengeOfTheSessionResponse) {
    const std::string authenticate = decode(respond(challenge(ntlm::kClientFlags)));
    // Unicode: the domain (14 bytes) and the user (10) come before the LM response.
    ASSERT_EQ(authenticate.size(), 136u);
    // The LM response starts at 64 + 14 + 10 = 88. With session security it is the client
    // challenge of 8 bytes and then 16 zeros.
    EXPECT_EQ(toHex(authenticate.substr(88, 24)), "0102030405060708" + std::string(32, '0'));
    ntlm::Responses expected;
    ntlm::Challenge server{};
    const std::string serverBytes = fromHex("0123456789abcdef");
    std::copy(serverBytes.begin(), serverBytes.end(), server.begin());
    ASSERT_TRUE(
        ntlm::computeResponses(ntlm::kClientFlags, server, {1, 2, 3, 4, 5, 6, 7, 8}, "Password", expected));
    // The NT response is the last 24 bytes, from 112 to 136.
    EXPECT_EQ(toHex(authenticate.substr(112)), toHex(std::string(expected.nt.begin(), expected.nt.end())));
}

TEST_F(NtlmAnswers, WithoutSessionSecurityTheAnswerIsNtlmV1InBytes) {
    // Without the Unicode flag a character takes one byte, so the message has 112 + 12 = 124
    // bytes.
    const std::string authenticate = decode(respond(challenge(ntlm::kFlagOem | ntlm::kFlagNtlm)));
    // Bytes: the domain (7) and the user (5) come before the LM response.
    ASSERT_EQ(authenticate.size(), 124u);
    EXPECT_EQ(authenticate.substr(64, 12), "EXAMPLEalice");
    // LM starts at 64 + 12 = 76 and NT at 100. The random value has no part in either: the message
    // tests expect the same bytes with another client challenge.
    EXPECT_EQ(toHex(authenticate.substr(76, 24)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(toHex(authenticate.substr(100, 24)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

}  // namespace
