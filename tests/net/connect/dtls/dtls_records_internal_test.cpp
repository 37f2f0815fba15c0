// The DTLS record code on its own: headers, whole handshake messages, repeated flights and datagram cuts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/connect/dtls/dtls_records.hpp"
#include "net/connect/dtls/subject_name.hpp"

namespace {

namespace dtls = vtnet::internal::dtls;
using Bytes = std::vector<std::uint8_t>;

// A record of `contentType` with a body of `length` bytes; a handshake record holds one whole message of
// `message` type when it is long enough for its header.
Bytes record(std::uint8_t contentType, std::size_t length, std::uint8_t message = 0) {
    // The 13 header bytes are the content type, a two-byte version, a two-byte epoch, a six-byte
    // sequence number (here 1) and the body length, high byte first. Without the casts, the two
    // length bytes would be narrowing conversions, which a braced list rejects.
    Bytes bytes = {contentType,
                   0xFE,
                   0xFD,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   1,
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length)};
    // The filler also stays in the handshake header's last eight bytes, its sequence number and
    // fragment fields, so the tests below hold only for code that judges a message by its type and
    // length.
    bytes.resize(dtls::kRecordHeaderLength + length, 0xAB);
    // A shorter handshake record keeps plain filler, and the subtraction below cannot wrap round.
    if (contentType == dtls::kHandshake && length >= dtls::kHandshakeHeaderLength) {
        // The message length leaves out its own 12-byte header: a record length of 40 gives 28,
        // written as 0, 0, 28. The top byte can stay 0 because a record length has only 16 bits.
        const std::size_t body = length - dtls::kHandshakeHeaderLength;
        bytes[13] = message;
        bytes[14] = 0;
        bytes[15] = static_cast<std::uint8_t>(body >> 8);
        bytes[16] = static_cast<std::uint8_t>(body);
    }
    return bytes;
}

Bytes handshake(std::uint8_t message, std::size_t length = 40) {
    return record(dtls::kHandshake, length, message);
}

