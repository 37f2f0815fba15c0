// The NTLM messages as bytes, and the hashes and responses against known answers, over both of the system's
// cryptographic providers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "net/connect/http/ntlm_messages.hpp"
#include "platform/crypto/provider.hpp"
#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace ntlm = vtnet::internal::ntlm;
using test::fromHex;
using test::toHex;
using testing::ElementsAreArray;

// Turns bytes into a string, zeros included, so that they can go to toHex() or be compared with a
// literal.
std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

ntlm::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Reads a hex literal that must give exactly N bytes. One of another length fails the test, and
// the minimum keeps the copy inside both buffers; bytes that it doesn't reach stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> array(std::string_view hex) {
    const std::string raw = fromHex(hex);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(raw.size(), N) << hex;
    std::copy_n(raw.begin(), std::min(raw.size(), N), out.begin());
    return out;
}

// Reads four bytes, lowest first; the caller must make sure that they lie inside the message. The
// top byte is cast before its shift because it would otherwise be promoted to a signed int, where
// a value such as 0xe2 shifted by 24 runs into the sign bit.
std::uint32_t get32(const ntlm::Bytes& message, std::size_t at) {
    return message[at] | (message[at + 1] << 8) | (message[at + 2] << 16) |
           (static_cast<std::uint32_t>(message[at + 3]) << 24);
}

// The bytes that the security buffer at `field` points to; its maximum length must equal its length.
std::string securityBuffer(const ntlm::Bytes& message, std::size_t field) {
    // A security buffer takes eight bytes: the length in two, the maximum length in two, and the
    // offset from the start of the message in four.
    const std::uint32_t length = message[field] | (message[field + 1] << 8);
    EXPECT_EQ(length, static_cast<std::uint32_t>(message[field + 2] | (message[field + 3] << 8))) << field;
    const std::uint32_t offset = get32(message, field + 4);
    // Checked before subspan(), whose behaviour is undefined past the end. The empty result lets
    // the test go on to its other fields.
    if (offset + length > message.size()) {
        ADD_FAILURE() << "buffer at " << field << " ends past the message";
        return {};
    }
    return text(std::span(message).subspan(offset, length));
}

TEST(NtlmNegotiate, IsTheSame32BytesEachTime) {
    // The literals join into one string of 8 + 4 + 4 + 8 + 8 = 32 bytes.
    EXPECT_EQ(toHex(text(ntlm::negotiateMessage())),
              "4e544c4d53535000"    // "NTLMSSP" and a zero
              "01000000"            // type 1
              "07820800"            // Unicode, OEM, request target, NTLM, always sign, NTLM2 session security
              "0000000000000000"    // no domain
              "0000000000000000");  // no workstation
    EXPECT_EQ(ntlm::negotiateMessage(), ntlm::negotiateMessage());
}

TEST(NtlmChallenge, IsReadOnlyFromAWholeMessageOfType2) {
    // The signature, the type, the target name's security buffer, the flags and the server
    // challenge. The target name is empty and its offset, 0x30 = 48, lies past the end of these 32
    // bytes; the message must be accepted all the same.
    const std::string valid = fromHex(
        "4e544c4d53535000"
        "02000000"
        "0000000030000000"
        "07820800"
        "0123456789abcdef");
    ASSERT_EQ(valid.size(), 32u);
    ASSERT_TRUE(ntlm::parseChallengeMessage(bytes(valid)));
    const ntlm::ChallengeMessage challenge =
        ntlm::parseChallengeMessage(bytes(valid)).value_or(ntlm::ChallengeMessage{});
    // The bytes 07 82 08 00, read lowest first.
    EXPECT_EQ(challenge.flags, 0x00088207u);
    EXPECT_EQ(toHex(text(challenge.serverChallenge)), "0123456789abcdef");
    // Bytes after the first 32 don't make a message invalid.
    EXPECT_TRUE(ntlm::parseChallengeMessage(bytes(valid + std::string(16, 'x'))));

    std::string lowerCase = valid;
    lowerCase[0] = 'n';
    std::string unterminated = valid;
    // The zero after "NTLMSSP" belongs to the signature, so a blank in its place is refused.
    unterminated[7] = ' ';
    std::string negotiate = valid;
    negotiate[8] = 1;
    std::string authenticate = valid;
    authenticate[8] = 3;
    std::string highType = valid;
    // The type is a number of four bytes. Here the lowest is still 2 but the whole is 0x01000002,
    // which a check of one byte would let through.
    highType[11] = 1;
    for (const std::string& invalid :
         {std::string(), valid.substr(0, 31), lowerCase, unterminated, negotiate, authenticate, highType}) {
        EXPECT_FALSE(ntlm::parseChallengeMessage(bytes(invalid))) << toHex(invalid);
    }
}

