// RSA-OAEP over CryptoAPI, which keeps numbers little-endian: blocks are reversed on their way in and out.
#include "qel/rsa.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/crypto/capi.hpp"
#include "platform/crypto/der.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/crypto/secret.hpp"

namespace qel {
namespace internal {
namespace {

// OAEP with SHA-1 takes two digests and two bytes of each block.
constexpr std::size_t kOaepOverhead = 42;

// A PUBLICKEYBLOB: the modulus follows, little-endian.
struct PublicKeyBlobHeader {
    // The two parts take 8 and 12 bytes without padding, so the modulus starts at byte 20, which
    // is the size of this struct.
    BLOBHEADER header;
    RSAPUBKEY rsa;
};
constexpr DWORD kRsaPublicMagic = 0x31415352;  // "RSA1"

// The DER of a key given in either format.
std::optional<SecretBytes> toDer(KeyFormat format, Bytes data,
                                 std::optional<SecretBytes> (*decodePem)(std::string_view)) {
    // The function passed in decides which PEM labels are accepted. DER is copied unchecked, since
    // the callers parse it afterwards, and a format outside the two cases gives nullopt.
    switch (format) {
    case KeyFormat::kPem: return decodePem({reinterpret_cast<const char*>(data.data()), data.size()});
    case KeyFormat::kDer: return SecretBytes(data.begin(), data.end());
    }
    return std::nullopt;
}

std::optional<SecretBytes> publicKeyBlob(const RsaPublicKey& key) {
    // The blob has a DWORD for the exponent, so more than four bytes cannot fit. The limit on the
    // modulus keeps its length in bits within a DWORD as well.
    if (key.exponent.size() > sizeof(DWORD) || key.modulus.size() > MAXDWORD / 8) return std::nullopt;
    DWORD exponent = 0;
    // The exponent arrives with its highest byte first: 01 00 01 grows from 1 to 0x100 to 0x10001,
    // which is 65537.
    for (const std::uint8_t byte : key.exponent) exponent = exponent << 8 | byte;
    // The bit length is taken from the byte count, so the modulus must come without a leading zero
    // byte: 256 bytes give 2048 bits, while 257 would give 2056.
    const PublicKeyBlobHeader header = {
        {PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX},
        {kRsaPublicMagic, static_cast<DWORD>(key.modulus.size() * 8), exponent}};
    SecretBytes blob(sizeof header + key.modulus.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::ranges::reverse_copy(key.modulus, blob.begin() + sizeof header);
    return blob;
}

}  // namespace

// One CryptoAPI context and at most one key, public or private. key_ and keyBits_ change together,
// and a failed setter leaves the previous pair in use.
class WinAsymmCryptoCapiImpl {
public:
    // A failure is only logged here. The object stays usable in form, but import then refuses
    // every key, so nothing can be encrypted or decrypted.
    WinAsymmCryptoCapiImpl() : context_(acquireRsaContext()) {
        if (!context_) {
            AUF_LOG(
                g_qelLog, auf::LL_Debug4,
                "WinAsymmCryptoCapiImpl::WinAsymmCryptoCapiImpl: CryptAcquireContextW failed with error %x\n",
                GetLastError());
        }
    }

    // Speaks of the context alone; it is true before a key has been set.
    bool isGood() const { return static_cast<bool>(context_); }
    bool hasKey() const { return static_cast<bool>(key_); }
    int keyLength() const { return static_cast<int>(keyBits_); }

    bool setPublicKey(KeyFormat format, Bytes data) {
        // Each step runs only if the one before gave a value, so the single test of `blob` covers
        // bad PEM, bad DER and numbers that do not fit.
        const std::optional<SecretBytes> der = toDer(format, data, decodePemPublicKey);
        const std::optional<RsaPublicKey> key = der ? decodeDerPublicKey(*der) : std::nullopt;
        const std::optional<SecretBytes> blob = key ? publicKeyBlob(*key) : std::nullopt;
        if (!blob) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::setPublicKey: not an RSA public key in format %d\n", format);
            return false;
        }
        return import(*blob, "WinAsymmCryptoCapiImpl::setPublicKey");
    }

    bool setPrivateKey(KeyFormat format, Bytes data) {
        const std::optional<SecretBytes> der = toDer(format, data, decodePemPrivateKey);
        if (!der || !isOneDerSequence(*der)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::setPrivateKey: not a private key in format %d\n", format);
            return false;
        }
        BYTE* decoded = nullptr;
        DWORD size = 0;
        // Turns PKCS #1 into the blob that CryptImportKey takes. With the allocation flag the
        // system allocates the result and stores its address in `decoded`, which LocalMemory then
        // frees.
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, der->data(),
                                 static_cast<DWORD>(der->size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                                 static_cast<void*>(&decoded), &size)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::setPrivateKey: CryptDecodeObjectEx failed with error %x\n",
                    GetLastError());
            return false;
        }
        const LocalMemory<BYTE> blob(decoded);
        const bool imported = import({decoded, size}, "WinAsymmCryptoCapiImpl::setPrivateKey");
        // Runs whether or not the import worked, and before `blob` frees the memory at the end of
        // the scope, since the decoded private key lies there in the clear.
        wipe(decoded, size);
        return imported;
    }

