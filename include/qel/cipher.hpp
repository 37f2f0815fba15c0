// AES in CBC mode with PKCS #7 padding, and DES in ECB mode, over the system's cryptographic services.
//
// An object belongs to one thread at a time. Create them while the library runs (between qel::init and
// qel::stop). One that could not be created, such as an AES object of a key length that AES does not have,
// answers every call with false. Until a key has been taken, the operations on data fail, though the object
// is good. A failed operation leaves the object not good until clear.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel {
namespace internal {
class SymmetricCipher;
}  // namespace internal

enum class CryptoOperation { kEncrypt = 0, kDecrypt = 1 };

// Encrypts or decrypts one message after another with one key.
class VANTREL_API AESCrypto {
public:
    // A key length of 16, 24 or 32 bytes selects AES-128, AES-192 or AES-256.
    AESCrypto(CryptoOperation operation, std::size_t keyLength);
    // The same, then setIV(iv) and setKey(key).
    AESCrypto(CryptoOperation operation, const char* key, std::size_t keyLength, const char* iv);
    ~AESCrypto();
    AESCrypto(const AESCrypto&) = delete;
    AESCrypto& operator=(const AESCrypto&) = delete;

    // Keeps a copy of one block (16 bytes), from which each message's chain starts once setKey has taken
    // it: it comes before setKey.
    bool setIV(const char* iv);
    // Takes a key of the constructed length.
    bool setKey(const char* key);

    // Encrypts or decrypts `length` bytes, a multiple of 16, continuing the message. `dst` may be `src`.
    bool update(char* dst, const char* src, std::size_t& length);
    // Ends the message: encryption adds 1 to 16 bytes of padding, so `dst` needs room for length + 16;
    // decryption checks and removes them. `length` becomes the number of bytes written. The next message
    // starts from the IV again.
    bool finalize(char* dst, const char* src, std::size_t& length);

    // Forgets the key and the IV, and tries to make the object good again.
    void clear();
    bool isGood() const;

private:
    internal::SymmetricCipher* impl_;
};

// For protocols that still need it, such as NTLM. Each block is encrypted on its own, without padding.
class VANTREL_API DESCrypto {
public:
    DESCrypto();
    DESCrypto(const char* key, std::size_t keyLength);
    ~DESCrypto();
    DESCrypto(const DESCrypto&) = delete;
    DESCrypto& operator=(const DESCrypto&) = delete;

    // Only keys of 8 bytes; their parity bits are ignored.
    bool setKey(const char* key, std::size_t keyLength);

    // `length` is a multiple of 8. `dst` may be `src`.
    bool encrypt(char* dst, const char* src, std::size_t length);
    bool decrypt(char* dst, const char* src, std::size_t length);

    // Forgets the key, and tries to make the object good again.
    void clear();
    bool isGood() const;

private:
    internal::SymmetricCipher* impl_;
};

}  // namespace qel
