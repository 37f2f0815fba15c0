#include "auf/log/binary/writer_layers.hpp"

#include <algorithm>
#include <cstring>

#include "auf/lifecycle/log.hpp"
#include "auf/log/binary/format.hpp"
#include "qel/base64.hpp"
#include "qel/cipher.hpp"
#include "qel/clock.hpp"
#include "qel/rsa.hpp"

namespace auf::internal::binlog {
namespace {

constexpr int kDeflateWindowBits = -14;  // raw, 16 KiB
constexpr int kDeflateMemoryLevel = 7;
constexpr std::size_t kAesKeySize = 16;
constexpr std::size_t kBase64Group = 3;

void storeLittleEndian(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// ---- BufferWriterLayer ----

bool BufferWriterLayer::open() {
    held_ = 0;
    return below_.open();
}

void BufferWriterLayer::drain() {
    if (held_ != 0) below_.write(buffer_.data(), held_);
    held_ = 0;
}

void BufferWriterLayer::close() {
    drain();
    below_.close();
}

void BufferWriterLayer::flush() {
    drain();
    below_.flush();
}

void BufferWriterLayer::write(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length != 0) {
        const std::size_t taken = std::min(length, kSize - held_);
        std::memcpy(buffer_.data() + held_, bytes, taken);
        held_ += taken;
        bytes += taken;
        length -= taken;
        if (held_ == kSize) drain();
    }
}

// ---- DeflateWriterLayer ----

bool DeflateWriterLayer::open() {
    end();
    if (!below_.open()) return false;
    stream_ = {};
    const int result = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kDeflateWindowBits,
                                    kDeflateMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        AUF_LOG(g_aufLog, LL_Error, "Could not initiate zlib: %d", result);
        return false;
    }
    running_ = true;
    stream_.next_out = output_.data();
    stream_.avail_out = kSize;
    return true;
}

void DeflateWriterLayer::drain() {
    const std::size_t held = kSize - stream_.avail_out;
    if (held != 0) below_.write(output_.data(), held);
    stream_.next_out = output_.data();
    stream_.avail_out = kSize;
}

bool DeflateWriterLayer::deflate(int mode) {
    for (;;) {
        const int result = ::deflate(&stream_, mode);
        if (result == Z_STREAM_END) return true;
        // Z_BUF_ERROR only says that there was nothing to do.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            AUF_LOG(g_aufLog, LL_Warning, "zlib::deflate() returned error: %d", result);
            end();
            return false;
        }
        if (stream_.avail_out != 0 && (mode != Z_FINISH || result == Z_BUF_ERROR)) return true;
        drain();
    }
}

void DeflateWriterLayer::write(const void* data, std::size_t length) {
    if (!running_ || length == 0) return;
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_.avail_in = static_cast<uInt>(length);
    deflate(Z_PARTIAL_FLUSH);
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
}

void DeflateWriterLayer::flush() {
    if (running_) drain();
    below_.flush();
}

bool DeflateWriterLayer::room(std::size_t length) {
    if (!running_) return false;
    unsigned pending = 0;
    int bits = 0;
    deflatePending(&stream_, &pending, &bits);
    const std::size_t held = kSize - stream_.avail_out;
    return below_.room(deflateBound(&stream_, static_cast<uLong>(length)) + pending + (bits != 0) + held);
}

void DeflateWriterLayer::end() {
    if (running_) deflateEnd(&stream_);
    running_ = false;
}

void DeflateWriterLayer::close() {
    if (running_ && deflate(Z_FINISH)) drain();
    end();
    below_.close();
}

// ---- EncryptWriterLayer ----

EncryptWriterLayer::EncryptWriterLayer(LogWriterLayer& below, int keyFormat, std::string_view publicKey,
                                       std::uint64_t (*random)())
    : below_(below), keyFormat_(keyFormat), publicKey_(publicKey), random_(random) {}

EncryptWriterLayer::~EncryptWriterLayer() { close(); }

bool EncryptWriterLayer::open() {
    cipher_.reset();
    kept_ = 0;
    if (!below_.open()) return false;
    cipher_ = start();
    return cipher_ != nullptr;
}

