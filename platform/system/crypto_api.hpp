// The CryptoAPI functions that the platform's random numbers need.
//
// They are loaded rather than linked, so that the DLL imports nothing but the kernel, Winsock and the C
// runtime.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include "qel/api.hpp"

namespace qel::internal {

// All or none.
struct CryptoApi {
    decltype(&CryptAcquireContextW) acquireContext;
    decltype(&CryptReleaseContext) releaseContext;
    decltype(&CryptGenRandom) genRandom;
    decltype(&CryptCreateHash) createHash;
    decltype(&CryptHashData) hashData;
    decltype(&CryptGetHashParam) getHashParam;
    decltype(&CryptDestroyHash) destroyHash;

    bool isPresent() const { return acquireContext != nullptr; }
};

// Loaded on the first call, from any thread, and kept until the process ends.
const CryptoApi& cryptoApi();

// A context of the full RSA provider type without keys, which serves random numbers and hashes. False
// where the system has none.
bool acquireVerificationContext(HCRYPTPROV& provider);

}  // namespace qel::internal
