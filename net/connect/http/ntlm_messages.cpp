#include "net/connect/http/ntlm_messages.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "qel/cipher.hpp"
#include "qel/hash.hpp"

namespace vtnet::internal::ntlm {
namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kNegotiateType = 1;
constexpr std::uint32_t kChallengeType = 2;
constexpr std::uint32_t kAuthenticateType = 3;

constexpr std::size_t kTypeOffset = 8;
constexpr std::size_t kChallengeFlagsOffset = 20;
constexpr std::size_t kServerChallengeOffset = 24;

// Where the authenticate message keeps its security buffers and flags.
constexpr std::size_t kLmResponseField = 12;
constexpr std::size_t kNtResponseField = 20;
constexpr std::size_t kDomainField = 28;
constexpr std::size_t kUserField = 36;
constexpr std::size_t kWorkstationField = 44;
constexpr std::size_t kSessionKeyField = 52;
constexpr std::size_t kAuthenticateFlagsOffset = 60;

// What each 7-byte half of the LM hash key encrypts.
constexpr char kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
constexpr std::size_t kLmPasswordLength = 14;
constexpr std::size_t kDesKeyPartLength = 7;
constexpr std::size_t kDesBlockLength = 8;

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) | (std::uint32_t{at[3]} << 24);
}

// A security buffer: the length twice (the maximum equals it), then the offset from the message's start.
void putSecurityBuffer(std::uint8_t* field, std::uint16_t length, std::uint32_t offset) {
    field[0] = field[2] = static_cast<std::uint8_t>(length);
    field[1] = field[3] = static_cast<std::uint8_t>(length >> 8);
    put32(field + 4, offset);
}

// Encrypts one 8-byte block with the DES key made of 7 key bytes.
bool desEncrypt(std::span<const std::uint8_t, kDesKeyPartLength> key7, const void* block, std::uint8_t* out) {
    const std::array<std::uint8_t, 8> key = expandDesKey(key7);
    qel::DESCrypto des(reinterpret_cast<const char*>(key.data()), key.size());
    return des.encrypt(reinterpret_cast<char*>(out), static_cast<const char*>(block), kDesBlockLength);
}

std::size_t encodedLength(std::string_view text, bool unicode) {
    return unicode ? 2 * text.size() : text.size();
}

// Writes `text` as bytes, or with each byte widened to a UTF-16LE code unit; returns the end.
std::uint8_t* putString(std::uint8_t* at, std::string_view text, bool unicode) {
    for (const char c : text) {
        *at++ = static_cast<std::uint8_t>(c);
        if (unicode) *at++ = 0;
    }
    return at;
}

}  // namespace

Bytes negotiateMessage() {
    Bytes message(kNegotiateMessageLength, 0);
    std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
    put32(&message[kTypeOffset], kNegotiateType);
    put32(&message[kTypeOffset + 4], kClientFlags);
    return message;
}

std::optional<ChallengeMessage> parseChallengeMessage(std::span<const std::uint8_t> message) {
    if (message.size() < kChallengeMinimumLength ||
        !std::equal(std::begin(kSignature), std::end(kSignature), message.begin()) ||
        get32(&message[kTypeOffset]) != kChallengeType) {
        return std::nullopt;
    }
    ChallengeMessage challenge;
    challenge.flags = get32(&message[kChallengeFlagsOffset]);
    std::copy_n(&message[kServerChallengeOffset], kChallengeLength, challenge.serverChallenge.begin());
    return challenge;
}

UserAndDomain splitUserName(std::string_view userName) {
    if (const std::size_t at = userName.find('@'); at != std::string_view::npos) {
        return {userName.substr(0, at), userName.substr(at + 1)};
    }
    if (const std::size_t backslash = userName.find('\\'); backslash != std::string_view::npos) {
        return {userName.substr(backslash + 1), userName.substr(0, backslash)};
    }
    return {userName, {}};
}

std::array<std::uint8_t, 8> expandDesKey(std::span<const std::uint8_t, 7> key7) {
    std::array<std::uint8_t, 8> key{};
    key[0] = key7[0];
    for (std::size_t i = 1; i < 7; ++i) {
        key[i] = static_cast<std::uint8_t>((key7[i - 1] << (8 - i)) | (key7[i] >> i));
    }
    key[7] = static_cast<std::uint8_t>(key7[6] << 1);
    for (std::uint8_t& byte : key) {
        // The seven key bits sit above the parity bit, which makes the count of ones odd.
        const bool evenOnes = std::popcount(static_cast<unsigned>(byte >> 1)) % 2 == 0;
        byte = static_cast<std::uint8_t>((byte & 0xFE) | (evenOnes ? 1 : 0));
    }
    return key;
}

