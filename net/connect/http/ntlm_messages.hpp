// The NTLM messages that a client sends and reads, as bytes in and values out: the negotiate message
// (Type 1), the server's challenge (Type 2) and the authenticate message (Type 3) with the NTLMv1 or the
// NTLM2 session response. Nothing here calls a socket; the hashes use the platform's cryptography, so call
// these while the library runs. Any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel/api.hpp"  // the versioned namespaces

namespace vtnet::internal::ntlm {

// Negotiation flags, as both sides write them.
inline constexpr std::uint32_t kFlagUnicode = 0x00000001;
inline constexpr std::uint32_t kFlagOem = 0x00000002;
inline constexpr std::uint32_t kFlagRequestTarget = 0x00000004;
inline constexpr std::uint32_t kFlagNtlm = 0x00000200;
inline constexpr std::uint32_t kFlagAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kFlagNtlm2SessionSecurity = 0x00080000;
// What we offer, and the most that we accept of what the server chose.
inline constexpr std::uint32_t kClientFlags =
    kFlagUnicode | kFlagOem | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign | kFlagNtlm2SessionSecurity;

inline constexpr std::size_t kNegotiateMessageLength = 32;
inline constexpr std::size_t kChallengeMinimumLength = 32;
inline constexpr std::size_t kAuthenticateHeaderLength = 64;
inline constexpr std::size_t kResponseLength = 24;
inline constexpr std::size_t kHashLength = 16;
inline constexpr std::size_t kChallengeLength = 8;
// Longer passwords are hashed on this many characters only.
inline constexpr std::size_t kMaxPasswordLength = 64;

using Bytes = std::vector<std::uint8_t>;
using Challenge = std::array<std::uint8_t, kChallengeLength>;
using Hash = std::array<std::uint8_t, kHashLength>;
using Response = std::array<std::uint8_t, kResponseLength>;

// The 32-byte Type 1 message: our flags, and no domain or workstation. The same on every connection.
Bytes negotiateMessage();

// What a client uses of a Type 2 message.
struct ChallengeMessage {
    std::uint32_t flags = 0;
    Challenge serverChallenge{};
};

// The challenge in `message`, or nothing when it is shorter than 32 bytes, lacks the signature or is of
// another type.
std::optional<ChallengeMessage> parseChallengeMessage(std::span<const std::uint8_t> message);

// The parts of a user name text: "user@domain", "domain\user" or a bare "user". Views into the text.
struct UserAndDomain {
    std::string_view user;
    std::string_view domain;
};
UserAndDomain splitUserName(std::string_view userName);

// The DES key whose eight bytes carry the 56 bits of `key7`, seven in each, with odd parity in the lowest
// bit.
std::array<std::uint8_t, 8> expandDesKey(std::span<const std::uint8_t, 7> key7);

// The hashes of `password`; false when the platform's cryptography failed.
bool ntHash(std::string_view password, Hash& out);
bool lmHash(std::string_view password, Hash& out);

// The 24-byte response that the three 7-byte parts of `key`, zero-padded to 21 bytes, make of `challenge`.
bool desl(const Hash& key, const Challenge& challenge, Response& out);

// The LM and NT responses to a challenge.
struct Responses {
    Response lm{};
    Response nt{};
};
// The NTLM2 session response when `flags` ask for NTLM2 session security, the NTLMv1 response otherwise.
// `clientChallenge` is used by the former only.
bool computeResponses(std::uint32_t flags, const Challenge& serverChallenge, const Challenge& clientChallenge,
                      std::string_view password, Responses& out);

// The Type 3 message for the server's `flags`, which it carries limited to ours: they decide whether the
// strings are written as bytes or with each byte widened to two (the byte, then zero). The workstation is
// empty, and there is no session key. Nothing when a string does not fit the 16-bit length of its field.
std::optional<Bytes> authenticateMessage(std::uint32_t flags, const UserAndDomain& names,
                                         const Responses& responses);

}  // namespace vtnet::internal::ntlm