// Cuts the bytes but leaves the length fields as they were, so the last record claims more than is
// there.
Bytes firstBytes(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Takes the left side by value, so the named records in the tables below stay unchanged and can be
// used in several cases.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header claims a body of 0x0102 bytes while only one follows, so parsing must not depend on
// the body being there. Twelve bytes, one short of a header, give nothing.
TEST(DtlsRecords, ParsesTheHeader) {
    const Bytes bytes = {23, 0xFE, 0xFF, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 0x01, 0x02, 0};
    const std::optional<dtls::RecordHeader> parsed = dtls::parseRecordHeader(bytes);
    ASSERT_TRUE(parsed);
    const dtls::RecordHeader header = parsed.value_or(dtls::RecordHeader{});
    EXPECT_EQ(header.contentType, 23);
    EXPECT_EQ(header.version, 0xFEFF);
    EXPECT_EQ(header.epoch, 1);
    EXPECT_EQ(header.sequence, 0x010203040506u);
    EXPECT_EQ(header.length, 0x0102);
    EXPECT_FALSE(dtls::parseRecordHeader(std::span(bytes).first(12)));
}

TEST(DtlsRecords, KnowsAWholeHandshakeMessage) {
    Bytes fragment = handshake(dtls::kServerHello);
    // The message now claims 29 body bytes where the record carries 28.
    fragment[16] = static_cast<std::uint8_t>(fragment[16] + 1);  // the message is longer than the record
    // Only the first record counts: an alert after it changes nothing. A message with no body is
    // still whole, while 16 bytes end three bytes into the handshake header and give no type.
    const struct {
        Bytes bytes;
        std::optional<std::uint8_t> type;
    } cases[] = {
        {handshake(dtls::kClientHello), dtls::kClientHello},
        {handshake(dtls::kClientHello) + record(dtls::kAlert, 2), dtls::kClientHello},
        {handshake(dtls::kNewSessionTicket, dtls::kHandshakeHeaderLength), dtls::kNewSessionTicket},
        {fragment, std::nullopt},
        {record(dtls::kApplicationData, 40), std::nullopt},
        {firstBytes(handshake(dtls::kClientHello), 16), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [bytes, type] : cases) {
        EXPECT_EQ(dtls::singleHandshakeMessage(bytes), type) << testing::PrintToString(bytes);
    }
}

TEST(DtlsRecords, LeavesOutARepeatedEarlierFlight) {
    const Bytes hello = handshake(dtls::kClientHello, 100);
    const Bytes serverHello = handshake(dtls::kServerHello, 80);
    const Bytes cipherChange = record(dtls::kChangeCipherSpec, 1);
    const Bytes encrypted = record(dtls::kHandshake, 61);  // a Finished, whose length is no message's
    // A leading ClientHello is a repeat only if a key exchange or certificate check follows before
    // any cipher change, and then it alone is left out. A leading ServerHello is a repeat up to
    // the first session ticket or cipher change, so the 25 bytes of the type 14 record (13 + 12)
    // go with it. When both lead, the two rules apply in turn: 113 + 93 + 53 bytes go and the
    // cipher change stays.
    const struct {
        const char* name;
        Bytes flight;
        std::size_t repeated;
    } cases[] = {
        {"a ClientHello alone", hello, 0},
        {"a ClientHello before the key exchange",
         hello + handshake(11, 900) + handshake(dtls::kClientKeyExchange), hello.size()},
        {"a ClientHello before the certificate check",
         hello + handshake(11, 900) + handshake(dtls::kCertificateVerify), hello.size()},
        {"a ClientHello before a cipher change", hello + cipherChange + handshake(dtls::kClientKeyExchange),
         0},
        {"a ServerHello flight", serverHello + handshake(11, 900) + handshake(14, 12), 0},
        {"a ServerHello before the final flight",
         serverHello + handshake(14, 12) + handshake(dtls::kNewSessionTicket) + cipherChange + encrypted,
         serverHello.size() + 25},
        {"a ServerHello before a cipher change", serverHello + cipherChange + encrypted, serverHello.size()},
        {"the final flight alone", handshake(dtls::kNewSessionTicket) + cipherChange + encrypted, 0},
        {"both, one after the other",
         hello + serverHello + handshake(dtls::kClientKeyExchange) + cipherChange,
         hello.size() + serverHello.size() + 53},
        {"a truncated ClientHello flight", hello + firstBytes(handshake(dtls::kClientKeyExchange), 15), 0},
        {"nothing", {}, 0},
    };
    for (const auto& [name, flight, repeated] : cases) {
        EXPECT_EQ(dtls::repeatedFlightLength(flight), repeated) << name;
    }
}

TEST(DtlsRecords, CutsAtWholeRecordsWithinTheMtu) {
    const Bytes small = handshake(11, 487);   // 500 bytes
    const Bytes large = handshake(11, 1587);  // 1600 bytes
    // These sizes place the limit from 1472 up to 1499 bytes: 500 + 500 + 472 stays together, but
    // a third 500 is cut off. An oversized first record is not cut, and the small one behind it
    // stays with it, 2100 in all. A bad record ends the piece before it, unless it comes first:
    // then the whole input, 23 + 500 bytes, is one piece.
    const struct {
        const char* name;
        Bytes bytes;
        std::size_t length;
        dtls::SplitStop stop;
    } cases[] = {
        {"one record", small, 500, dtls::SplitStop::kNone},
        {"two that fit", small + small, 1000, dtls::SplitStop::kNone},
        {"three that do not", small + small + small, 1000, dtls::SplitStop::kNone},
        {"a last header that does not fit", small + small + handshake(11, 459) + small, 1472,
         dtls::SplitStop::kNone},
        {"a single large record", large, 1600, dtls::SplitStop::kNone},
        {"a large record first", large + small, 2100, dtls::SplitStop::kNone},
        {"a large record later", small + large, 500, dtls::SplitStop::kNone},
        {"a record of no known type", small + record(99, 10), 500, dtls::SplitStop::kBadContentType},
        {"no record at all", record(99, 10) + small, 523, dtls::SplitStop::kBadContentType},
        {"a record past the end", small + firstBytes(small, 499), 500, dtls::SplitStop::kPastEnd},
        {"less than a header", Bytes(5, 22), 5, dtls::SplitStop::kNone},
    };
    for (const auto& [name, bytes, length, stop] : cases) {
        const dtls::SplitLength split = dtls::findSplitLength(bytes);
        EXPECT_EQ(split.length, length) << name;
        EXPECT_EQ(split.stop, stop) << name;
    }
    // On a stop, the result also describes the offending record: where it starts and the body
    // length its header claims, here 487 with only 486 bytes left.
    const dtls::SplitLength pastEnd = dtls::findSplitLength(small + firstBytes(small, 499));
    EXPECT_EQ(pastEnd.offset, 500u);
    EXPECT_EQ(pastEnd.recordLength, 487u);
    EXPECT_EQ(dtls::findSplitLength(small + record(99, 10)).contentType, 99);
}

TEST(SubjectName, SplitsIntoAttributes) {
    using Attributes = std::vector<dtls::SubjectAttribute>;
    // The first equals sign ends the name, so later ones belong to the value. Spaces after a comma
    // are dropped, those inside a value kept. A value may be empty but a name may not, and one bad
    // part rejects the whole text: "CN=a," does not yield CN alone.
    const struct {
        std::string text;
        std::optional<Attributes> attributes;
    } cases[] = {
        {"CN=example", Attributes{{"CN", "example"}}},
        {"CN=example, O=Example Ltd,OU=a=b",
         Attributes{{"CN", "example"}, {"O", "Example Ltd"}, {"OU", "a=b"}}},
        {"commonName=", Attributes{{"commonName", ""}}},
        {"CN=a,   O=b", Attributes{{"CN", "a"}, {"O", "b"}}},
        {"CN", std::nullopt},
        {"=value", std::nullopt},
        {"CN=a,", std::nullopt},
        {"CN=a,,O=b", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals keeps a rejected text distinct from an empty list of attributes.
    for (const auto& [text, attributes] : cases) EXPECT_EQ(dtls::parseSubjectName(text), attributes) << text;
}

}  // namespace
