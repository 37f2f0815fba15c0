// The parts of RSA keys in DER (X.690) that the library reads itself. Bytes in, values out: no system call,
// so that it also compiles natively.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qel/api.hpp"

namespace qel::internal {

using Bytes = std::span<const std::uint8_t>;

// Big-endian, without leading zeros, and never empty.
struct RsaPublicKey {
    Bytes modulus;
    Bytes exponent;
};

// An X.509 SubjectPublicKeyInfo that spans all of `der` and holds a PKCS #1 RSAPublicKey. The algorithm is
// not looked at: a key of another kind does not have that shape.
std::optional<RsaPublicKey> decodeDerPublicKey(Bytes der);

// Whether `der` is one SEQUENCE and nothing else, which the system's decoders do not insist on.
bool isOneDerSequence(Bytes der);

// The PKCS #1 RSAPrivateKey inside a PKCS #8 PrivateKeyInfo for rsaEncryption that spans all of `der`.
std::optional<Bytes> unwrapDerPrivateKeyInfo(Bytes der);

}  // namespace qel::internal
