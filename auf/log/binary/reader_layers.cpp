/*
 * Layers are pulled from the top: a read that finds its layer's own output used up calls refill(),
 * which reads pieces of at most 512 bytes from below and turns them into at most 1024 bytes of
 * output. BlockInput cuts the pieces into the whole blocks that base64 and AES need, while
 * inflating keeps its own input state. A failure in the middle of a read comes out after the bytes
 * before it, and then on each later read. The decrypting layer takes its key block from below
 * while it is being built, so the source must already stand behind the stream's header.
 */
#include "auf/log/binary/reader_layers.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "auf/lifecycle/log.hpp"
#include "auf/log/binary/format.hpp"
#include "qel/base64.hpp"
#include "qel/cipher.hpp"
#include "qel/file.hpp"
#include "qel/rsa.hpp"

namespace auf::internal::binlog {
namespace {

// Negative, because read() and refill() tell errors from byte counts by the sign.
constexpr int kFailed = -qel::FE_OTHER;
// A multiple of both 4 and 16, so BlockInput hands over at most 512 bytes at once: 15 kept bytes
// and a full piece make 527, of which 512 are whole blocks.
constexpr unsigned kPieceSize = 512;    // what a layer reads from below at a time
constexpr unsigned kOutputSize = 1024;  // what one piece becomes at most
constexpr std::size_t kBase64GroupSize = 4;
// The negative sign tells zlib that no header or checksum surrounds the data. A stream deflated
// with a larger window than this may fail to inflate.
constexpr int kWindowBits = -14;  // raw deflate, 16 KiB

class FileReader final : public LogReaderLayer {
public:
    explicit FileReader(void* file) : file_(file) {}

    int read(char* buffer, unsigned length) override { return qel::fileRead(file_, buffer, length); }
    std::int64_t size() override { return qel::fileSize(file_); }
    int seek(std::int64_t position) override { return qel::fileSeek(file_, position, qel::ST_BEGIN); }

private:
    void* const file_;
};

class MemoryReader final : public LogReaderLayer {
public:
    MemoryReader(const char* data, std::size_t length) : data_(data), length_(length) {}

    int read(char* buffer, unsigned length) override {
        // position_ never passes length_, so the difference cannot wrap. With 10 bytes and
        // position_ at 8, a read of 5 returns 2 and the next one 0, the end.
        const std::size_t count = std::min<std::size_t>(length, length_ - position_);
        std::memcpy(buffer, data_ + position_, count);
        position_ += count;
        return static_cast<int>(count);
    }
    std::int64_t size() override { return static_cast<std::int64_t>(length_); }
    int seek(std::int64_t position) override {
        // The sign is checked before the cast, which would turn -1 into a huge position. The end
        // itself is allowed: a read there returns 0.
        if (position < 0 || static_cast<std::uint64_t>(position) > length_) return qel::FE_INVALID_ARGUMENT;
        position_ = static_cast<std::size_t>(position);
        return qel::FE_NONE;
    }

private:
    const char* const data_;
    const std::size_t length_;
    std::size_t position_ = 0;
};

// A layer that turns what it reads from below into pieces of output, which it hands out in any sizes.
class TransformingReader : public LogReaderLayer {
public:
    explicit TransformingReader(std::unique_ptr<LogReaderLayer> below) : below_(std::move(below)) {}

    int read(char* buffer, unsigned length) final {
        unsigned done = 0;
        while (done < length) {
            if (start_ == end_) {
                // A remembered error is returned without another refill, since a layer that failed
                // has lost its place in the data.
                const int produced = error_ != 0 ? error_ : refill(output_);
                if (produced < 0) {
                    error_ = produced;
                    // If 100 of 300 bytes are copied when refill() fails, this returns 100 and the
                    // next read returns the error.
                    return done != 0 ? static_cast<int>(done) : produced;
                }
                // The end is not remembered: the next read calls refill() again, which has to
                // report it again.
                if (produced == 0) break;
                start_ = 0;
                end_ = static_cast<unsigned>(produced);
            }
            const unsigned count = std::min(length - done, end_ - start_);
            std::memcpy(buffer + done, output_ + start_, count);
            start_ += count;
            done += count;
        }
        return static_cast<int>(done);
    }

