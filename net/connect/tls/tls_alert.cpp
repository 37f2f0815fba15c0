#include "net/connect/tls/tls_alert.hpp"

#include <algorithm>
#include <iterator>

namespace vtnet::internal {
namespace {

constexpr const char* kUnknownName = "<unknown>";

struct Named {
    std::uint32_t value;
    const char* name;
};

// Those of the TLS standard, and unsupported_extension of its extensions.
constexpr Named kDescriptionNames[] = {
    {0, "close_notify"},
    {10, "unexpected_message"},
    {20, "bad_record_mac"},
    {21, "decryption_failed"},
    {22, "record_overflow"},
    {30, "decompression_failure"},
    {40, "handshake_failure"},
    {42, "bad_certificate"},
    {43, "unsupported_certificate"},
    {44, "certificate_revoked"},
    {45, "certificate_expired"},
    {46, "certificate_unknown"},
    {47, "illegal_parameter"},
    {48, "unknown_ca"},
    {49, "access_denied"},
    {50, "decode_error"},
    {51, "decrypt_error"},
    {60, "export_restriction"},
    {70, "protocol_version"},
    {71, "insufficient_security"},
    {80, "internal_error"},
    {90, "user_canceled"},
    {100, "no_renegotiation"},
    {110, "unsupported_extension"},
};

constexpr Named kTrustErrorNames[] = {
    {0x800B0101, "CERT_E_EXPIRED"},
    {0x800B0102, "CERT_E_VALIDITYPERIODNESTING"},
    {0x800B0103, "CERT_E_ROLE"},
    {0x800B0104, "CERT_E_PATHLENCONST"},
    {0x800B0105, "CERT_E_CRITICAL"},
    {0x800B0106, "CERT_E_PURPOSE"},
    {0x800B0107, "CERT_E_ISSUERCHAINING"},
    {0x800B0108, "CERT_E_MALFORMED"},
    {0x800B0109, "CERT_E_UNTRUSTEDROOT"},
    {0x800B010A, "CERT_E_CHAINING"},
    {0x800B010B, "TRUST_E_FAIL"},
    {0x800B010C, "CERT_E_REVOKED"},
    {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT"},
    {0x800B010E, "CERT_E_REVOCATION_FAILURE"},
    {0x800B010F, "CERT_E_CN_NO_MATCH"},
    {0x800B0110, "CERT_E_WRONG_USAGE"},
};

template <std::size_t N>
const char* nameIn(const Named (&table)[N], std::uint32_t value) {
    const auto* const found = std::find_if(std::begin(table), std::end(table),
                                           [value](const Named& named) { return named.value == value; });
    return found == std::end(table) ? kUnknownName : found->name;
}

}  // namespace

bool TlsAlert::endsSession() const {
    return level == static_cast<std::uint8_t>(TlsAlertLevel::kFatal) ||
           (level == static_cast<std::uint8_t>(TlsAlertLevel::kWarning) &&
            description == static_cast<std::uint8_t>(TlsAlertDescription::kCloseNotify));
}

bool TlsAlert::isNegotiationFailure() const {
    return description == static_cast<std::uint8_t>(TlsAlertDescription::kHandshakeFailure) ||
           description == static_cast<std::uint8_t>(TlsAlertDescription::kProtocolVersion);
}

std::optional<TlsAlert> parseTlsAlertRecord(std::span<const std::uint8_t> record, std::size_t bodyOffset) {
    if (record.size() < bodyOffset + 2 || record.empty() || record[0] != kTlsAlertContentType) {
        return std::nullopt;
    }
    return TlsAlert{record[bodyOffset], record[bodyOffset + 1]};
}

std::optional<std::uint16_t> parseServerHelloVersion(std::span<const std::uint8_t> record) {
    constexpr std::uint8_t kServerHello = 2;
    // The handshake message's type and length come after the record header, then the version.
    constexpr std::size_t kTypeOffset = kTlsRecordHeaderSize;
    constexpr std::size_t kVersionOffset = kTypeOffset + 4;
    if (record.size() < kVersionOffset + 2 || record[0] != kTlsHandshakeContentType ||
        record[kTypeOffset] != kServerHello) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(record[kVersionOffset] << 8 | record[kVersionOffset + 1]);
}

const char* tlsAlertDescriptionName(std::uint8_t description) {
    return nameIn(kDescriptionNames, description);
}

const char* tlsAlertLevelName(std::uint8_t level) {
    switch (static_cast<TlsAlertLevel>(level)) {
    case TlsAlertLevel::kWarning: return "Warning";
    case TlsAlertLevel::kFatal: return "Fatal";
    }
    return nullptr;
}

const char* certificateTrustErrorName(std::uint32_t error) { return nameIn(kTrustErrorNames, error); }

}  // namespace vtnet::internal