TEST(NtlmUserName, SplitsAtTheFirstAtSignElseTheFirstBackslash) {
    // What follows the deciding separator is kept whole, later separators included:
    // "dave@corp@example" gives the domain "corp@example", and "CORP\erin\x" the user "erin\x".
    // Without a separator the domain is empty.
    const struct {
        std::string_view userName, user, domain;
    } cases[] = {
        {"alice@EXAMPLE", "alice", "EXAMPLE"},
        {"EXAMPLE\\bob", "bob", "EXAMPLE"},
        {"carol", "carol", ""},
        {"", "", ""},
        {"dave@corp@example", "dave", "corp@example"},
        {"CORP\\erin\\x", "erin\\x", "CORP"},
        {"CORP\\frank@example", "CORP\\frank", "example"},  // the at sign wins
        {"@EXAMPLE", "", "EXAMPLE"},
        {"EXAMPLE\\", "", "EXAMPLE"},
    };
    for (const auto& c : cases) {
        const ntlm::UserAndDomain split = ntlm::splitUserName(c.userName);
        EXPECT_EQ(split.user, c.user) << c.userName;
        EXPECT_EQ(split.domain, c.domain) << c.userName;
    }
}

TEST(NtlmDesKey, SpreadsSevenBitsOverEachByteWithOddParity) {
    // Seven bits of the key move up by one, and the lowest bit is set if the count of ones would
    // otherwise be even. Seven zeros become 01; seven ones become fe, whose count is odd already;
    // a last group of 0000001 becomes 02.
    const struct {
        std::string_view key7, key8;
    } cases[] = {
        {"00000000000000", "0101010101010101"},
        {"ffffffffffffff", "fefefefefefefefe"},
        {"80000000000000", "8001010101010101"},  // the top bit stays on top
        {"00000000000001", "0101010101010102"},  // the lowest bit moves above the last parity bit
    };
    for (const auto& c : cases) {
        const auto key7 = array<7>(c.key7);
        EXPECT_EQ(toHex(text(ntlm::expandDesKey(key7))), c.key8) << c.key7;
    }
    // Each byte's eight bits have an odd count of ones, whatever the key.
    const auto key7 = array<7>("0123456789abcd");
    // The plus sign promotes the byte to an int, so that a failure prints a number and not a
    // character.
    for (const std::uint8_t byte : ntlm::expandDesKey(key7)) EXPECT_EQ(std::popcount(byte) % 2, 1) << +byte;
}

// The hashes and responses use DES and MD4 or MD5, which each provider must get right: CNG, or CryptoAPI
// when bcrypt's entry points are emptied (bcrypt is always there).
class NtlmCrypto : public test::RuntimeTest, public testing::WithParamInterface<bool> {
protected:
    // With the parameter false, the provider stays as the runtime chose it. With true, the order
    // counts: the old provider is released before its table is emptied, and the new choice comes
    // after, when it can find the table empty.
    void SetUp() override {
        RuntimeTest::SetUp();
        if (!GetParam()) return;
        qel::internal::releaseCryptoProvider();
        saved_ = std::exchange(qel::internal::g_bcrypt, {});
        qel::internal::chooseCryptoProvider();
        // Without this check, a choice that still fell on CNG would pass unnoticed, with the same
        // provider tested twice.
        ASSERT_FALSE(qel::internal::usingCng());
    }

