// PKCS #1 RSAPrivateKey in DER, which not every system's encoder can write. OpenSSL's does it.
#pragma once

#include <optional>

#include "platform/crypto/der.hpp"
#include "platform/crypto/secret.hpp"

namespace qel::internal {

// Each part little-endian, as CryptoAPI keeps them.
struct RsaPrivateKeyParts {
    Bytes modulus;
    Bytes publicExponent;
    Bytes privateExponent;
    Bytes prime1;
    Bytes prime2;
    Bytes exponent1;
    Bytes exponent2;
    Bytes coefficient;
};

std::optional<SecretBytes> encodePkcs1PrivateKey(const RsaPrivateKeyParts& key);

}  // namespace qel::internal