std::unique_ptr<qel::AESCrypto> EncryptWriterLayer::start() {
    // The key and the IV, which nothing may stand in for: without a generator the stream stops here.
    std::uint64_t random[4];
    for (std::uint64_t& value : random) {
        value = random_();
        if (value == 0) return nullptr;
    }
    char block[kKeyBlockSize] = {};
    std::memcpy(block, kSignature.data(), kSignature.size());
    storeLittleEndian(block + kKeyBlockVersionOffset, kKeyBlockVersion);
    storeLittleEndian(block + kKeyBlockTimeOffset, static_cast<std::uint32_t>(qel::unixTimestamp()));
    std::memcpy(block + kKeyBlockKeyOffset, random, kAesKeySize);
    std::memcpy(block + kKeyBlockIvOffset, random + 2, kAesBlockSize);

    qel::RSACrypto rsa;
    const auto format = keyFormat_ == 0 ? qel::KeyFormat::kPem : qel::KeyFormat::kDer;
    if (!rsa.setPublicKey(format, publicKey_.data(), publicKey_.size()) || rsa.keyLength() == 0)
        return nullptr;
    std::string wrapped(static_cast<std::size_t>(rsa.keyLength()) / 8, '\0');
    std::size_t wrappedLength = 0;
    if (!rsa.encrypt(wrapped.data(), wrapped.size(), block, sizeof block, wrappedLength)) return nullptr;

    auto cipher = std::make_unique<qel::AESCrypto>(qel::CryptoOperation::kEncrypt, block + kKeyBlockKeyOffset,
                                                   kAesKeySize, block + kKeyBlockIvOffset);
    std::memset(block, 0, sizeof block);
    std::memset(random, 0, sizeof random);
    if (!cipher->isGood()) return nullptr;
    below_.write(wrapped.data(), wrappedLength);
    return cipher;
}

void EncryptWriterLayer::encrypt(const char* data, std::size_t length) {
    std::size_t done = length;
    if (!cipher_->update(piece_.data(), data, done)) {
        cipher_.reset();  // A cipher that failed once writes nothing more.
        return;
    }
    below_.write(piece_.data(), done);
}

void EncryptWriterLayer::write(const void* data, std::size_t length) {
    if (!cipher_) return;
    const auto* bytes = static_cast<const char*>(data);
    while (length != 0 && cipher_) {
        const std::size_t taken = std::min(length, kPiece - kept_);
        std::memcpy(piece_.data() + kept_, bytes, taken);
        bytes += taken;
        length -= taken;
        const std::size_t whole = (kept_ + taken) / kAesBlockSize * kAesBlockSize;
        kept_ = kept_ + taken - whole;
        if (whole != 0) {
            encrypt(piece_.data(), whole);
            std::memmove(piece_.data(), piece_.data() + whole, kept_);
        }
    }
}

bool EncryptWriterLayer::room(std::size_t length) {
    return cipher_ && below_.room((kept_ + length + 31) / kAesBlockSize * kAesBlockSize);
}

void EncryptWriterLayer::close() {
    if (cipher_) {
        if (kept_ != 0) {
            std::memset(piece_.data() + kept_, 0, kAesBlockSize - kept_);
            encrypt(piece_.data(), kAesBlockSize);
        }
        std::size_t length = 0;
        if (cipher_ && cipher_->finalize(piece_.data(), piece_.data(), length))
            below_.write(piece_.data(), length);
    }
    cipher_.reset();
    kept_ = 0;
    below_.close();
}

// ---- Base64WriterLayer ----

bool Base64WriterLayer::open() {
    keptLength_ = 0;
    return below_.open();
}

void Base64WriterLayer::encode(const unsigned char* data, std::size_t length) {
    qel::BASE64::encode(text_.data(), data, length);
    below_.write(text_.data(), qel::BASE64::encodedLength(length));
}

void Base64WriterLayer::write(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (keptLength_ != 0) {
        while (keptLength_ < kBase64Group && length != 0) {
            kept_[keptLength_++] = *bytes++;
            --length;
        }
        if (keptLength_ < kBase64Group) return;
        encode(kept_.data(), kBase64Group);
        keptLength_ = 0;
    }
    while (length >= kBase64Group) {
        const std::size_t taken = std::min(length / kBase64Group * kBase64Group, kPiece);
        encode(bytes, taken);
        bytes += taken;
        length -= taken;
    }
    std::memcpy(kept_.data(), bytes, length);
    keptLength_ = length;
}

bool Base64WriterLayer::room(std::size_t length) {
    return below_.room(qel::BASE64::encodedLength(keptLength_ + length));
}

void Base64WriterLayer::close() {
    if (keptLength_ != 0) {
        std::fill(kept_.begin() + static_cast<std::ptrdiff_t>(keptLength_), kept_.end(), 0);
        encode(kept_.data(), kBase64Group);
        keptLength_ = 0;
    }
    below_.close();
}

// ---- MemoryWriterLayer ----

MemoryWriterLayer::MemoryWriterLayer(char* buffer, std::size_t size, unsigned* written, std::string header)
    : buffer_(buffer), size_(size), written_(written), header_(std::move(header)) {}

bool MemoryWriterLayer::open() {
    used_ = 0;
    if (written_) *written_ = 0;
    refused_ = false;
    open_ = size_ != 0;
    write(header_.data(), header_.size());
    return open_;
}

void MemoryWriterLayer::write(const void* data, std::size_t length) {
    if (!open_ || left() == 0) return;
    const std::size_t taken = std::min(length, left() - 1);
    std::memcpy(buffer_ + used_, data, taken);
    used_ += taken;
    if (written_) *written_ = static_cast<unsigned>(used_);
}

bool MemoryWriterLayer::room(std::size_t length) {
    if (!refused_ && length < left()) return true;
    refused_ = true;
    return false;
}

}  // namespace auf::internal::binlog
