#include "platform/crypto/der.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qel::internal {
namespace {

enum Tag : std::uint8_t {
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kObjectIdentifier = 0x06,
    kSequence = 0x30,
};

constexpr std::uint8_t kLongLength = 0x80;
constexpr std::size_t kMostLengthBytes = 15;

// 1.2.840.113549.1.1.1
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Takes one element after another off the front of its bytes.
class DerReader {
public:
    explicit DerReader(Bytes bytes) : rest_(bytes) {}

    bool atEnd() const { return rest_.empty(); }

    // The contents of the next element, if it has this tag and fits in what is left.
    std::optional<Bytes> read(Tag tag) {
        if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
        std::size_t length = rest_[1];
        std::size_t header = 2;
        if (length >= kLongLength) {
            const std::size_t lengthBytes = length - kLongLength;
            // Zero length bytes is BER's indefinite form.
            if (lengthBytes == 0 || lengthBytes > kMostLengthBytes || lengthBytes > rest_.size() - header) {
                return std::nullopt;
            }
            length = 0;
            for (const std::uint8_t byte : rest_.subspan(header, lengthBytes)) {
                // Checked before it grows, so that a length too long for size_t is refused, not wrapped.
                if (length > (rest_.size() >> 8)) return std::nullopt;
                length = length << 8 | byte;
            }
            header += lengthBytes;
        }
        if (length > rest_.size() - header) return std::nullopt;
        const Bytes contents = rest_.subspan(header, length);
        rest_ = rest_.subspan(header + length);
        return contents;
    }

    // A non-negative INTEGER without its leading zeros; at least one byte.
    std::optional<Bytes> readUnsigned() {
        std::optional<Bytes> integer = read(kInteger);
        if (!integer || integer->empty() || (integer->front() & 0x80) != 0) return std::nullopt;
        while (integer->size() > 1 && integer->front() == 0) integer = integer->subspan(1);
        return integer;
    }

    // The contents of a SEQUENCE that is all that is left.
    std::optional<DerReader> readLastSequence() {
        const std::optional<Bytes> sequence = read(kSequence);
        if (!sequence || !atEnd()) return std::nullopt;
        return DerReader(*sequence);
    }

private:
    Bytes rest_;
};

bool isZero(Bytes integer) { return integer.size() == 1 && integer[0] == 0; }

}  // namespace

std::optional<RsaPublicKey> decodeDerPublicKey(Bytes der) {
    std::optional<DerReader> info = DerReader(der).readLastSequence();
    if (!info || !info->read(kSequence)) return std::nullopt;
    const std::optional<Bytes> bits = info->read(kBitString);
    if (!bits || !info->atEnd() || bits->empty() || (*bits)[0] != 0) return std::nullopt;

    std::optional<DerReader> key = DerReader(bits->subspan(1)).readLastSequence();
    if (!key) return std::nullopt;
    const std::optional<Bytes> modulus = key->readUnsigned();
    const std::optional<Bytes> exponent = key->readUnsigned();
    if (!modulus || !exponent || !key->atEnd() || isZero(*modulus) || isZero(*exponent)) return std::nullopt;
    return RsaPublicKey{*modulus, *exponent};
}

bool isOneDerSequence(Bytes der) { return DerReader(der).readLastSequence().has_value(); }

std::optional<Bytes> unwrapDerPrivateKeyInfo(Bytes der) {
    std::optional<DerReader> info = DerReader(der).readLastSequence();
    if (!info) return std::nullopt;
    const std::optional<Bytes> version = info->readUnsigned();
    const std::optional<Bytes> algorithm = info->read(kSequence);
    if (!version || !isZero(*version) || !algorithm) return std::nullopt;
    const std::optional<Bytes> identifier = DerReader(*algorithm).read(kObjectIdentifier);
    if (!identifier || !std::ranges::equal(*identifier, kRsaEncryption)) return std::nullopt;
    // Any attributes follow the key.
    std::optional<Bytes> key = info->read(kOctetString);
    if (!key || key->empty()) return std::nullopt;
    return key;
}

}  // namespace qel::internal
