#include "platform/system/crypto_api.hpp"

#include "platform/system/system_library.hpp"

namespace qel::internal {

const CryptoApi& cryptoApi() {
    static const CryptoApi api = [] {
        CryptoApi loaded = {};
        static SystemLibrary library;
        library.load(L"advapi32.dll", {{"CryptAcquireContextW", loaded.acquireContext},
                                       {"CryptReleaseContext", loaded.releaseContext},
                                       {"CryptGenRandom", loaded.genRandom},
                                       {"CryptCreateHash", loaded.createHash},
                                       {"CryptHashData", loaded.hashData},
                                       {"CryptGetHashParam", loaded.getHashParam},
                                       {"CryptDestroyHash", loaded.destroyHash}});
        return loaded;
    }();
    return api;
}

bool acquireVerificationContext(HCRYPTPROV& provider) {
    const CryptoApi& api = cryptoApi();
    return api.isPresent() &&
           api.acquireContext(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
}

}  // namespace qel::internal
