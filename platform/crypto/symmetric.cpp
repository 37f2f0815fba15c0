// AES-CBC over CNG or CryptoAPI, as chosen at start, and DES-ECB over CryptoAPI.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/crypto/capi.hpp"
#include "platform/crypto/provider.hpp"
#include "platform/crypto/secret.hpp"
#include "qel/cipher.hpp"

namespace qel {
namespace internal {
namespace {

// The size of the IV and chain buffers, so no algorithm's blockLength may exceed it.
constexpr std::size_t kLongestBlock = 16;
// The size of the key field in both providers' blobs. setKey copies keyLength bytes into it, so a
// longer key needs this raised first.
constexpr std::size_t kLongestKey = 32;

// What sets one algorithm apart from another. The two fields named for CAPI serve the CryptoAPI
// form alone; the lengths and needsIv, both forms.
struct CipherAlgorithm {
    ALG_ID capiAlgorithm;
    std::size_t blockLength;
    DWORD capiMode;
    std::size_t keyLength;
    bool needsIv;
};

// The ciphers keep a reference to their entry, so these must live as long as the program does.
// Lengths are in bytes.
constexpr CipherAlgorithm kAes128 = {CALG_AES_128, 16, CRYPT_MODE_CBC, 16, true};
constexpr CipherAlgorithm kAes192 = {CALG_AES_192, 16, CRYPT_MODE_CBC, 24, true};
constexpr CipherAlgorithm kAes256 = {CALG_AES_256, 16, CRYPT_MODE_CBC, 32, true};
// ECB has no chain, so a DES key can be set without an IV.
constexpr CipherAlgorithm kDes = {CALG_DES, 8, CRYPT_MODE_ECB, 8, false};

}  // namespace

// One key of one algorithm, whose messages go in one direction (update and finalize) or either (encrypt and
// decrypt, which never pad).
class SymmetricCipher {
public:
    virtual ~SymmetricCipher() = default;
    virtual bool isGood() const = 0;
    virtual bool hasKey() const = 0;
    // The pointer comes without a length: as many bytes are read as the algorithm's keyLength. An
    // algorithm that needs an IV must have it first.
    virtual bool setKey(const char* key) = 0;
    virtual bool setIV(const char* iv) = 0;
    // For this and the next three methods, `length` is the input's size on entry and the output's
    // after success.
    virtual bool encrypt(char* dst, const char* src, std::size_t& length) = 0;
    virtual bool decrypt(char* dst, const char* src, std::size_t& length) = 0;
    virtual bool update(char* dst, const char* src, std::size_t& length) = 0;
    virtual bool finalize(char* dst, const char* src, std::size_t& length) = 0;
    virtual void clear() = 0;

protected:
    SymmetricCipher() = default;
    SymmetricCipher(const SymmetricCipher&) = default;
    SymmetricCipher& operator=(const SymmetricCipher&) = default;
};

namespace {

// What both providers' forms share: the checks, the IV, and which call does what.
class SystemCipher : public SymmetricCipher {
public:
    // good_ starts out false. The derived constructors call their own clear() to set it, since a
    // virtual call made here would not reach them.
    SystemCipher(const CipherAlgorithm& algorithm, CryptoOperation operation)
        : algorithm_(algorithm), operation_(operation) {}
    ~SystemCipher() override { wipe(iv_.data(), iv_.size()); }
    SystemCipher(const SystemCipher&) = delete;
    SystemCipher& operator=(const SystemCipher&) = delete;

    bool isGood() const override { return good_; }
    bool hasKey() const override { return hasKey_; }

    // Only stores the IV; the provider gets it in setKey. A new IV therefore takes effect with the
    // next setKey and does not disturb a message under way.
    bool setIV(const char* iv) override {
        if (!good_) return false;
        std::memcpy(iv_.data(), iv, algorithm_.blockLength);
        hasIv_ = true;
        return true;
    }

