// RSA keys as PEM text.
#include "platform/crypto/pem.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.hpp"

namespace q = qel::internal;

namespace {

// A key that was read is written again and reads back the same.
void roundTrip(q::PemKey kind, const std::optional<qel::internal::SecretBytes>& der) {
    if (!der) return;
    std::string text(q::pemLength(kind, der->size()), '\0');
    q::writePem(kind, *der, text);
    const auto again =
        kind == q::PemKey::kPublic ? q::decodePemPublicKey(text) : q::decodePemPrivateKey(text);
    FUZZ_CHECK(again && *again == *der);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip(q::PemKey::kPublic, q::decodePemPublicKey(text));
    roundTrip(q::PemKey::kPrivate, q::decodePemPrivateKey(text));
    return 0;
}
