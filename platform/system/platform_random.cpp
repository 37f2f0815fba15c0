#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): how the C runtime declares rand_s
#include "platform/system/platform_random.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/crypto/capi.hpp"
#include "qel/random.hpp"

namespace qel {

static_assert(sizeof(PlatformRNGHandle) == sizeof(HCRYPTPROV));

bool platformRNGCreate(PlatformRNGHandle& handle) {
    internal::CapiContext context = internal::acquireVerifyContext(nullptr, PROV_RSA_FULL, CRYPT_SILENT);
    if (!context) return false;
    handle = context.release();
    return true;
}

void platformRNGDestroy(PlatformRNGHandle& handle) { internal::CapiContext(std::exchange(handle, 0)); }

bool platformRNGGood(const PlatformRNGHandle& handle) { return handle != 0; }

bool platformRNGGetRandomBytes(const PlatformRNGHandle& handle, void* buffer, unsigned length) {
    if (handle == 0 || !buffer) return false;
    if (length == 0) return true;
    if (!CryptGenRandom(handle, length, static_cast<BYTE*>(buffer))) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "CryptGenRandom: failed to fill buffer with random bytes");
        return false;
    }
    return true;
}

bool platformRNGGetRandomUint64(const PlatformRNGHandle& handle, std::uint64_t& out) {
    return platformRNGGetRandomBytes(handle, &out, sizeof out);
}

bool fillFromOsEntropyPool(void* buffer, unsigned length) {
    PlatformRNGHandle handle = 0;
    if (!platformRNGCreate(handle)) return false;
    const bool filled = platformRNGGetRandomBytes(handle, buffer, length);
    platformRNGDestroy(handle);
    return filled;
}

unsigned internal::getRandomFromRange(unsigned lo, unsigned hi) {
    unsigned random = 0;
    if (const errno_t error = rand_s(&random)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::getRandomFromRange(): failed rand_s(): %d\n", error);
        return kNoRandomValue;
    }
    const std::uint64_t values = std::uint64_t{hi - lo} + 1;
    return lo + static_cast<unsigned>(values * random >> 32);
}

}  // namespace qel