    // Takes its direction from the call and not from operation_, and is not final, so the input
    // must be whole blocks.
    bool encrypt(char* dst, const char* src, std::size_t& length) override {
        return run(dst, src, length, CryptoOperation::kEncrypt, false);
    }
    bool decrypt(char* dst, const char* src, std::size_t& length) override {
        return run(dst, src, length, CryptoOperation::kDecrypt, false);
    }
    bool update(char* dst, const char* src, std::size_t& length) override {
        return run(dst, src, length, operation_, false);
    }
    // Ends the message. When encrypting, `dst` needs room for padding too: with AES, 20 bytes
    // become 32, and 32 become 48.
    bool finalize(char* dst, const char* src, std::size_t& length) override {
        return run(dst, src, length, operation_, true);
    }

protected:
    // The provider's part of a cipher operation, in place on `data`. It sets `length` to the output's.
    virtual bool process(std::uint8_t* data, std::size_t& length, bool encrypting, bool final) = 0;

    // The common path of the four operations. With AES, a length of 20 passes only in finalize
    // when encrypting; otherwise it is refused. The upper limit leaves space for one more block
    // within the DWORD that the system calls use. A refusal here, for a missing key or a bad
    // length, leaves good_ as it was.
    bool run(char* dst, const char* src, std::size_t& length, CryptoOperation direction, bool final) {
        if (!good_ || !hasKey_) return false;
        const bool encrypting = direction == CryptoOperation::kEncrypt;
        // Only the end of a message being encrypted may stop inside a block; its padding fills that.
        if ((length % algorithm_.blockLength != 0 && !(final && encrypting)) ||
            length > MAXDWORD - kLongestBlock) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "SymmetricCipher::doOp: invalid length %u\n", length);
            return false;
        }
        // An empty piece in the middle of a message is a success without a system call. An empty
        // final piece goes on, because encrypting it still yields a whole block of padding.
        if (length == 0 && !final) return true;
        // The provider works in place on `dst`. memmove allows `src` to be the same buffer or to
        // overlap it.
        std::memmove(dst, src, length);
        // A failure in the provider leaves the chain in doubt, so the cipher then refuses
        // everything, setIV and setKey included, until clear() is called.
        good_ = process(reinterpret_cast<std::uint8_t*>(dst), length, encrypting, final);
        return good_;
    }

    const CipherAlgorithm& algorithm_;
    const CryptoOperation operation_;
    std::array<std::uint8_t, kLongestBlock> iv_{};
    bool good_ = false;
    bool hasKey_ = false;
    // Stays set after setKey, so a second key may be set with the same IV; clear() resets it.
    bool hasIv_ = false;
};

// Here the CryptoAPI key object itself carries the chain from one call to the next, and a final
// call returns it to the IV that was set, ready for another message.
class WinSymmCryptoCapiImpl final : public SystemCipher {
public:
    WinSymmCryptoCapiImpl(const CipherAlgorithm& algorithm, CryptoOperation operation)
        : SystemCipher(algorithm, operation) {
        clear();
    }

    bool setKey(const char* key) override {
        if (!good_) return false;
        if (algorithm_.needsIv && !hasIv_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCapiImpl::setKey: no IV (initialization vector) provided but one is "
                    "needed; call "
                    "setIV before calling setKey\n");
            return false;
        }
        // Laid out as CryptoAPI expects a plain key: a header, the length, then the key bytes.
        struct {
            BLOBHEADER header;
            DWORD keyLength;
            BYTE key[kLongestKey];
        } blob = {{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, algorithm_.capiAlgorithm},
                  static_cast<DWORD>(algorithm_.keyLength),
                  {}};
        std::memcpy(blob.key, key, algorithm_.keyLength);
        CapiKey imported;
        // The size passed stops at the key's real end: 12 bytes come before the key, so AES-128
        // gives 28 although the struct has space for 32 key bytes.
        const BOOL done =
            CryptImportKey(context_.get(), reinterpret_cast<const BYTE*>(&blob),
                           offsetof(decltype(blob), key) + blob.keyLength, 0, 0, imported.put());
        // Done before the result is looked at, so that neither path leaves the key on the stack.
        // It makes no system call, so GetLastError below still speaks of the import.
        wipe(&blob, sizeof blob);
        if (!done) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCapiImpl::setKey: CryptImportKey failed with error %d\n", GetLastError());
            return false;
        }
        DWORD mode = algorithm_.capiMode;
        // Mode and IV are set on the new key while it is still local. If either fails it is
        // destroyed, and the previous key stays in place.
        if (!CryptSetKeyParam(imported.get(), KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) ||
            (algorithm_.needsIv && !CryptSetKeyParam(imported.get(), KP_IV, iv_.data(), 0))) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCapiImpl::setKey: CryptSetKeyParam failed with error %d\n", GetLastError());
            return false;
        }
        key_ = std::move(imported);
        hasKey_ = true;
        return true;
    }

    // Drops the key and the IV but keeps the context. If acquiring one failed earlier, this tries
    // again.
    void clear() override {
        key_.reset();
        hasKey_ = false;
        hasIv_ = false;
        wipe(iv_.data(), iv_.size());
        if (!context_) {
            context_ = acquireVerifyContext(nullptr, PROV_RSA_AES);
            if (!context_) {
                AUF_LOG(g_qelLog, auf::LL_Debug4,
                        "WinSymmCryptoCapiImpl::clear: CryptAcquireContextW failed with error %d\n",
                        GetLastError());
            }
        }
        // Also what brings a cipher back after a failed operation.
        good_ = static_cast<bool>(context_);
    }