    // A position in the output does not tell the place below that it came from, so only a bare
    // file or memory reader can be sized and sought.
    std::int64_t size() final { return kFailed; }
    int seek(std::int64_t /*position*/) final { return qel::FE_OTHER; }

protected:
    // Up to kOutputSize bytes; 0 at the end, or a negative FileError.
    virtual int refill(char* out) = 0;

    LogReaderLayer& below() const { return *below_; }

private:
    const std::unique_ptr<LogReaderLayer> below_;
    char output_[kOutputSize];
    unsigned start_ = 0;
    unsigned end_ = 0;
    int error_ = 0;
};

// Reads pieces from below and hands whole blocks of `kBlock` bytes to `transform`, keeping the rest for the
// next piece. A last incomplete block is dropped.
template <std::size_t kBlock>
class BlockInput {
public:
    template <typename Transform>
    int next(LogReaderLayer& below, Transform transform) {
        while (true) {
            // Fewer than kBlock bytes are ever kept, so a full piece behind them fits into input_.
            const int count = below.read(input_ + kept_, kPieceSize);
            if (count <= 0) return count;
            const std::size_t total = kept_ + static_cast<std::size_t>(count);
            const std::size_t whole = total / kBlock * kBlock;
            // A 0 would mean the end to the caller, so a piece without a whole block leads to
            // another read. With blocks of 16, a first piece of 10 bytes is kept; 10 more make one
            // block, with 4 left over.
            const int produced = whole != 0 ? transform(input_, whole) : 0;
            kept_ = total - whole;
            // Done before the return, so that the next call finds the rest at the front. When
            // `whole` is 0, source and destination are the same, which memcpy() does not allow.
            std::memmove(input_, input_ + whole, kept_);
            if (produced != 0) return produced;
        }
    }

private:
    char input_[kPieceSize + kBlock];
    std::size_t kept_ = 0;
};

class Base64Reader final : public TransformingReader {
public:
    using TransformingReader::TransformingReader;

private:
    // Four characters make three bytes, so a piece of 512 becomes 384; the check leaves room for
    // one group more.
    static_assert(kPieceSize / kBase64GroupSize * 3 + 3 <= kOutputSize);

    int refill(char* out) override {
        return input_.next(below(), [&](const char* text, std::size_t length) {
            return static_cast<int>(qel::BASE64::decode(out, text, length));
        });
    }

    BlockInput<kBase64GroupSize> input_;
};

class DecryptReader final : public TransformingReader {
public:
    DecryptReader(std::unique_ptr<LogReaderLayer> below, int keyFormat, std::string_view privateKey)
        : TransformingReader(std::move(below)) {
        qel::RSACrypto rsa;
        if (!rsa.setPrivateKey(keyFormat == 0 ? qel::KeyFormat::kPem : qel::KeyFormat::kDer,
                               privateKey.data(), privateKey.size())) {
            AUF_LOG(g_aufLog, LL_Error, "Bad key used to decrypt binary log");
            return;
        }
        // The encrypted block is as long as the RSA modulus, 256 bytes for a 2048-bit key, though
        // only kKeyBlockSize bytes come out of it.
        std::vector<char> block(static_cast<std::size_t>(rsa.keyLength()) / 8);
        std::vector<char> plain(block.size());
        std::size_t plainLength = 0;
        const auto blockSize = static_cast<unsigned>(block.size());
        // The parameter `below` hides the method and has been moved from, hence `this->`.
        if (readFully(this->below(), block.data(), blockSize) != static_cast<int>(blockSize)) {
            AUF_LOG(g_aufLog, LL_Error, "Unexpected end of file in binary log");
            return;
        }
        if (!rsa.decrypt(plain.data(), plain.size(), block.data(), block.size(), plainLength)) {
            AUF_LOG(g_aufLog, LL_Error, "Unable to decrypt binary log");
            return;
        }
        if (plainLength != kKeyBlockSize) {
            AUF_LOG(g_aufLog, LL_Error, "Bad encryption header in binary log");
            return;
        }
        // Each return above leaves aes_ empty, as does the reset below, and refill() turns that
        // into an error on every read.
        aes_.emplace(qel::CryptoOperation::kDecrypt, plain.data() + kKeyBlockKeyOffset, kAesBlockSize,
                     plain.data() + kKeyBlockIvOffset);
        if (!aes_->isGood()) {
            AUF_LOG(g_aufLog, LL_Error, "Unable to decrypt binary log");
            aes_.reset();
        }
    }

private:
    // The padding of the last block stays: the records end before it.
    int refill(char* out) override {
        if (!aes_) return kFailed;
        return input_.next(below(), [&](const char* data, std::size_t length) {
            return aes_->update(out, data, length) ? static_cast<int>(length) : kFailed;
        });
    }

