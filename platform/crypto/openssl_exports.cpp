// The two OpenSSL entry points that the DLL exports for hosts.
#include <windows.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "platform/crypto/capi.hpp"
#include "platform/crypto/openssl_setup.hpp"
#include "qel/openssl.hpp"

namespace {

constexpr std::size_t kSeedBytes = 64;
constexpr double kSeedEntropyBytes = 64.0;

}  // namespace

int SSL_library_init() {
    qel::priv::opensslInit();
    return qel::priv::opensslInitialized() ? 1 : 0;
}

// Exported as "RAND_poll" by the module definition; the static OpenSSL in the DLL defines that name itself.
extern "C" int qelRandPoll() {
    const qel::internal::CapiContext context =
        qel::internal::acquireVerifyContext(nullptr, PROV_RSA_FULL, CRYPT_SILENT);
    if (!context) return 0;
    std::array<unsigned char, kSeedBytes> seed;
    if (!CryptGenRandom(context.get(), seed.size(), seed.data())) return 0;
    RAND_add(seed.data(), seed.size(), kSeedEntropyBytes);
    OPENSSL_cleanse(seed.data(), seed.size());
    return 1;
}