private:
    bool process(std::uint8_t* data, std::size_t& length, bool encrypting, bool final) override {
        auto size = static_cast<DWORD>(length);
        if (encrypting) {
            // This is the buffer size told to the system, an upper bound for the output: for a
            // final piece of 20 bytes it is 36, while 32 are written.
            const std::size_t room = length + (final ? algorithm_.blockLength : 0);
            if (!CryptEncrypt(key_.get(), 0, final, 0, data, &size, static_cast<DWORD>(room))) {
                AUF_LOG(g_qelLog, auf::LL_Debug4,
                        "WinSymmCryptoCapiImpl::doOp: CryptEncrypt failed with error %d\n", GetLastError());
                return false;
            }
        } else if (!CryptDecrypt(key_.get(), 0, final, 0, data, &size)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCapiImpl::doOp: CryptDecrypt failed with error %d\n", GetLastError());
            return false;
        }
        // After a final decryption this is the length without the padding, so 32 bytes may shrink
        // to 20.
        length = size;
        return true;
    }

    // Declared before key_, so that the key is destroyed first.
    CapiContext context_;
    CapiKey key_;
};

// Owned needs a function known at compile time, while the entry point is found at run time. The
// call goes through g_bcrypt, so a cipher must give up its key before stopCrypto empties the
// table.
void destroyCngKey(void* key) { g_bcrypt.destroyKey(key); }

// Its algorithm handle chains blocks as CBC. The system need not write back the IV, so the chain is kept
// here.
class WinSymmCryptoCngImpl final : public SystemCipher {
public:
    // The handle is borrowed from the provider and shared by the CNG ciphers. It is null if AES
    // did not open, and clear() then leaves good_ false.
    WinSymmCryptoCngImpl(const CipherAlgorithm& algorithm, CryptoOperation operation)
        : SystemCipher(algorithm, operation), handle_(cngAlgorithm(CngAlgorithm::kAes)) {
        clear();
    }
    // The base class wipes iv_; these two copies belong to this class.
    ~WinSymmCryptoCngImpl() override {
        wipe(start_.data(), start_.size());
        wipe(chain_.data(), chain_.size());
    }
    WinSymmCryptoCngImpl(const WinSymmCryptoCngImpl&) = delete;
    WinSymmCryptoCngImpl& operator=(const WinSymmCryptoCngImpl&) = delete;

