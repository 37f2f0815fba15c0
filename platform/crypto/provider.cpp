/*
 * Decides at start which system interface does the cryptography and keeps the handles that the
 * hash and cipher objects borrow. startCrypto fills g_bcrypt from the library and then chooses: a
 * filled table opens the CNG algorithms, an empty one acquires a CryptoAPI context per hash type.
 * A handle that cannot be opened is logged and left null or zero, so one missing algorithm does
 * not stop the others. The accessors only read the arrays, so the handles they return are good
 * until releaseCryptoProvider.
 */
#include "platform/crypto/provider.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/crypto/capi.hpp"
#include "platform/system/system_library.hpp"

namespace qel::internal {
namespace {

struct CngAlgorithmName {
    const wchar_t* name;
    ULONG flags;
};

// Indexed by CngAlgorithm, so the rows must keep that order. kHmacMd5 is 4 and finds the fifth
// row, which has the same name as plain MD5 and differs by the HMAC flag.
constexpr CngAlgorithmName kCngAlgorithms[] = {
    {BCRYPT_MD4_ALGORITHM, 0},
    {BCRYPT_MD5_ALGORITHM, 0},
    {BCRYPT_SHA1_ALGORITHM, 0},
    {BCRYPT_SHA256_ALGORITHM, 0},
    {BCRYPT_MD5_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG},
    {BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG},
    {BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG},
    {BCRYPT_AES_ALGORITHM, 0},
};
// Catches a missing or extra row, but not two rows that were swapped.
static_assert(std::size(kCngAlgorithms) == static_cast<std::size_t>(CngAlgorithm::kCount));

// SHA-256 came with the RSA/AES provider type.
constexpr DWORD kCapiHashProviderTypes[kHashTypes] = {PROV_RSA_FULL, PROV_RSA_FULL, PROV_RSA_FULL,
                                                      PROV_RSA_AES};

// Must stay loaded for as long as g_bcrypt points into it.
SystemLibrary g_library;
bool g_usingCng = false;
std::array<BCRYPT_ALG_HANDLE, std::size(kCngAlgorithms)> g_cngAlgorithms{};
// Without destructors, which would run where no system library may be called.
std::array<HCRYPTPROV, kHashTypes> g_capiHashContexts{};

bool loadBcrypt() {
    return g_library.load(L"bcrypt.dll", {{"BCryptOpenAlgorithmProvider", g_bcrypt.openAlgorithmProvider},
                                          {"BCryptCloseAlgorithmProvider", g_bcrypt.closeAlgorithmProvider},
                                          {"BCryptGetProperty", g_bcrypt.getProperty},
                                          {"BCryptSetProperty", g_bcrypt.setProperty},
                                          {"BCryptCreateHash", g_bcrypt.createHash},
                                          {"BCryptDestroyHash", g_bcrypt.destroyHash},
                                          {"BCryptHashData", g_bcrypt.hashData},
                                          {"BCryptFinishHash", g_bcrypt.finishHash},
                                          {"BCryptImportKey", g_bcrypt.importKey},
                                          {"BCryptEncrypt", g_bcrypt.encrypt},
                                          {"BCryptDecrypt", g_bcrypt.decrypt},
                                          {"BCryptDestroyKey", g_bcrypt.destroyKey}});
}

void openCngAlgorithms() {
    for (std::size_t i = 0; i < std::size(kCngAlgorithms); ++i) {
        const CngAlgorithmName& algorithm = kCngAlgorithms[i];
        // NTSTATUS is zero on success, so a nonzero value takes the failure branch.
        if (const NTSTATUS status = g_bcrypt.openAlgorithmProvider(&g_cngAlgorithms[i], algorithm.name,
                                                                   nullptr, algorithm.flags)) {
            // Whatever a failed call left behind is dropped, because releaseCryptoProvider closes
            // the entries that are not null.
            g_cngAlgorithms[i] = nullptr;
            AUF_LOG(
                g_qelLog, auf::LL_Debug4,
                "qel::internal::initHashProvider: BCryptOpenAlgorithmProvider for %ls failed with NTSTATUS "
                "0x%x\n",
                algorithm.name, status);
        }
    }
    // Every AES object chains its blocks, so the shared handle is set once.
    BCRYPT_ALG_HANDLE& aes = g_cngAlgorithms[static_cast<std::size_t>(CngAlgorithm::kAes)];
    if (!aes) return;
    // The property's size is in bytes and includes the terminator: 16 wide characters make 32
    // bytes.
    wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
    if (const NTSTATUS status =
            g_bcrypt.setProperty(aes, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof mode, 0)) {
        AUF_LOG(
            g_qelLog, auf::LL_Debug4,
            "qel::internal::initHashProvider: BCryptSetProperty(ChainingMode) failed with NTSTATUS 0x%x\n",
            status);
        // Without CBC the handle would chain in another mode, so it is given up. `aes` refers to
        // the array entry, which becomes null, and CNG ciphers then report that they are not good.
        g_bcrypt.closeAlgorithmProvider(std::exchange(aes, nullptr), 0);
    }
}

void acquireCapiHashContexts() {
    for (std::size_t type = 0; type < kHashTypes; ++type) {
        // The wrapper lets go of the context, because the global array holds plain handles;
        // releaseCryptoProvider has to release them.
        g_capiHashContexts[type] = acquireVerifyContext(nullptr, kCapiHashProviderTypes[type]).release();
        if (g_capiHashContexts[type] == 0) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::internal::initHashProvider: CryptAcquireContextW for hash type %d failed with "
                    "error %d\n",
                    static_cast<int>(type), GetLastError());
        }
    }
}

}  // namespace

