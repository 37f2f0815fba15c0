// RSA key pairs made by CryptoAPI. It encodes the public key itself; the PKCS #1 form of the private key,
// which not every system encodes, comes from OpenSSL.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/log.hpp"
#include "platform/crypto/capi.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/crypto/pkcs1_encoder.hpp"
#include "platform/crypto/secret.hpp"
#include "qel/rsa.hpp"

namespace qel {
namespace internal {
namespace {

constexpr unsigned kLargestModulus = 0xFFFF;  // The size travels in the upper half of CryptGenKey's flags.
constexpr char kNullParameters[] = {0x05, 0x00};

// A PRIVATEKEYBLOB holds the modulus and d of bits / 8 bytes each, and p, q, d mod (p - 1), d mod (q - 1)
// and q^-1 mod p of bits / 16 bytes each, all little-endian.
std::optional<RsaPrivateKeyParts> privateKeyParts(Bytes blob) {
    constexpr std::size_t kHeader = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (blob.size() < kHeader) return std::nullopt;
    RSAPUBKEY rsa;
    std::memcpy(&rsa, blob.data() + sizeof(BLOBHEADER), sizeof rsa);
    const std::size_t full = rsa.bitlen / 8;
    const std::size_t half = rsa.bitlen / 16;
    if (blob.size() < kHeader + 2 * full + 5 * half) return std::nullopt;
    Bytes rest = blob.subspan(kHeader);
    const auto take = [&](std::size_t length) {
        const Bytes part = rest.first(length);
        rest = rest.subspan(length);
        return part;
    };
    RsaPrivateKeyParts parts;
    parts.publicExponent = blob.subspan(sizeof(BLOBHEADER) + offsetof(RSAPUBKEY, pubexp), sizeof rsa.pubexp);
    parts.modulus = take(full);
    parts.prime1 = take(half);
    parts.prime2 = take(half);
    parts.exponent1 = take(half);
    parts.exponent2 = take(half);
    parts.coefficient = take(half);
    parts.privateExponent = take(full);
    return parts;
}

std::optional<SecretBytes> encoded(LPCSTR type, const void* value, const char* caller) {
    BYTE* der = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                             static_cast<void*>(&der), &size)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "%s: CryptEncodeObjectEx failed with error %x\n", caller,
                GetLastError());
        return std::nullopt;
    }
    const LocalMemory<BYTE> owned(der);
    return SecretBytes(der, der + size);
}

}  // namespace

class WinKeyPairGenerationCapiImpl {
public:
    WinKeyPairGenerationCapiImpl() : context_(acquireRsaContext()) {
        if (!context_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinKeyPairGenerationCapiImpl::WinKeyPairGenerationCapiImpl: CryptAcquireContextW failed "
                    "with "
                    "error %x\n",
                    GetLastError());
        }
    }

    bool isGood() const { return static_cast<bool>(context_); }

    bool generateKeys(unsigned bits) {
        if (!context_) return false;
        // The system would take 0 as a call for its default size.
        if (bits == 0 || bits > kLargestModulus) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinKeyPairGenerationCapiImpl::generateKeys: cannot make a key of %u bits\n", bits);
            return false;
        }
        HCRYPTKEY key = 0;
        if (!CryptGenKey(context_.get(), CALG_RSA_KEYX, bits << 16 | CRYPT_EXPORTABLE, &key)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinKeyPairGenerationCapiImpl::generateKeys: CryptGenKey failed with error %x\n",
                    GetLastError());
            return false;
        }
        key_.reset(key);
        return true;
    }

    bool hasKeys() const { return static_cast<bool>(key_); }

    bool exportPrivateKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength) {
        if (format != KeyFormat::kPem && format != KeyFormat::kDer) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinKeyPairGenerationCapiImpl::exportPrivateKey unsupported format %d", format);
            return false;
        }
        return write(privateKeyDer(), PemKey::kPrivate, format, dst, dstSize, outLength);
    }

    bool exportPublicKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength) {
        if (format != KeyFormat::kPem && format != KeyFormat::kDer) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinKeyPairGenerationCapiImpl::exportPublicKey unsupported format %d", format);
            return false;
        }
        return write(publicKeyDer(), PemKey::kPublic, format, dst, dstSize, outLength);
    }

    void clear() { key_.reset(); }

    std::optional<SecretBytes> privateKeyDer() const {
        const std::optional<SecretBytes> blob =
            exported(PRIVATEKEYBLOB, "WinKeyPairGenerationCapiImpl::exportPrivateKey");
        const std::optional<RsaPrivateKeyParts> parts = blob ? privateKeyParts(*blob) : std::nullopt;
        return parts ? encodePkcs1PrivateKey(*parts) : std::nullopt;
    }

    std::optional<SecretBytes> publicKeyDer() const {
        constexpr const char* kCaller = "WinKeyPairGenerationCapiImpl::exportPublicKey";
        const std::optional<SecretBytes> blob = exported(PUBLICKEYBLOB, kCaller);
        std::optional<SecretBytes> rsaKey =
            blob ? encoded(RSA_CSP_PUBLICKEYBLOB, blob->data(), kCaller) : std::nullopt;
        if (!rsaKey) return std::nullopt;
        CERT_PUBLIC_KEY_INFO info = {};
        info.Algorithm.pszObjId = const_cast<char*>(szOID_RSA_RSA);
        info.Algorithm.Parameters = {sizeof kNullParameters,
                                     reinterpret_cast<BYTE*>(const_cast<char*>(kNullParameters))};
        info.PublicKey = {static_cast<DWORD>(rsaKey->size()), rsaKey->data(), 0};
        return encoded(X509_PUBLIC_KEY_INFO, &info, kCaller);
    }

