#include "platform/crypto/hash.hpp"

#include <algorithm>
#include <new>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/crypto/capi.hpp"
#include "platform/crypto/secret.hpp"

namespace qel {
namespace internal {
namespace {

struct HashTypeInfo {
    ALG_ID capiAlgorithm;
    std::size_t digestLength;
    CngAlgorithm plain;
    CngAlgorithm hmac;  // kCount for none
};

constexpr HashTypeInfo kHashTypeInfo[kHashTypes] = {
    {CALG_MD4, 16, CngAlgorithm::kMd4, CngAlgorithm::kCount},
    {CALG_MD5, 16, CngAlgorithm::kMd5, CngAlgorithm::kHmacMd5},
    {CALG_SHA1, 20, CngAlgorithm::kSha1, CngAlgorithm::kHmacSha1},
    {CALG_SHA_256, 32, CngAlgorithm::kSha256, CngAlgorithm::kHmacSha256},
};

constexpr std::size_t kLongestDigest = 32;

const HashTypeInfo& infoOf(QelHashType type) { return kHashTypeInfo[static_cast<std::size_t>(type)]; }

// The system takes at most 4 GiB at a time.
template <typename Feed>
bool feedInChunks(const void* data, std::size_t length, Feed feed) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length != 0) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length, MAXDWORD));
        if (!feed(const_cast<std::uint8_t*>(bytes), chunk)) return false;
        bytes += chunk;
        length -= chunk;
    }
    return true;
}

class WinHashCapiImpl final : public HashImpl {
public:
    explicit WinHashCapiImpl(QelHashType type)
        : algorithm_(infoOf(type).capiAlgorithm), context_(capiHashContext(type)) {
        if (context_ == 0) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinHashCapiImpl::WinHashCapiImpl: no hash provider\n");
            return;
        }
        good_ = CryptCreateHash(context_, algorithm_, 0, 0, hash_.put());
        if (!good_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCapiImpl::WinHashCapiImpl: CryptCreateHash failed with error %d\n",
                    GetLastError());
        }
    }

    void update(const void* data, std::size_t length) override {
        if (!good_) return;
        good_ = feedInChunks(data, length, [&](BYTE* bytes, DWORD chunk) {
            return CryptHashData(hash_.get(), bytes, chunk, 0) != FALSE;
        });
        if (!good_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinHashCapiImpl::update: CryptHashData failed with error %d\n",
                    GetLastError());
        }
    }

    void finalize(unsigned char* out) override {
        if (!good_) return;
        BYTE digest[kLongestDigest];
        DWORD length = sizeof digest;
        good_ = CryptGetHashParam(hash_.get(), HP_HASHVAL, digest, &length, 0);
        if (!good_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCapiImpl::finalize: CryptGetHashParam failed with error %d\n", GetLastError());
            return;
        }
        std::copy_n(digest, length, out);
    }

    void clear() override {
        if (context_ == 0) return;
        good_ = CryptCreateHash(context_, algorithm_, 0, 0, hash_.put());
        if (!good_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCapiImpl::clear: CryptCreateHash failed with error %d\n", GetLastError());
        }
    }

    bool isGood() const override { return good_; }

private:
    const ALG_ID algorithm_;
    const HCRYPTPROV context_;  // the provider's, for as long as the platform runs
    CapiHash hash_;
    bool good_ = false;
};

void freeFromProcessHeap(void* block) { HeapFree(GetProcessHeap(), 0, block); }
void destroyCngHash(void* hash) { g_bcrypt.destroyHash(hash); }

