// HMAC (RFC 2104). CNG keys its hashes itself; over CryptoAPI it is built from two plain hashes.
#include <algorithm>
#include <array>
#include <new>

#include "platform/core/log.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/crypto/secret.hpp"

namespace qel::internal {
namespace {

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5C;

class WinHmacCapiImpl final : public HashImpl {
public:
    WinHmacCapiImpl(QelHashType type, std::span<const std::uint8_t> key)
        : type_(type), inner_(createHash(type)), outer_(createHash(type)) {
        key_.fill(0);
        if (key.size() > kHashBlockLength) {
            // A long key stands in by its digest.
            const std::unique_ptr<HashImpl> digest = createHash(type);
            if (!digest) return;
            digest->update(key.data(), key.size());
            digest->finalize(key_.data());
            if (!digest->isGood()) return;
        } else {
            std::ranges::copy(key, key_.begin());
        }
        keyed_ = true;
        clear();
    }

    ~WinHmacCapiImpl() override { wipe(key_.data(), key_.size()); }

    WinHmacCapiImpl(const WinHmacCapiImpl&) = delete;
    WinHmacCapiImpl& operator=(const WinHmacCapiImpl&) = delete;

    void update(const void* data, std::size_t length) override {
        if (good_) inner_->update(data, length);
        good_ = good_ && inner_->isGood();
    }

    void finalize(unsigned char* out) override {
        if (!good_) return;
        std::array<unsigned char, kHashBlockLength> innerDigest;
        inner_->finalize(innerDigest.data());
        outer_->update(innerDigest.data(), digestLength(type_));
        std::array<unsigned char, kHashBlockLength> digest;
        outer_->finalize(digest.data());
        good_ = inner_->isGood() && outer_->isGood();
        if (good_) std::copy_n(digest.begin(), digestLength(type_), out);
    }

    void clear() override {
        good_ = keyed_ && inner_ && outer_ && restart(*inner_, kInnerPad) && restart(*outer_, kOuterPad);
    }

    bool isGood() const override { return good_; }

private:
    // Starts the hash on the padded key.
    bool restart(HashImpl& hash, std::uint8_t pad) const {
        std::array<std::uint8_t, kHashBlockLength> padded;
        std::ranges::transform(key_, padded.begin(), [pad](std::uint8_t byte) { return byte ^ pad; });
        hash.clear();
        hash.update(padded.data(), padded.size());
        wipe(padded.data(), padded.size());
        return hash.isGood();
    }

    const QelHashType type_;
    const std::unique_ptr<HashImpl> inner_;
    const std::unique_ptr<HashImpl> outer_;
    std::array<std::uint8_t, kHashBlockLength> key_;  // padded with zeros
    bool keyed_ = false;
    bool good_ = false;
};

HashImpl* newHmac(QelHashType type, const void* key, std::size_t keyLength) {
    return createHmac(type, {static_cast<const std::uint8_t*>(key), keyLength}).release();
}

}  // namespace

std::unique_ptr<HashImpl> createHmac(QelHashType type, std::span<const std::uint8_t> key) {
    if (usingCng()) return createCngHash(type, key, true);
    return std::unique_ptr<HashImpl>(new (std::nothrow) WinHmacCapiImpl(type, key));
}

HashImpl* getHMACMD5(const void* key, std::size_t keyLength) {
    return newHmac(QelHashType::kMD5, key, keyLength);
}

HashImpl* getHMACSHA1(const void* key, std::size_t keyLength) {
    return newHmac(QelHashType::kSHA1, key, keyLength);
}

HashImpl* getHMACSHA256(const void* key, std::size_t keyLength) {
    return newHmac(QelHashType::kSHA256, key, keyLength);
}

}  // namespace qel::internal
