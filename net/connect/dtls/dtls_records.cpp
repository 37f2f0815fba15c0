/*
 * Reads DTLS record headers from raw bytes and answers two questions about a flight: how much of
 * its start to leave out, and where its first datagram ends. Both walks rest on parseRecordHeader,
 * whose length field leads from one record to the next through recordEnd. singleHandshakeMessage
 * looks one level deeper, at the message inside a record. No state is kept between calls, so
 * cutting a long flight takes a further findSplitLength call on the rest.
 */
#include "net/connect/dtls/dtls_records.hpp"

namespace vtnet::internal::dtls {

namespace {

// The handshake header begins with a one-byte type, so the three-byte message length lies at bytes
// 14 to 16 of the record.
constexpr std::size_t kHandshakeLengthOffset = kRecordHeaderLength + 1;

std::uint64_t bigEndian(Bytes bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

std::size_t recordEnd(std::size_t offset, const RecordHeader& header) {
    return offset + kRecordHeaderLength + header.length;
}

// The header of the record at `offset`, or nothing at the end of the flight.
std::optional<RecordHeader> headerAt(Bytes bytes, std::size_t offset) {
    // A record's length may claim more bytes than the flight has, which puts the offset past the
    // end, where subspan is undefined.
    return offset <= bytes.size() ? parseRecordHeader(bytes.subspan(offset)) : std::nullopt;
}

std::size_t repeatedClientHelloLength(Bytes flight) {
    const std::optional<RecordHeader> hello = parseRecordHeader(flight);
    if (!hello || flight.size() <= kRecordHeaderLength || singleHandshakeMessage(flight) != kClientHello) {
        return 0;
    }
    const std::size_t helloEnd = recordEnd(0, *hello);
    std::size_t offset = helloEnd;
    while (const std::optional<RecordHeader> header = headerAt(flight, offset)) {
        if (header->contentType != kHandshake) break;
        const std::optional<std::uint8_t> type = singleHandshakeMessage(flight.subspan(offset));
        // A fragment yields no type, so it matches neither and is stepped over.
        if (type == kCertificateVerify || type == kClientKeyExchange) return helloEnd;
        offset = recordEnd(offset, *header);
    }
    return 0;
}

std::size_t repeatedServerHelloLength(Bytes flight) {
    const std::optional<RecordHeader> hello = parseRecordHeader(flight);
    if (!hello || singleHandshakeMessage(flight) != kServerHello) return 0;
    std::size_t offset = recordEnd(0, *hello);
    while (const std::optional<RecordHeader> header = headerAt(flight, offset)) {
        if (header->contentType == kChangeCipherSpec ||
            singleHandshakeMessage(flight.subspan(offset)) == kNewSessionTicket) {
            // The record found here stays in the flight: with a 100-byte ServerHello record and a
            // 900-byte Certificate record before a ChangeCipherSpec, 1000 is returned.
            return offset;
        }
        offset = recordEnd(offset, *header);
    }
    return 0;
}

bool isRecordType(std::uint8_t contentType) {
    return contentType >= kChangeCipherSpec && contentType <= kApplicationData;
}

}  // namespace

std::optional<RecordHeader> parseRecordHeader(Bytes bytes) {
    if (bytes.size() < kRecordHeaderLength) return std::nullopt;
    return RecordHeader{
        .contentType = bytes[0],
        .version = static_cast<std::uint16_t>(bigEndian(bytes.subspan(1, 2))),
        .epoch = static_cast<std::uint16_t>(bigEndian(bytes.subspan(3, 2))),
        .sequence = bigEndian(bytes.subspan(5, 6)),
        .length = static_cast<std::uint16_t>(bigEndian(bytes.subspan(11, 2))),
    };
}

std::optional<std::uint8_t> singleHandshakeMessage(Bytes bytes) {
    const std::optional<RecordHeader> header = parseRecordHeader(bytes);
    if (!header || header->contentType != kHandshake || bytes.size() < kHandshakeLengthOffset + 3) {
        return std::nullopt;
    }
    const std::uint64_t messageLength = bigEndian(bytes.subspan(kHandshakeLengthOffset, 3));
    // A message of 88 bytes needs a record length of 100. A fragment states the length of the
    // whole message and so does not match.
    if (header->length != messageLength + kHandshakeHeaderLength) return std::nullopt;
    return bytes[kRecordHeaderLength];
}

std::size_t repeatedFlightLength(Bytes flight) {
    const std::size_t clientHello = repeatedClientHelloLength(flight);
    // The ClientHello's length is nonzero only after a later header was parsed, so it lies within
    // the flight and subspan is valid.
    return clientHello + repeatedServerHelloLength(flight.subspan(clientHello));
}

SplitLength findSplitLength(Bytes bytes, std::size_t mtu) {
    SplitLength split;
    std::size_t end = 0;        // of the whole records walked
    std::size_t lastStart = 0;  // of the last of them
    while (end + kRecordHeaderLength <= mtu) {
        // Here end cannot lie beyond the data: a record that reaches past it stops the walk before
        // end moves on.
        const std::optional<RecordHeader> header = parseRecordHeader(bytes.subspan(end));
        if (!header) break;
        if (!isRecordType(header->contentType)) {
            split.stop = SplitStop::kBadContentType;
            split.contentType = header->contentType;
        } else if (recordEnd(end, *header) > bytes.size()) {
            split.stop = SplitStop::kPastEnd;
            split.recordLength = header->length;
        }
        if (split.stop != SplitStop::kNone) {
            split.offset = end;
            split.length = end > 0 ? end : bytes.size();
            return split;
        }
        lastStart = end;
        end = recordEnd(end, *header);
    }
    if (end == 0) {
        split.length = bytes.size();
    } else {
        // With an mtu of 1472 and three records of 713 bytes, the walk ends at 2139 with lastStart
        // at 1426, so the length is 1426.
        split.length = end <= mtu ? end : lastStart > 0 ? lastStart : bytes.size();
    }
    return split;
}

}  // namespace vtnet::internal::dtls
