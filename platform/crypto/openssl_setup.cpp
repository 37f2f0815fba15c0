#include "platform/crypto/openssl_setup.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

#include "platform/core/load_order.hpp"
#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/sync/mutex.hpp"

namespace qel {
namespace {

using OwnedKeyContext = internal::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

constexpr unsigned kProcessKeyBits = 2048;
constexpr unsigned kProcessKeyExponent = 65537;

// Guards the set-up and the tear-down. OpenSSL 3 locks its own state, so this is the only lock we keep.
VANTREL_OUTLIVES_STATICS internal::Mutex g_mutex("opensslInit");
// Read without the lock by opensslInit's quick test; written under it.
std::atomic<bool> g_initialized = false;
// Whether OpenSSL was set up since the last qel::init; stays set after the tear-down. Under g_mutex.
bool g_usedThisCycle = false;
std::atomic<EVP_PKEY*> g_processKey = nullptr;

EVP_PKEY* makeProcessKey() {
    const OwnedKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return nullptr;
    unsigned bits = kProcessKeyBits;
    unsigned exponent = kProcessKeyExponent;
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                                     OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
                                     OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_CTX_set_params(context.get(), parameters) != 1 ||
        EVP_PKEY_generate(context.get(), &key) != 1) {
        return nullptr;
    }
    return key;
}

}  // namespace

void internal::startOpensslCycle() {
    const std::lock_guard lock(g_mutex);
    g_usedThisCycle = false;
}

void priv::opensslInit() {
    if (g_initialized.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(g_mutex);
    if (g_initialized.load(std::memory_order_relaxed)) return;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        AUF_LOG(g_qelLog, auf::LL_Error, "opensslInit: OpenSSL could not be initialised\n");
        return;
    }
    g_usedThisCycle = true;
    g_initialized.store(true, std::memory_order_release);
}

bool priv::opensslInitialized() { return g_initialized.load(std::memory_order_acquire); }

void priv::opensslThreadLocalStop() {
    {
        const std::lock_guard lock(g_mutex);
        if (g_usedThisCycle && !g_initialized.load(std::memory_order_relaxed)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "opensslThreadLocalStop: opensslStop() has been called before this thread exiting\n");
        }
    }
    // OpenSSL itself stays usable after our tear-down, so a thread's state is released in every case; a
    // statically linked OpenSSL has no other way to free it.
    OPENSSL_thread_stop();
}

void priv::opensslStop() {
    if (!opensslInitialized()) return;
    EVP_PKEY_free(g_processKey.exchange(nullptr, std::memory_order_acq_rel));
    opensslThreadLocalStop();
    // OPENSSL_cleanup cannot be undone, and the library must be able to start again.
    const std::lock_guard lock(g_mutex);
    g_initialized.store(false, std::memory_order_release);
}

evp_pkey_st* priv::opensslProcessKey() {
    if (EVP_PKEY* const key = g_processKey.load(std::memory_order_acquire)) return key;
    opensslInit();
    EVP_PKEY* const made = makeProcessKey();
    if (!made) return nullptr;
    EVP_PKEY* published = nullptr;
    if (g_processKey.compare_exchange_strong(published, made, std::memory_order_acq_rel)) return made;
    EVP_PKEY_free(made);  // Another thread's key won.
    return published;
}

}  // namespace qel
