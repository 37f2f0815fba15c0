// Alert records and the names of alerts and trust errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "net/connect/tls/tls_alert.hpp"

namespace {

using vtnet::internal::parseTlsAlertRecord;
using vtnet::internal::TlsAlert;

struct RecordCase {
    const char* name;
    std::vector<std::uint8_t> record;
    std::optional<TlsAlert> alert;
    bool endsSession;
    bool negotiationFailure;
};

TEST(TlsAlertRecord, IsReadAfterItsHeader) {
    const RecordCase cases[] = {
        {"fatal protocol_version", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 70}, TlsAlert{2, 70}, true, true},
        {"fatal handshake_failure", {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 40}, TlsAlert{2, 40}, true, true},
        {"fatal bad_certificate", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 42}, TlsAlert{2, 42}, true, false},
        {"warning close_notify", {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0}, TlsAlert{1, 0}, true, false},
        {"warning no_renegotiation",
         {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 100},
         TlsAlert{1, 100},
         false,
         false},
        {"application data", {0x17, 0x03, 0x03, 0x00, 0x02, 0x02, 70}, std::nullopt, false, false},
        {"a byte short", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02}, std::nullopt, false, false},
        {"empty", {}, std::nullopt, false, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alert = parseTlsAlertRecord(c.record, vtnet::internal::kTlsRecordHeaderSize);
        ASSERT_EQ(alert.has_value(), c.alert.has_value());
        if (!alert || !c.alert) continue;
        EXPECT_EQ(alert->level, c.alert->level);
        EXPECT_EQ(alert->description, c.alert->description);
        EXPECT_EQ(alert->endsSession(), c.endsSession);
        EXPECT_EQ(alert->isNegotiationFailure(), c.negotiationFailure);
    }
}

TEST(TlsServerHello, GivesTheChosenVersion) {
    using vtnet::internal::parseServerHelloVersion;
    // A record header, then the hello's type and length, then its version.
    const std::vector<std::uint8_t> hello = {0x16, 0x03, 0x01, 0x00, 0x31, 0x02,
                                             0x00, 0x00, 0x2D, 0x03, 0x02};
    EXPECT_EQ(parseServerHelloVersion(hello), 0x0302);
    EXPECT_EQ(parseServerHelloVersion(std::span(hello).first(10)), std::nullopt);
    std::vector<std::uint8_t> certificate = hello;
    certificate[5] = 0x0B;
    EXPECT_EQ(parseServerHelloVersion(certificate), std::nullopt);
    std::vector<std::uint8_t> alert = hello;
    alert[0] = 0x15;
    EXPECT_EQ(parseServerHelloVersion(alert), std::nullopt);
}

TEST(TlsAlertNames, FollowTheStandard) {
    using vtnet::internal::tlsAlertDescriptionName;
    EXPECT_STREQ(tlsAlertDescriptionName(0), "close_notify");
    EXPECT_STREQ(tlsAlertDescriptionName(42), "bad_certificate");
    EXPECT_STREQ(tlsAlertDescriptionName(110), "unsupported_extension");
    EXPECT_STREQ(tlsAlertDescriptionName(41), "<unknown>");
    EXPECT_STREQ(vtnet::internal::tlsAlertLevelName(1), "Warning");
    EXPECT_STREQ(vtnet::internal::tlsAlertLevelName(2), "Fatal");
    EXPECT_EQ(vtnet::internal::tlsAlertLevelName(3), nullptr);
}

TEST(CertificateTrustErrorNames, CoverTheTrustErrors) {
    using vtnet::internal::certificateTrustErrorName;
    EXPECT_STREQ(certificateTrustErrorName(0x800B0101), "CERT_E_EXPIRED");
    EXPECT_STREQ(certificateTrustErrorName(0x800B010B), "TRUST_E_FAIL");
    EXPECT_STREQ(certificateTrustErrorName(0x800B0110), "CERT_E_WRONG_USAGE");
    EXPECT_STREQ(certificateTrustErrorName(0x800B0111), "<unknown>");
    EXPECT_STREQ(certificateTrustErrorName(0), "<unknown>");
}

}  // namespace
