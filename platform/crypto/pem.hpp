// RSA keys as PEM text (RFC 7468). Bytes in, values out: no system call, so that it also compiles natively.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/crypto/der.hpp"
#include "platform/crypto/secret.hpp"

namespace qel::internal {

enum class PemKey {
    kPublic,   // "PUBLIC KEY": an X.509 SubjectPublicKeyInfo
    kPrivate,  // "RSA PRIVATE KEY": a PKCS #1 RSAPrivateKey
};

// What writePem writes for that much DER: the header line, the Base64 on one line, and the footer line.
std::size_t pemLength(PemKey key, std::size_t derLength);

// Fills all of `out`, which is pemLength() long, and writes no terminator.
void writePem(PemKey key, Bytes der, std::span<char> out);

// The DER inside the text, which is one block of that key from its header to its footer; line breaks
// after the footer are allowed. A private key may also be labelled "PRIVATE KEY", and then hold PKCS #8 or
// PKCS #1; either way the result is PKCS #1. Each line is Base64 of its own.
std::optional<SecretBytes> decodePemPublicKey(std::string_view text);
std::optional<SecretBytes> decodePemPrivateKey(std::string_view text);

}  // namespace qel::internal