    bool setKey(const char* key) override {
        if (!good_) return false;
        if (algorithm_.needsIv && !hasIv_) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCngImpl::setKey: no IV (initialization vector) provided but one is needed; "
                    "call "
                    "setIV before calling setKey\n");
            return false;
        }
        struct {
            BCRYPT_KEY_DATA_BLOB_HEADER header;
            UCHAR key[kLongestKey];
        } blob = {{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                   static_cast<ULONG>(algorithm_.keyLength)},
                  {}};
        std::memcpy(blob.key, key, algorithm_.keyLength);
        BCRYPT_KEY_HANDLE imported = nullptr;
        // The size covers the 12-byte header and the key bytes in use, so AES-256 passes 44.
        const NTSTATUS status = g_bcrypt.importKey(handle_, nullptr, BCRYPT_KEY_DATA_BLOB, &imported, nullptr,
                                                   0, reinterpret_cast<PUCHAR>(&blob),
                                                   sizeof blob.header + blob.header.cbKeyData, 0);
        // Wiped on success and on failure alike, before the status is tested.
        wipe(&blob, sizeof blob);
        if (status != 0) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "WinSymmCryptoCngImpl::setKey: BCryptImportKey failed with NTSTATUS 0x%x\n", status);
            return false;
        }
        key_.reset(imported);
        // start_ keeps the IV for this key's messages even if setIV is called later, and the first
        // message begins its chain there.
        start_ = iv_;
        chain_ = start_;
        hasKey_ = true;
        return true;
    }

    void clear() override {
        key_.reset();
        hasKey_ = false;
        hasIv_ = false;
        wipe(iv_.data(), iv_.size());
        // handle_ is fixed at construction, so if it was null then, calling clear() again does not
        // help.
        good_ = handle_ != nullptr;
        if (!good_) AUF_LOG(g_qelLog, auf::LL_Debug4, "WinSymmCryptoCngImpl::clear: no AES provider\n");
    }

private:
    // One call to CNG, with the chain carried in chain_ between calls. In CBC the IV for the next
    // piece is the last encrypted block of this one, and that block is found on a different side
    // of the call for each direction.
    bool process(std::uint8_t* data, std::size_t& length, bool encrypting, bool final) override {
        const std::size_t block = algorithm_.blockLength;
        // A copy, because the system may write into the buffer it is given, and chain_ must change
        // only after success.
        std::array<std::uint8_t, kLongestBlock> iv = chain_;
        // The default suits a final call: the next message starts from the IV again.
        std::array<std::uint8_t, kLongestBlock> next = start_;
        // When decrypting, the last encrypted block is in the input, which the call overwrites in
        // place, so it has to be saved first. For 48 bytes of AES it is bytes 32 to 47.
        if (!encrypting && !final && length != 0) std::memcpy(next.data(), data + length - block, block);

        const auto input = static_cast<ULONG>(length);
        // Encrypting the final piece rounds up to the next whole block and adds a full one if
        // nothing is left over: 20 gives 20 - 4 + 16 = 32, 32 gives 48, and 0 gives 16.
        const auto room = static_cast<ULONG>(final && encrypting ? length - length % block + block : length);
        ULONG written = 0;
        // Padding is added or removed only at the end of a message; earlier pieces are whole
        // blocks, as run has checked.
        const ULONG flags = final ? BCRYPT_BLOCK_PADDING : 0;
        const NTSTATUS status =
            encrypting ? g_bcrypt.encrypt(key_.get(), data, input, nullptr, iv.data(),
                                          static_cast<ULONG>(block), data, room, &written, flags)
                       : g_bcrypt.decrypt(key_.get(), data, input, nullptr, iv.data(),
                                          static_cast<ULONG>(block), data, room, &written, flags);
        if (status != 0) {
            if (encrypting) {
                AUF_LOG(g_qelLog, auf::LL_Debug4,
                        "WinSymmCryptoCngImpl::doOp: BCryptEncrypt failed with NTSTATUS 0x%x\n", status);
            } else {
                AUF_LOG(g_qelLog, auf::LL_Debug4,
                        "WinSymmCryptoCngImpl::doOp: BCryptDecrypt failed with NTSTATUS 0x%x\n", status);
            }
            return false;
        }
        // When encrypting, the last encrypted block exists only now, at the end of the output.
        if (encrypting && !final && written != 0) std::memcpy(next.data(), data + written - block, block);
        chain_ = next;
        length = written;
        return true;
    }

    const BCRYPT_ALG_HANDLE handle_;
    Owned<void, destroyCngKey> key_;
    std::array<std::uint8_t, kLongestBlock> start_{};  // the IV that setKey took, as CryptoAPI keeps it
    // The IV for the next call: start_ at the beginning of a message, afterwards the last
    // encrypted block.
    std::array<std::uint8_t, kLongestBlock> chain_{};
};