private:
    std::optional<SecretBytes> exported(DWORD type, const char* caller) const {
        DWORD size = 0;
        SecretBytes blob;
        if (key_ && CryptExportKey(key_.get(), 0, type, 0, nullptr, &size)) {
            blob.resize(size);
            if (CryptExportKey(key_.get(), 0, type, 0, blob.data(), &size)) {
                blob.resize(size);
                return blob;
            }
        }
        AUF_LOG(g_qelLog, auf::LL_Debug4, "%s: CryptExportKey failed with error %x\n", caller,
                key_ ? GetLastError() : static_cast<DWORD>(NTE_NO_KEY));
        return std::nullopt;
    }

    static bool write(const std::optional<SecretBytes>& der, PemKey key, KeyFormat format, char* dst,
                      std::size_t dstSize, std::size_t& outLength) {
        if (!der) return false;
        outLength = format == KeyFormat::kPem ? pemLength(key, der->size()) : der->size();
        if (dstSize < outLength) return false;
        if (format == KeyFormat::kPem) {
            writePem(key, *der, {dst, outLength});
        } else {
            std::ranges::copy(*der, dst);
        }
        return true;
    }

    CapiContext context_;
    CapiKey key_;
};

}  // namespace internal

RSAKeyPair::RSAKeyPair() : impl_(new(std::nothrow) internal::WinKeyPairGenerationCapiImpl) {}

RSAKeyPair::~RSAKeyPair() { delete impl_; }

bool RSAKeyPair::generateKeys(unsigned bits) { return impl_ && impl_->generateKeys(bits); }

bool RSAKeyPair::hasKeys() const { return impl_ && impl_->hasKeys(); }

bool RSAKeyPair::exportPrivateKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength) {
    return impl_ && impl_->exportPrivateKey(format, dst, dstSize, outLength);
}

bool RSAKeyPair::exportPublicKey(KeyFormat format, char* dst, std::size_t dstSize, std::size_t& outLength) {
    return impl_ && impl_->exportPublicKey(format, dst, dstSize, outLength);
}

bool RSAKeyPair::rsaSetPrivateKey(RSACrypto& crypto) {
    const std::optional<internal::SecretBytes> der = impl_ ? impl_->privateKeyDer() : std::nullopt;
    return der &&
           crypto.setPrivateKey(KeyFormat::kDer, reinterpret_cast<const char*>(der->data()), der->size());
}

bool RSAKeyPair::rsaSetPublicKey(RSACrypto& crypto) {
    const std::optional<internal::SecretBytes> der = impl_ ? impl_->publicKeyDer() : std::nullopt;
    return der &&
           crypto.setPublicKey(KeyFormat::kDer, reinterpret_cast<const char*>(der->data()), der->size());
}

void RSAKeyPair::clear() {
    if (impl_) impl_->clear();
}

bool RSAKeyPair::isGood() const { return impl_ && impl_->isGood(); }

}  // namespace qel
