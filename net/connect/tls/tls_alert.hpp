// TLS alerts, the server's chosen version and certificate trust errors as values and names: bytes in, values
// out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qel/api.hpp"

namespace vtnet::internal {

// The first byte of a TLS record: its content type.
inline constexpr std::uint8_t kTlsAlertContentType = 21;
inline constexpr std::uint8_t kTlsApplicationDataContentType = 23;
// Content type, version and length.
inline constexpr std::size_t kTlsRecordHeaderSize = 5;

enum class TlsAlertLevel : std::uint8_t { kWarning = 1, kFatal = 2 };

// The descriptions of the TLS standard that this library sends or names.
enum class TlsAlertDescription : std::uint8_t {
    kCloseNotify = 0,
    kHandshakeFailure = 40,
    kBadCertificate = 42,
    kProtocolVersion = 70,
    kInternalError = 80,
    kNoRenegotiation = 100,
};

struct TlsAlert {
    std::uint8_t level;
    std::uint8_t description;

    // Whether the session cannot go on after it: a fatal alert, or a close_notify.
    bool endsSession() const;
    // Whether it says that the client and the server found no version or cipher in common.
    bool isNegotiationFailure() const;
};

// The alert that a record holds, with its level at `bodyOffset`: none when the record is not an alert or too
// short.
std::optional<TlsAlert> parseTlsAlertRecord(std::span<const std::uint8_t> record, std::size_t bodyOffset);

inline constexpr std::uint8_t kTlsHandshakeContentType = 22;

// The protocol version that the server chose, when `record` starts with a plaintext record of its hello
// (as 0x0303 for TLS 1.2); none otherwise.
std::optional<std::uint16_t> parseServerHelloVersion(std::span<const std::uint8_t> record);

// The standard's name of an alert description, "<unknown>" for another value.
const char* tlsAlertDescriptionName(std::uint8_t description);
// "Warning", "Fatal", or null for another level.
const char* tlsAlertLevelName(std::uint8_t level);

// The name of a certificate trust error (CERT_E_... and TRUST_E_FAIL), "<unknown>" for another value.
const char* certificateTrustErrorName(std::uint32_t error);

}  // namespace vtnet::internal