    // Undoes SetUp in the same order, release, change the table, choose, so that later tests in
    // the program get the full table back. GoogleTest calls it even when the assertion in SetUp
    // fails.
    void TearDown() override {
        if (GetParam()) {
            qel::internal::releaseCryptoProvider();
            qel::internal::g_bcrypt = saved_;
            qel::internal::chooseCryptoProvider();
        }
        RuntimeTest::TearDown();
    }

private:
    // Holds the table of bcrypt's entry points while the global one is empty; used just when the
    // parameter is true.
    qel::internal::BcryptApi saved_{};
};
// The parameter's name ends the test's name, so a failure tells which provider gave the wrong
// result: false is CNG, true is CryptoAPI.
INSTANTIATE_TEST_SUITE_P(Providers, NtlmCrypto, testing::Bool(),
                         [](const auto& provider) { return provider.param ? "CryptoAPI" : "CNG"; });

// A failed call is reported here, and the comparison in the test then sees the zeros that the hash
// started with, not stray memory.
std::string ntHashOf(std::string_view password) {
    ntlm::Hash hash{};
    EXPECT_TRUE(ntlm::ntHash(password, hash));
    return toHex(text(hash));
}

std::string lmHashOf(std::string_view password) {
    ntlm::Hash hash{};
    EXPECT_TRUE(ntlm::lmHash(password, hash));
    return toHex(text(hash));
}

TEST_P(NtlmCrypto, HashesMatchKnownAnswers) {
    EXPECT_EQ(ntHashOf("Password"), "a46ecfd7d3e5be03630ec990b6f5164d");
    EXPECT_EQ(lmHashOf("Password"), "e50ad92fe673450930a80f8c0a5b027b");
    EXPECT_EQ(ntHashOf(""), "31d6cfe0d16ae931b73c59d7e0c089c0");
    // LM hashes the two halves of 7 characters apart from each other. For an empty password both
    // halves are the same, and so are the two halves of the hash.
    EXPECT_EQ(lmHashOf(""), "aad3b435b51404eeaad3b435b51404ee");
    // LM upper-cases, and stops at 14 characters; NT does neither.
    EXPECT_EQ(lmHashOf("password"), lmHashOf("PASSWORD"));
    EXPECT_NE(ntHashOf("password"), ntHashOf("PASSWORD"));
    EXPECT_EQ(lmHashOf("abcdefghijklmn"), lmHashOf("abcdefghijklmnopq"));
    EXPECT_NE(ntHashOf("abcdefghijklmn"), ntHashOf("abcdefghijklmnopq"));
}

TEST_P(NtlmCrypto, HashesAPasswordOnItsFirst64CharactersOnly) {
    std::string password;
    // Runs through the alphabet again and again, so neighbouring characters differ; the 64th is
    // 'L', as 63 % 26 = 11.
    for (int i = 0; i < 70; ++i) password += static_cast<char>('A' + i % 26);
    const std::string_view view = password;
    EXPECT_EQ(ntHashOf(view), ntHashOf(view.substr(0, 64)));
    // Shows that the 64th character still counts, which pins the limit from below.
    EXPECT_NE(ntHashOf(view.substr(0, 64)), ntHashOf(view.substr(0, 63)));
}

