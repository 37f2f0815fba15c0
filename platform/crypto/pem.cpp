/*
 * Turns RSA keys in DER into PEM text and back. Writing is split in two: the caller asks pemLength
 * for the size, provides a buffer of exactly that size, and writePem fills it. Reading goes line
 * by line: the header picks the label, the lines after it are decoded one at a time into a growing
 * wiping buffer, and the footer with the same label ends the block. Private keys take one more
 * step, which unwraps PKCS #8 down to PKCS #1.
 */
#include "platform/crypto/pem.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "qel/base64.hpp"

namespace qel::internal {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kBegin = "-----BEGIN "sv;
constexpr std::string_view kEnd = "-----END "sv;
constexpr std::string_view kDashes = "-----"sv;
constexpr std::string_view kLineBreaks = "\r\n"sv;

constexpr std::string_view kPublicLabel = "PUBLIC KEY"sv;
constexpr std::string_view kRsaPrivateLabel = "RSA PRIVATE KEY"sv;
constexpr std::string_view kPrivateLabel = "PRIVATE KEY"sv;

// "PRIVATE KEY" is accepted when reading but is not written: a private key gets the PKCS #1 label.
std::string_view labelOf(PemKey key) { return key == PemKey::kPublic ? kPublicLabel : kRsaPrivateLabel; }

// For "PUBLIC KEY" the header has 11 + 10 + 5 = 26 characters and the footer 9 + 10 + 5 = 24, line
// breaks not counted.
std::size_t boundaryLength(std::string_view start, std::string_view label) {
    return start.size() + label.size() + kDashes.size();
}

// Returns the position after the last character copied, so that calls can be chained. The caller
// must have room for the pieces.
char* append(char* out, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) out = std::ranges::copy(piece, out).out;
    return out;
}

// Takes lines off the front of the text; "\r\n" ends one line, and an empty line follows it.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        // Without a further line break the search gives npos, and the minimum turns that into the
        // whole rest.
        const std::size_t end = std::min(rest_.find_first_of(kLineBreaks), rest_.size());
        const std::string_view line = rest_.substr(0, end);
        // Drops the line and one break character. On a last line without a break, end + 1 would
        // lie past the end, which remove_prefix does not allow.
        rest_.remove_prefix(std::min(end + 1, rest_.size()));
        return line;
    }

    bool onlyLineBreaksLeft() const { return rest_.find_first_not_of(kLineBreaks) == std::string_view::npos; }

private:
    std::string_view rest_;
};

bool isBoundary(std::string_view line, std::string_view start, std::string_view label) {
    // The exact length is tested first, so one trailing space is enough to make a line no
    // boundary, and the substr below stays in range.
    return line.size() == boundaryLength(start, label) && line.starts_with(start) &&
           line.ends_with(kDashes) && line.substr(start.size(), label.size()) == label;
}

// The DER of the one block in `text` whose label is one of `labels`, and that label.
std::optional<SecretBytes> decodePem(std::string_view text, std::initializer_list<std::string_view> labels,
                                     std::string_view* foundLabel) {
    LineReader lines(text);
    const std::optional<std::string_view> header = lines.next();
    if (!header) return std::nullopt;
    // The header has to be the first line of the text; an empty line or other text before it makes
    // the decoding fail.
    const auto label = std::ranges::find_if(
        labels, [&](std::string_view candidate) { return isBoundary(*header, kBegin, candidate); });
    if (label == labels.end()) return std::nullopt;

    SecretBytes der;
    for (std::optional<std::string_view> line = lines.next(); line; line = lines.next()) {
        if (isBoundary(*line, kEnd, *label)) {
            // A block without data is refused, and so is text after the footer.
            if (der.empty() || !lines.onlyLineBreaksLeft()) return std::nullopt;
            *foundLabel = *label;
            return der;
        }
        // Grows the buffer to the upper bound for this line, decodes straight into the new part,
        // then cuts it to what was written. When the vector reallocates, its allocator wipes the
        // old memory.
        const std::size_t start = der.size();
        der.resize(start + BASE64::maxDecodedLength(line->size()));
        der.resize(start + BASE64::decode(der.data() + start, line->data(), line->size()));
    }
    return std::nullopt;  // no footer
}

}  // namespace

std::size_t pemLength(PemKey key, std::size_t derLength) {
    const std::string_view label = labelOf(key);
    // The 3 counts the line breaks after the header, the Base64 and the footer. A public key thus
    // takes 26 + 24 + 3 = 53 characters besides its Base64.
    return boundaryLength(kBegin, label) + BASE64::encodedLength(derLength) + boundaryLength(kEnd, label) + 3;
}

void writePem(PemKey key, Bytes der, std::span<char> out) {
    const std::string_view label = labelOf(key);
    char* const base64 = append(out.data(), {kBegin, label, kDashes, "\n"sv});
    // The Base64 text's terminator lands where its line break goes.
    BASE64::encode(base64, der.data(), der.size());
    // Must follow the encoding, because its first "\n" overwrites the terminator.
    append(base64 + BASE64::encodedLength(der.size()), {"\n"sv, kEnd, label, kDashes, "\n"sv});
}

std::optional<SecretBytes> decodePemPublicKey(std::string_view text) {
    std::string_view label;
    return decodePem(text, {kPublicLabel}, &label);
}

std::optional<SecretBytes> decodePemPrivateKey(std::string_view text) {
    std::string_view label;
    std::optional<SecretBytes> der = decodePem(text, {kRsaPrivateLabel, kPrivateLabel}, &label);
    // A failed decoding and an "RSA PRIVATE KEY" block both leave here as they are, the latter
    // being PKCS #1 already.
    if (!der || label != kPrivateLabel) return der;
    if (const std::optional<Bytes> pkcs1 = unwrapDerPrivateKeyInfo(*der)) {
        return SecretBytes(pkcs1->begin(), pkcs1->end());
    }
    // No PKCS #8 wrapper was found, so the bytes are passed on as PKCS #1 without a check of their
    // content.
    return der;
}

}  // namespace qel::internal