    std::optional<qel::AESCrypto> aes_;
    BlockInput<kAesBlockSize> input_;
};

class InflateReader final : public TransformingReader {
public:
    explicit InflateReader(std::unique_ptr<LogReaderLayer> below) : TransformingReader(std::move(below)) {
        const int result = inflateInit2(&stream_, kWindowBits);
        if (result != Z_OK) AUF_LOG(g_aufLog, LL_Error, "inflateInit2() failed: %d", result);
        state_ = result == Z_OK ? State::kRunning : State::kStopped;
    }
    ~InflateReader() override {
        // Only a state that inflateInit2() has set up may be ended.
        if (state_ != State::kStopped) inflateEnd(&stream_);
    }
    // zlib's state points back to stream_, so the object has to keep its address.
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;

private:
    enum class State { kRunning, kEnded, kStopped };

    int refill(char* out) override {
        // After a failed refill state_ stays kRunning; it is the error remembered in read() that
        // keeps this from being called again.
        if (state_ != State::kRunning) return state_ == State::kEnded ? 0 : kFailed;
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = kOutputSize;
        // Some input, such as the header of a block, yields no output, and returning 0 would mean
        // the end. So this goes on until at least one byte is out.
        while (stream_.avail_out == kOutputSize) {
            // Input left over from the last call is used first: a piece that expands beyond
            // kOutputSize is spread over several refills.
            if (stream_.avail_in == 0) {
                const int count = below().read(input_, kPieceSize);
                if (count < 0) AUF_LOG(g_aufLog, LL_Error, "Failed to read file: %d", -count);
                if (count <= 0) return count;  // A stream that was cut short simply ends.
                stream_.next_in = reinterpret_cast<Bytef*>(input_);
                stream_.avail_in = static_cast<uInt>(count);
            }
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                // What this call put out is still returned below, and the next refill reports the
                // end. Data behind the deflate stream is ignored.
                state_ = State::kEnded;
                break;
            }
            if (result != Z_OK) {
                AUF_LOG(g_aufLog, LL_Error, "Failed to inflate stream: %d", result);
                return kFailed;
            }
        }
        return static_cast<int>(kOutputSize - stream_.avail_out);
    }

    z_stream stream_ = {};
    State state_;
    char input_[kPieceSize];
};

}  // namespace

// A short count means that the data ended first, so callers compare it with `length`. An error
// hides the count of the bytes that came before it.
int readFully(LogReaderLayer& layer, void* buffer, unsigned length) {
    unsigned done = 0;
    while (done < length) {
        const int count = layer.read(static_cast<char*>(buffer) + done, length - done);
        if (count < 0) return count;
        if (count == 0) break;
        done += static_cast<unsigned>(count);
    }
    return static_cast<int>(done);
}

std::unique_ptr<LogReaderLayer> createFileReader(void* file) { return std::make_unique<FileReader>(file); }

std::unique_ptr<LogReaderLayer> createMemoryReader(const char* data, std::size_t length) {
    return std::make_unique<MemoryReader>(data, length);
}

std::unique_ptr<LogReaderLayer> createBase64Reader(std::unique_ptr<LogReaderLayer> below) {
    return std::make_unique<Base64Reader>(std::move(below));
}

std::unique_ptr<LogReaderLayer> createDecryptReader(std::unique_ptr<LogReaderLayer> below, int keyFormat,
                                                    std::string_view privateKey) {
    return std::make_unique<DecryptReader>(std::move(below), keyFormat, privateKey);
}

std::unique_ptr<LogReaderLayer> createInflateReader(std::unique_ptr<LogReaderLayer> below) {
    return std::make_unique<InflateReader>(std::move(below));
}

}  // namespace auf::internal::binlog