    bool encrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                 std::size_t& outLength) {
        const std::size_t keyBytes = keyBits_ / 8;
        if (!key_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinAsymmCryptoCapiImpl::encrypt: no key\n");
            return false;
        }
        // The left test comes first because the subtraction is unsigned and would wrap for a tiny
        // key. A 2048-bit key has 256-byte blocks and so takes at most 256 - 42 = 214 bytes.
        if (keyBytes < kOaepOverhead || srcLength > keyBytes - kOaepOverhead) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinAsymmCryptoCapiImpl::encrypt: src size too large\n");
            return false;
        }
        if (dstSize < keyBytes) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinAsymmCryptoCapiImpl::encrypt: dst size too small\n");
            return false;
        }
        // CryptEncrypt works in place and expands the message to a whole block, so the buffer has
        // the key's size from the beginning.
        SecretBytes block(keyBytes);
        std::memcpy(block.data(), src, srcLength);
        auto length = static_cast<DWORD>(srcLength);
        if (!CryptEncrypt(key_.get(), 0, TRUE, CRYPT_OAEP, block.data(), &length,
                          static_cast<DWORD>(keyBytes))) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::encrypt: CryptEncrypt failed with error %x\n", GetLastError());
            return false;
        }
        // CryptoAPI gives the block with its lowest byte first; other RSA implementations expect
        // the highest first.
        std::reverse_copy(block.data(), block.data() + length, static_cast<std::uint8_t*>(dst));
        outLength = length;
        return true;
    }

    bool decrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                 std::size_t& outLength) {
        const std::size_t keyBytes = keyBits_ / 8;
        if (!key_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinAsymmCryptoCapiImpl::decrypt: no key\n");
            return false;
        }
        // The input is exactly one block; longer messages are not split.
        if (srcLength != keyBytes) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::decrypt: src size should be equal to rsa_size\n");
            return false;
        }
        // The length of the plain text is known only after decryption, so room for a whole block
        // is demanded in advance, although OAEP always leaves less.
        if (dstSize < keyBytes) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WinAsymmCryptoCapiImpl::decrypt: dst size too small\n");
            return false;
        }
        const auto* const input = static_cast<const std::uint8_t*>(src);
        SecretBytes block(input, input + srcLength);
        // Only the encrypted block is a number to be reversed. The plain text comes out in its
        // natural order and is copied as it is.
        std::ranges::reverse(block);
        auto length = static_cast<DWORD>(block.size());
        if (!CryptDecrypt(key_.get(), 0, TRUE, CRYPT_OAEP, block.data(), &length)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinAsymmCryptoCapiImpl::decrypt: CryptDecrypt failed with error %x\n", GetLastError());
            return false;
        }
        std::memcpy(dst, block.data(), length);
        outLength = length;
        return true;
    }

    // Keeps the context, so another key can be set afterwards.
    void clear() {
        key_.reset();
        keyBits_ = 0;
    }

private:
    // Takes the key only if the system takes the blob.
    bool import(Bytes blob, const char* caller) {
        HCRYPTKEY key = 0;
        DWORD bits = 0;
        DWORD size = sizeof bits;
        if (!context_ ||
            !CryptImportKey(context_.get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "%s: CryptImportKey failed with error %x\n", caller,
                    GetLastError());
            return false;
        }
        // Owned at once, so that the key is destroyed if its length cannot be read.
        CapiKey imported(key);
        if (!CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "%s: CryptGetKeyParam failed with error %x\n", caller,
                    GetLastError());
            return false;
        }
        // Up to here the old key is untouched; the move replaces it after both system calls have
        // succeeded.
        key_ = std::move(imported);
        keyBits_ = bits;
        return true;
    }

    // Declared before key_ so that it is destroyed after it: a CryptoAPI key must go before the
    // context it lives in.
    CapiContext context_;
    CapiKey key_;
    DWORD keyBits_ = 0;
};

}  // namespace internal

// If memory runs out, impl_ is null; the methods test for that and return false or 0 instead of
// throwing.
RSACrypto::RSACrypto() : impl_(new(std::nothrow) internal::WinAsymmCryptoCapiImpl) {}

RSACrypto::~RSACrypto() { delete impl_; }

bool RSACrypto::setPublicKey(KeyFormat format, const char* data, std::size_t length) {
    return impl_ && impl_->setPublicKey(format, {reinterpret_cast<const std::uint8_t*>(data), length});
}

bool RSACrypto::setPrivateKey(KeyFormat format, const char* data, std::size_t length) {
    return impl_ && impl_->setPrivateKey(format, {reinterpret_cast<const std::uint8_t*>(data), length});
}

// Counted in bits, and 0 while there is no key.
int RSACrypto::keyLength() const { return impl_ ? impl_->keyLength() : 0; }

bool RSACrypto::encrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                        std::size_t& outLength) {
    return impl_ && impl_->encrypt(dst, dstSize, src, srcLength, outLength);
}

bool RSACrypto::decrypt(void* dst, std::size_t dstSize, const void* src, std::size_t srcLength,
                        std::size_t& outLength) {
    return impl_ && impl_->decrypt(dst, dstSize, src, srcLength, outLength);
}

void RSACrypto::clear() {
    if (impl_) impl_->clear();
}

bool RSACrypto::isGood() const { return impl_ && impl_->isGood(); }

}  // namespace qel