// Constant initialization leaves the table empty before any code runs, so isPresent() is false
// until it is filled.
constinit BcryptApi g_bcrypt = {};

void startCrypto() {
    // isPresent() looks at one pointer only, so a partly filled table would pass for a complete
    // one. Emptying it sends the choice to CryptoAPI.
    if (!loadBcrypt()) g_bcrypt = {};
    chooseCryptoProvider();
}

// The order matters: closing the handles calls through g_bcrypt, and the pointers must be gone
// before the library they point into.
void stopCrypto() {
    releaseCryptoProvider();
    g_bcrypt = {};
    g_library.unload();
}

// Before a second choice, releaseCryptoProvider must run, or the open handles would be overwritten
// and lost.
void chooseCryptoProvider() {
    g_usingCng = g_bcrypt.isPresent();
    if (g_usingCng) {
        openCngAlgorithms();
    } else {
        acquireCapiHashContexts();
    }
}

// Goes through both arrays without asking which provider is in use, since entries that were not
// opened are null or zero. Exchanging each handle for an empty one makes a second call harmless.
void releaseCryptoProvider() {
    for (BCRYPT_ALG_HANDLE& algorithm : g_cngAlgorithms) {
        if (algorithm) g_bcrypt.closeAlgorithmProvider(std::exchange(algorithm, nullptr), 0);
    }
    for (HCRYPTPROV& context : g_capiHashContexts) {
        if (context != 0) releaseContext(std::exchange(context, 0));
    }
    g_usingCng = false;
}

bool usingCng() { return g_usingCng; }

BCRYPT_ALG_HANDLE cngAlgorithm(CngAlgorithm algorithm) {
    // kCount is not a valid argument, as it is one past the last entry.
    return g_cngAlgorithms[static_cast<std::size_t>(algorithm)];
}

HCRYPTPROV capiHashContext(QelHashType type) { return g_capiHashContexts[static_cast<std::size_t>(type)]; }

void logCryptoProvider() {
    if (g_usingCng) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "Using CNG to implement cryptographic functions (bcrypt.dll available)\n");
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "Using CAPI to implement cryptographic functions (bcrypt.dll not available)\n");
    }
}

}  // namespace qel::internal
