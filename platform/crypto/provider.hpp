// Which of the system's cryptographic interfaces the hashes and the AES ciphers use: CNG, where the system
// has "bcrypt.dll", else CryptoAPI. The choice is made once per start and holds for every object created
// afterwards. DES and RSA always use CryptoAPI.
//
// Only the platform's start and stop write this state, while no other thread of the library runs.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstddef>

#include "qel/api.hpp"

namespace qel::internal {

// The entry points of "bcrypt.dll" that the library calls. A test may fill or empty it itself, and then
// have the provider chosen again.
struct BcryptApi {
    NTSTATUS(WINAPI* openAlgorithmProvider)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    NTSTATUS(WINAPI* closeAlgorithmProvider)(BCRYPT_ALG_HANDLE, ULONG);
    NTSTATUS(WINAPI* getProperty)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
    NTSTATUS(WINAPI* setProperty)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* createHash)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* destroyHash)(BCRYPT_HASH_HANDLE);
    NTSTATUS(WINAPI* hashData)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* finishHash)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* importKey)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                ULONG, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* encrypt)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*,
                              ULONG);
    NTSTATUS(WINAPI* decrypt)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*,
                              ULONG);
    NTSTATUS(WINAPI* destroyKey)(BCRYPT_KEY_HANDLE);

    bool isPresent() const { return openAlgorithmProvider != nullptr; }
};

extern BcryptApi g_bcrypt;

// The algorithms that CNG serves, in the order in which they are opened.
enum class CngAlgorithm { kMd4, kMd5, kSha1, kSha256, kHmacMd5, kHmacSha1, kHmacSha256, kAes, kCount };

// The hash types, whose values reach no file or peer.
enum class QelHashType { kMD4 = 0, kMD5 = 1, kSHA1 = 2, kSHA256 = 3 };
inline constexpr std::size_t kHashTypes = 4;

// What qel::init and qel::stop do for cryptography.
void startCrypto();
void stopCrypto();

// The half of each that leaves "bcrypt.dll" and g_bcrypt alone: start takes CNG if g_bcrypt is filled.
void chooseCryptoProvider();
void releaseCryptoProvider();

bool usingCng();

// Null where CNG is not in use or the algorithm did not open.
BCRYPT_ALG_HANDLE cngAlgorithm(CngAlgorithm algorithm);

// Zero where CryptoAPI is not in use for hashes or the context could not be acquired.
HCRYPTPROV capiHashContext(QelHashType type);

// The provider's line in the platform report.
void logCryptoProvider();

}  // namespace qel::internal