// Returns null if memory runs out. The caller owns the object.
SymmetricCipher* createCipher(const CipherAlgorithm& algorithm, CryptoOperation operation, bool cng) {
    if (cng) return new (std::nothrow) WinSymmCryptoCngImpl(algorithm, operation);
    return new (std::nothrow) WinSymmCryptoCapiImpl(algorithm, operation);
}

// The length is in bytes, so 16, 24 and 32 are accepted and 128 is not. The provider is asked for
// once, here, and the object stays with it for life.
SymmetricCipher* createAes(CryptoOperation operation, std::size_t keyLength) {
    if (operation != CryptoOperation::kEncrypt && operation != CryptoOperation::kDecrypt) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::AESCrypto::AESCrypto: unknown operation %d\n", operation);
        return nullptr;
    }
    for (const CipherAlgorithm* algorithm : {&kAes128, &kAes192, &kAes256}) {
        if (algorithm->keyLength == keyLength) return createCipher(*algorithm, operation, usingCng());
    }
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::AESCrypto::AESCrypto: unsupported key length %u\n", keyLength);
    return nullptr;
}

}  // namespace
}  // namespace internal

// impl_ is null after an unknown operation, an unsupported length or a lack of memory, and the
// methods then return false.
AESCrypto::AESCrypto(CryptoOperation operation, std::size_t keyLength)
    : impl_(internal::createAes(operation, keyLength)) {}

AESCrypto::AESCrypto(CryptoOperation operation, const char* key, std::size_t keyLength, const char* iv)
    : AESCrypto(operation, keyLength) {
    // The IV goes first because setKey refuses AES without one. If either step fails, no key is
    // set, and update and finalize return false.
    if (setIV(iv)) setKey(key);
}

AESCrypto::~AESCrypto() { delete impl_; }

bool AESCrypto::setIV(const char* iv) { return impl_ && impl_->setIV(iv); }
bool AESCrypto::setKey(const char* key) { return impl_ && impl_->setKey(key); }

bool AESCrypto::update(char* dst, const char* src, std::size_t& length) {
    return impl_ && impl_->update(dst, src, length);
}

// The key stays set afterwards, so the next update begins a new message with the same key and IV.
bool AESCrypto::finalize(char* dst, const char* src, std::size_t& length) {
    return impl_ && impl_->finalize(dst, src, length);
}

void AESCrypto::clear() {
    if (impl_) impl_->clear();
}

// Says nothing about the key: it is true before setKey, and false after a failed system operation
// until clear().
bool AESCrypto::isGood() const { return impl_ && impl_->isGood(); }

// DES uses CryptoAPI even where CNG is in use. The operation given here has no effect, because
// this class calls only encrypt and decrypt, which bring their own direction.
DESCrypto::DESCrypto() : impl_(internal::createCipher(internal::kDes, CryptoOperation::kEncrypt, false)) {}

DESCrypto::DESCrypto(const char* key, std::size_t keyLength) : DESCrypto() { setKey(key, keyLength); }

DESCrypto::~DESCrypto() { delete impl_; }

bool DESCrypto::setKey(const char* key, std::size_t keyLength) {
    // Checked here because the cipher's own setKey gets no length and simply reads 8 bytes.
    if (keyLength != internal::kDes.keyLength) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::DESCrypto::setKey: unsupported key length %u\n", keyLength);
        return false;
    }
    return impl_ && impl_->setKey(key);
}

// The length is passed by value, since without padding the output is as long as the input. It must
// be a multiple of 8, so 12 is refused.
bool DESCrypto::encrypt(char* dst, const char* src, std::size_t length) {
    return impl_ && impl_->encrypt(dst, src, length);
}

bool DESCrypto::decrypt(char* dst, const char* src, std::size_t length) {
    return impl_ && impl_->decrypt(dst, src, length);
}

// A key has to be set again before the next encrypt or decrypt.
void DESCrypto::clear() {
    if (impl_) impl_->clear();
}

bool DESCrypto::isGood() const { return impl_ && impl_->isGood(); }

}  // namespace qel
