// RSA keys in DER, as the library reads them itself.
#include "platform/crypto/der.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_input.hpp"

namespace q = qel::internal;

namespace {

// Compares addresses, not contents, so a part passes only if it is a view into the whole and not a
// copy. An empty part at the very end passes too.
bool within(q::Bytes part, q::Bytes whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const q::Bytes der(data, size);
    if (const std::optional<q::RsaPublicKey> key = q::decodeDerPublicKey(der)) {
        FUZZ_CHECK(!key->modulus.empty() && !key->exponent.empty());
        FUZZ_CHECK(within(key->modulus, der) && within(key->exponent, der));
        FUZZ_CHECK(q::isOneDerSequence(der));
    }
    // Tried on the same bytes whether or not they read as a public key.
    if (const std::optional<q::Bytes> inner = q::unwrapDerPrivateKeyInfo(der))
        FUZZ_CHECK(within(*inner, der));
    return 0;
}