bool ntHash(std::string_view password, Hash& out) {
    password = password.substr(0, kMaxPasswordLength);
    std::array<std::uint8_t, 2 * kMaxPasswordLength> wide{};
    putString(wide.data(), password, true);
    qel::MD4Hash md4;
    md4.update(wide.data(), encodedLength(password, true));
    md4.finalize(out.data());
    const bool good = md4.isGood();
    std::fill(wide.begin(), wide.end(), 0);
    return good;
}

bool lmHash(std::string_view password, Hash& out) {
    std::array<std::uint8_t, kLmPasswordLength> key{};
    password = password.substr(0, kLmPasswordLength);
    std::transform(password.begin(), password.end(), key.begin(), [](char c) {
        return static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    const std::span<const std::uint8_t> halves(key);
    const bool good = desEncrypt(halves.first<kDesKeyPartLength>(), kLmMagic, out.data()) &&
                      desEncrypt(halves.last<kDesKeyPartLength>(), kLmMagic, out.data() + kDesBlockLength);
    key.fill(0);
    return good;
}

bool desl(const Hash& key, const Challenge& challenge, Response& out) {
    std::array<std::uint8_t, 3 * kDesKeyPartLength> padded{};
    std::copy(key.begin(), key.end(), padded.begin());
    const std::span<const std::uint8_t> parts(padded);
    bool good = true;
    for (std::size_t i = 0; i < 3 && good; ++i) {
        good = desEncrypt(parts.subspan(i * kDesKeyPartLength).first<kDesKeyPartLength>(), challenge.data(),
                          out.data() + i * kDesBlockLength);
    }
    padded.fill(0);
    return good;
}

bool computeResponses(std::uint32_t flags, const Challenge& serverChallenge, const Challenge& clientChallenge,
                      std::string_view password, Responses& out) {
    Hash nt{};
    bool good = ntHash(password, nt);
    if ((flags & kFlagNtlm2SessionSecurity) != 0) {
        out.lm.fill(0);
        std::copy(clientChallenge.begin(), clientChallenge.end(), out.lm.begin());
        qel::MD5Hash md5;
        md5.update(serverChallenge.data(), serverChallenge.size());
        md5.update(clientChallenge.data(), clientChallenge.size());
        std::array<std::uint8_t, qel::MD5Hash::kDigestLength> digest{};
        md5.finalize(digest.data());
        Challenge sessionChallenge{};
        std::copy_n(digest.begin(), sessionChallenge.size(), sessionChallenge.begin());
        good = good && md5.isGood() && desl(nt, sessionChallenge, out.nt);
    } else {
        Hash lm{};
        good = good && lmHash(password, lm) && desl(nt, serverChallenge, out.nt) &&
               desl(lm, serverChallenge, out.lm);
        lm.fill(0);
    }
    nt.fill(0);
    return good;
}

std::optional<Bytes> authenticateMessage(std::uint32_t flags, const UserAndDomain& names,
                                         const Responses& responses) {
    const bool unicode = (flags & kFlagUnicode) != 0;
    const std::size_t domainLength = encodedLength(names.domain, unicode);
    const std::size_t userLength = encodedLength(names.user, unicode);
    constexpr std::size_t kMaxField = std::numeric_limits<std::uint16_t>::max();
    if (domainLength > kMaxField || userLength > kMaxField) return std::nullopt;

    const std::size_t domainOffset = kAuthenticateHeaderLength;
    const std::size_t userOffset = domainOffset + domainLength;
    const std::size_t workstationOffset = userOffset + userLength;
    const std::size_t lmOffset = workstationOffset;  // The workstation is empty.
    const std::size_t ntOffset = lmOffset + kResponseLength;

    Bytes message(ntOffset + kResponseLength, 0);
    std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
    put32(&message[kTypeOffset], kAuthenticateType);
    putSecurityBuffer(&message[kLmResponseField], kResponseLength, static_cast<std::uint32_t>(lmOffset));
    putSecurityBuffer(&message[kNtResponseField], kResponseLength, static_cast<std::uint32_t>(ntOffset));
    putSecurityBuffer(&message[kDomainField], static_cast<std::uint16_t>(domainLength),
                      static_cast<std::uint32_t>(domainOffset));
    putSecurityBuffer(&message[kUserField], static_cast<std::uint16_t>(userLength),
                      static_cast<std::uint32_t>(userOffset));
    putSecurityBuffer(&message[kWorkstationField], 0, static_cast<std::uint32_t>(workstationOffset));
    putSecurityBuffer(&message[kSessionKeyField], 0, 0);
    put32(&message[kAuthenticateFlagsOffset], flags & kClientFlags);

    putString(putString(&message[domainOffset], names.domain, unicode), names.user, unicode);
    std::copy(responses.lm.begin(), responses.lm.end(), &message[lmOffset]);
    std::copy(responses.nt.begin(), responses.nt.end(), &message[ntOffset]);
    return message;
}

}  // namespace vtnet::internal::ntlm