TEST_P(NtlmCrypto, ResponsesMatchKnownAnswers) {
    const auto serverChallenge = array<8>("0123456789abcdef");
    const auto clientChallenge = array<8>("aaaaaaaaaaaaaaaa");
    ntlm::Responses v1;
    // Without the session security flag the responses depend on the password and the server
    // challenge; the client challenge is passed but leaves no trace in the expected bytes.
    ASSERT_TRUE(ntlm::computeResponses(ntlm::kFlagNtlm | ntlm::kFlagUnicode, serverChallenge, clientChallenge,
                                       "Password", v1));
    EXPECT_EQ(toHex(text(v1.nt)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(toHex(text(v1.lm)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");

    ntlm::Responses session;
    ASSERT_TRUE(
        ntlm::computeResponses(ntlm::kClientFlags, serverChallenge, clientChallenge, "Password", session));
    EXPECT_EQ(toHex(text(session.nt)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    // With session security the LM field carries no response to the password but the client
    // challenge, filled up with 16 zero bytes.
    EXPECT_EQ(toHex(text(session.lm)), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));

    // DESL itself: a key of zeros pads to three zero DES keys.
    ntlm::Response zeros;
    ASSERT_TRUE(ntlm::desl(ntlm::Hash{}, serverChallenge, zeros));
    // DESL encrypts the server challenge under three keys cut from the padded hash. Equal keys
    // must give equal blocks, so the first block serves as the expected value for all three.
    const std::string third = toHex(text(std::span(zeros).first(8)));
    EXPECT_EQ(toHex(text(zeros)), third + third + third);
}

TEST(NtlmAuthenticate, LaysOutTheStringsAndResponsesAfterTheHeader) {
    ntlm::Responses responses;
    // LM gets a0 to b7 and NT gets c0 to d7. No byte occurs twice, so swapped or shifted responses
    // can't compare equal.
    for (std::size_t i = 0; i < ntlm::kResponseLength; ++i) {
        responses.lm[i] = static_cast<std::uint8_t>(0xa0 + i);
        responses.nt[i] = static_cast<std::uint8_t>(0xc0 + i);
    }
    const std::string lm(responses.lm.begin(), responses.lm.end());
    const std::string nt(responses.nt.begin(), responses.nt.end());
    // The flags written back are those of the challenge that are also in 0x00088207: 0xe2898235
    // leaves 0x00088205. Where Unicode and OEM are both offered, as in the first case, Unicode
    // wins and characters take two bytes. The strings with zeros in them need their explicit
    // length, or they would end at the first zero.
    const struct {
        std::uint32_t challengeFlags;
        std::string_view user, domain;
        std::uint32_t flags;
        std::string user8, domain8;  // as written
    } cases[] = {
        {0x00088207, "alice", "EXAMPLE", 0x00088207, {"a\0l\0i\0c\0e\0", 10}, {"E\0X\0A\0M\0P\0L\0E\0", 14}},
        {0x00000206, "bob", "EXAMPLE", 0x00000206, "bob", "EXAMPLE"},
        {0x00008205, "carol", "", 0x00008205, {"c\0a\0r\0o\0l\0", 10}, ""},
        // Sign, seal, 128-bit, key exchange and target information are not ours to accept.
        {0xe2898235, "dave", "D", 0x00088205, {"d\0a\0v\0e\0", 8}, {"D\0", 2}},
        {0x00080202, "", "", 0x00080202, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // A refused message becomes an empty one, which the size check below reports.
        const ntlm::Bytes message = ntlm::authenticateMessage(c.challengeFlags, {c.user, c.domain}, responses)
                                        .value_or(ntlm::Bytes{});
        // A header of 64 bytes and two responses of 24. The first case has 112 + 10 + 14 = 136
        // bytes.
        ASSERT_EQ(message.size(), 112 + c.user8.size() + c.domain8.size());
        EXPECT_EQ(text(std::span(message).first(12)), std::string("NTLMSSP\0\3\0\0\0", 12));
        EXPECT_EQ(get32(message, 60), c.flags);
        // The offset in each buffer is followed, not assumed. In the first case the domain is at
        // 64, the user at 78, LM at 88 and NT at 112.
        EXPECT_EQ(securityBuffer(message, 28), c.domain8);
        EXPECT_EQ(securityBuffer(message, 36), c.user8);
        EXPECT_EQ(securityBuffer(message, 44), "");
        EXPECT_EQ(securityBuffer(message, 12), lm);
        EXPECT_EQ(securityBuffer(message, 20), nt);
        EXPECT_EQ(text(std::span(message).subspan(52, 8)), std::string(8, '\0'));  // no session key
        // Domain, user and workstation follow the header in that order, then the LM and NT responses.
        std::string payload = c.domain8;
        payload.append(c.user8).append(lm).append(nt);
        // Comparing all that follows the header also rules out gaps between the parts and bytes
        // after the last.
        EXPECT_EQ(text(std::span(message).subspan(64)), payload);
    }
}

TEST(NtlmAuthenticate, RefusesAStringLongerThanItsField) {
    // The length field has 16 bits, so 0xffff bytes is the most it can tell. These characters just
    // fit as bytes; in Unicode they would take 131070, and one character more is too long even as
    // bytes.
    const std::string longest(0xffff, 'u');
    EXPECT_TRUE(ntlm::authenticateMessage(0, {longest, ""}, {}));
    EXPECT_FALSE(ntlm::authenticateMessage(ntlm::kFlagUnicode, {longest, ""}, {}));
    EXPECT_FALSE(ntlm::authenticateMessage(0, {"", longest + "x"}, {}));
}

}  // namespace