class WinHashCngImpl final : public HashImpl {
public:
    WinHashCngImpl(BCRYPT_ALG_HANDLE algorithm, std::span<const std::uint8_t> secret)
        : algorithm_(algorithm), secret_(secret.begin(), secret.end()) {
        if (!algorithm_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinHashCngImpl::WinHashCngImpl: no hash provider\n");
            return;
        }
        if (!readLength(BCRYPT_OBJECT_LENGTH, objectLength_) ||
            !readLength(BCRYPT_HASH_LENGTH, digestLength_) || digestLength_ > kLongestDigest) {
            return;
        }
        object_.reset(HeapAlloc(GetProcessHeap(), 0, objectLength_));
        if (!object_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinHashCngImpl::WinHashCngImpl: out of memory\n");
            return;
        }
        if (const NTSTATUS status = create()) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCngImpl::WinHashCngImpl: BCryptCreateHash failed with NTSTATUS %d\n", status);
        }
    }

    ~WinHashCngImpl() override {
        hash_.reset();
        if (object_) wipe(object_.get(), objectLength_);  // An HMAC's state is as good as its key.
    }

    WinHashCngImpl(const WinHashCngImpl&) = delete;
    WinHashCngImpl& operator=(const WinHashCngImpl&) = delete;

    void update(const void* data, std::size_t length) override {
        if (!good_) return;
        NTSTATUS status = 0;
        good_ = feedInChunks(data, length, [&](PUCHAR bytes, ULONG chunk) {
            return (status = g_bcrypt.hashData(hash_.get(), bytes, chunk, 0)) == 0;
        });
        if (!good_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCngImpl::update: BCryptHashData failed with NTSTATUS %d\n", status);
        }
    }

    void finalize(unsigned char* out) override {
        if (!good_) return;
        UCHAR digest[kLongestDigest];
        if (const NTSTATUS status = g_bcrypt.finishHash(hash_.get(), digest, digestLength_, 0)) {
            good_ = false;
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCngImpl::finalize: BCryptFinishHash failed with NTSTATUS %d\n", status);
            return;
        }
        std::copy_n(digest, digestLength_, out);
    }

    void clear() override {
        if (!object_) return;
        hash_.reset();
        if (const NTSTATUS status = create()) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCngImpl::clear: BCryptCreateHash failed with NTSTATUS %d\n", status);
        }
    }

    bool isGood() const override { return good_; }

private:
    bool readLength(const wchar_t* property, ULONG& value) const {
        ULONG written = 0;
        if (const NTSTATUS status = g_bcrypt.getProperty(
                algorithm_, property, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinHashCngImpl::WinHashCngImpl: BCryptGetProperty(%ls) failed with NTSTATUS %d\n",
                    property, status);
            return false;
        }
        return true;
    }

    // The HMAC's key goes in again each time, so that clear restarts it as it was made.
    NTSTATUS create() {
        BCRYPT_HASH_HANDLE hash = nullptr;
        const NTSTATUS status = g_bcrypt.createHash(algorithm_, &hash, static_cast<PUCHAR>(object_.get()),
                                                    objectLength_, secret_.empty() ? nullptr : secret_.data(),
                                                    static_cast<ULONG>(secret_.size()), 0);
        good_ = status == 0;
        if (good_) hash_.reset(hash);
        return status;
    }

    const BCRYPT_ALG_HANDLE algorithm_;
    SecretBytes secret_;
    ULONG objectLength_ = 0;
    Owned<void, freeFromProcessHeap> object_;
    Owned<void, destroyCngHash> hash_;
    ULONG digestLength_ = 0;
    bool good_ = false;
};

}  // namespace

std::size_t digestLength(QelHashType type) { return infoOf(type).digestLength; }

std::unique_ptr<HashImpl> createCngHash(QelHashType type, std::span<const std::uint8_t> key, bool keyed) {
    const CngAlgorithm algorithm = keyed ? infoOf(type).hmac : infoOf(type).plain;
    return std::unique_ptr<HashImpl>(new (std::nothrow) WinHashCngImpl(
        algorithm == CngAlgorithm::kCount ? nullptr : cngAlgorithm(algorithm), key));
}

std::unique_ptr<HashImpl> createHash(QelHashType type) {
    if (usingCng()) return createCngHash(type, {}, false);
    return std::unique_ptr<HashImpl>(new (std::nothrow) WinHashCapiImpl(type));
}

HashImpl::~HashImpl() = default;

}  // namespace internal

Hash::~Hash() { delete impl_; }

void Hash::update(const void* data, std::size_t length) {
    if (impl_) impl_->update(data, length);
}

void Hash::finalize(unsigned char* out) {
    if (impl_) impl_->finalize(out);
}

void Hash::clear() {
    if (impl_) impl_->clear();
}

bool Hash::isGood() const { return impl_ && impl_->isGood(); }

MD4Hash::MD4Hash() : Hash(internal::createHash(internal::QelHashType::kMD4).release()) {}
MD5Hash::MD5Hash() : Hash(internal::createHash(internal::QelHashType::kMD5).release()) {}
SHA1Hash::SHA1Hash() : Hash(internal::createHash(internal::QelHashType::kSHA1).release()) {}
SHA256Hash::SHA256Hash() : Hash(internal::createHash(internal::QelHashType::kSHA256).release()) {}

}  // namespace qel
