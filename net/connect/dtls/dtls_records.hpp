// What the DTLS handshake needs to know of the datagrams it hands out, as bytes in and values out: record
// headers, whether a record is one whole handshake message, the earlier flight that must not leave again,
// and where a run of records may be cut into datagrams that fit the path's MTU. Nothing here calls a socket
// or the system, so any thread may call it, and it compiles natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qel/api.hpp"  // the versioned namespaces

namespace vtnet::internal::dtls {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kRecordHeaderLength = 13;
inline constexpr std::size_t kHandshakeHeaderLength = 12;

// The bytes of a datagram that the handshake hands out, at most: 1500 less the IPv4 and UDP headers.
inline constexpr std::size_t kMtu = 1472;

enum ContentType : std::uint8_t {
    kChangeCipherSpec = 20,
    kAlert = 21,
    kHandshake = 22,
    kApplicationData = 23,
};

enum HandshakeType : std::uint8_t {
    kClientHello = 1,
    kServerHello = 2,
    kHelloVerifyRequest = 3,
    kNewSessionTicket = 4,
    kCertificateVerify = 15,
    kClientKeyExchange = 16,
};

struct RecordHeader {
    std::uint8_t contentType = 0;
    std::uint16_t version = 0;
    std::uint16_t epoch = 0;
    std::uint64_t sequence = 0;  // 48 bits
    std::uint16_t length = 0;    // of the body that follows the header
};

// The header at the start of `bytes`, or nothing when fewer than 13 bytes are there.
std::optional<RecordHeader> parseRecordHeader(Bytes bytes);

// The type of the handshake message that the record at the start of `bytes` holds when it is a handshake
// record whose length is exactly one whole message (not a fragment, and not encrypted); else nothing.
std::optional<std::uint8_t> singleHandshakeMessage(Bytes bytes);

// How many bytes at the start of a flight that is about to leave repeat an earlier flight, which the peer
// already has, and so are left out:
// - a ClientHello directly followed by handshake records of which one is a whole CertificateVerify or
//   ClientKeyExchange: the ClientHello;
// - a ServerHello followed later by a whole NewSessionTicket or by a ChangeCipherSpec: all before that.
// Each check is made once, in this order.
std::size_t repeatedFlightLength(Bytes flight);

// Why the walk of findSplitLength ended early.
enum class SplitStop {
    kNone,
    kBadContentType,  // the record at `offset` has `contentType`, outside 20 to 23
    kPastEnd,         // the record at `offset`, of `recordLength`, would end beyond the data
};

struct SplitLength {
    std::size_t length = 0;  // of the first datagram
    SplitStop stop = SplitStop::kNone;
    std::size_t offset = 0;
    std::size_t recordLength = 0;
    std::uint8_t contentType = 0;
};

// Where to end the first datagram of `bytes`: after the whole records that fit within `mtu`, or at the last
// whole record before bytes that are not a record. When not even the first record fits, or is whole, the
// datagram takes everything, since a record cannot be cut.
SplitLength findSplitLength(Bytes bytes, std::size_t mtu = kMtu);

}  // namespace vtnet::internal::dtls
