// RSA encryption with OAEP padding (SHA-1, no label), and RSA key pairs with their PEM and DER forms, over
// the system's cryptographic services.
//
// An object belongs to one thread at a time. Create them while the library runs (between qel::init and
// qel::stop). One that could not be created answers every call with false. Failures are logged.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel {
namespace internal {
class WinAsymmCryptoCapiImpl;
class WinKeyPairGenerationCapiImpl;
}  // namespace internal

// Public keys are X.509 SubjectPublicKeyInfo, private keys PKCS #1 RSAPrivateKey. PEM text has one block
// from its header to its footer: "PUBLIC KEY", or "RSA PRIVATE KEY" (read also as "PRIVATE KEY", which may
// hold PKCS #8 instead).
enum class KeyFormat { kPem = 0, kDer = 1 };

// Encrypts and decrypts single blocks with one key.
class VANTREL_API RSACrypto {
public:
    RSACrypto();
    ~RSACrypto();
    RSACrypto(const RSACrypto&) = delete;
    RSACrypto& operator=(const RSACrypto&) = delete;

    // Each replaces the key, unless the data is not a key of that format; then nothing changes.
    bool setPublicKey(KeyFormat format, const char* data, std::size_t length);
    bool setPrivateKey(KeyFormat format, const char* data, std::size_t length);

    // The modulus in bits, or 0 without a key.
    int keyLength() const;

    // Encrypts at most keyLength() / 8 - 42 bytes into a block of keyLength() / 8 bytes, big-endian as the
    // standard has it; `dst` needs room for that, and `outLength` becomes its length. Either key serves.
    bool encrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                 std::size_t& outLength);
    // Decrypts one such block with the private key. `dst` needs room for keyLength() / 8 bytes.
    bool decrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                 std::size_t& outLength);

    // Forgets the key.
    void clear();
    bool isGood() const;

private:
    internal::WinAsymmCryptoCapiImpl* impl_;
};

// Generates a key pair, and exports it or gives it to an RSACrypto.
class VANTREL_API RSAKeyPair {
public:
    RSAKeyPair();
    ~RSAKeyPair();
    RSAKeyPair(const RSAKeyPair&) = delete;
    RSAKeyPair& operator=(const RSAKeyPair&) = delete;

    // Replaces the pair with a new one whose modulus has that many bits. Slow: seconds for 2048 bits.
    bool generateKeys(unsigned bits);
    bool hasKeys() const;

    // Sets `outLength` to the size of the key in that format, and writes it if `dstSize` is that large.
    // PEM is written without a terminator.
    bool exportPrivateKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength);
    bool exportPublicKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength);

    // Give the object that key.
    bool rsaSetPrivateKey(RSACrypto& crypto);
    bool rsaSetPublicKey(RSACrypto& crypto);

    // Forgets the pair.
    void clear();
    bool isGood() const;

private:
    internal::WinKeyPairGenerationCapiImpl* impl_;
};

}  // namespace qel
