// Ownership of CryptoAPI's handles, which are numbers rather than pointers.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <utility>

#include "platform/core/owned.hpp"
#include "qel/api.hpp"

namespace qel::internal {

// Zero when there is none.
template <typename Handle, auto Release>
class CapiOwned {
public:
    CapiOwned() = default;
    explicit CapiOwned(Handle handle) : handle_(handle) {}
    CapiOwned(CapiOwned&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    CapiOwned& operator=(CapiOwned&& other) noexcept {
        reset(std::exchange(other.handle_, 0));
        return *this;
    }
    CapiOwned(const CapiOwned&) = delete;
    CapiOwned& operator=(const CapiOwned&) = delete;
    ~CapiOwned() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

    // For a function that writes a new handle.
    Handle* put() {
        reset();
        return &handle_;
    }

    Handle release() { return std::exchange(handle_, 0); }

    void reset(Handle handle = 0) {
        if (handle_ != 0) Release(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = 0;
};

inline void releaseContext(HCRYPTPROV context) { CryptReleaseContext(context, 0); }

using CapiContext = CapiOwned<HCRYPTPROV, releaseContext>;
using CapiKey = CapiOwned<HCRYPTKEY, CryptDestroyKey>;
using CapiHash = CapiOwned<HCRYPTHASH, CryptDestroyHash>;

// A context without a key container, from the default provider of the type when `provider` is null. None on
// failure, with the system's error left for GetLastError.
inline CapiContext acquireVerifyContext(const wchar_t* provider, DWORD type, DWORD flags = 0) {
    HCRYPTPROV context = 0;
    if (!CryptAcquireContextW(&context, nullptr, provider, type, CRYPT_VERIFYCONTEXT | flags)) return {};
    return CapiContext(context);
}

// What RSA objects and key pairs work in.
inline CapiContext acquireRsaContext() {
    return acquireVerifyContext(MS_STRONG_PROV_W, PROV_RSA_FULL, CRYPT_SILENT);
}

inline void localFree(void* block) { LocalFree(block); }

// What CryptoAPI allocates for its results.
template <typename T>
using LocalMemory = Owned<T, localFree>;

}  // namespace qel::internal
