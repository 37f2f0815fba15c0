// The stages between a binary log appender and its file or buffer.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auf/log/file/writer_layer.hpp"

namespace qel {
class AESCrypto;
}

namespace auf::internal::binlog {

// Writes on in pieces of kSize bytes.
class BufferWriterLayer final : public LogWriterLayer {
public:
    static constexpr std::size_t kSize = 3072;

    explicit BufferWriterLayer(LogWriterLayer& below) : below_(below) {}
    ~BufferWriterLayer() override { close(); }

    bool open() override;
    void close() override;
    void flush() override;
    void write(const void* data, std::size_t length) override;
    bool room(std::size_t length) override { return below_.room(length + held_); }
    bool isOpen() const override { return below_.isOpen(); }

private:
    void drain();

    LogWriterLayer& below_;
    std::array<char, kSize> buffer_;
    std::size_t held_ = 0;
};

// Raw deflate, flushed to a byte boundary after every write so that a reader can follow the stream as it
// grows.
class DeflateWriterLayer final : public LogWriterLayer {
public:
    static constexpr std::size_t kSize = 3072;

    explicit DeflateWriterLayer(LogWriterLayer& below) : below_(below) {}
    ~DeflateWriterLayer() override { close(); }

    bool open() override;
    void close() override;
    void flush() override;
    void write(const void* data, std::size_t length) override;
    bool room(std::size_t length) override;
    bool isOpen() const override { return running_ && below_.isOpen(); }

private:
    // False after an error, which stops the layer.
    bool deflate(int mode);
    void drain();
    void end();

    LogWriterLayer& below_;
    z_stream stream_ = {};
    bool running_ = false;
    std::array<unsigned char, kSize> output_;
};

// AES-128-CBC under a key drawn for each stream, which starts the stream encrypted with an RSA public key.
class EncryptWriterLayer final : public LogWriterLayer {
public:
    static constexpr std::size_t kPiece = 768;

    // `random` gives 64 random bits, or 0 when it has none.
    EncryptWriterLayer(LogWriterLayer& below, int keyFormat, std::string_view publicKey,
                       std::uint64_t (*random)());
    ~EncryptWriterLayer() override;

    bool open() override;
    void close() override;
    void flush() override { below_.flush(); }
    void write(const void* data, std::size_t length) override;
    bool room(std::size_t length) override;
    bool isOpen() const override { return cipher_ != nullptr && below_.isOpen(); }

private:
    // Null when the stream could not be keyed.
    std::unique_ptr<qel::AESCrypto> start();
    void encrypt(const char* data, std::size_t length);

    LogWriterLayer& below_;
    const int keyFormat_;
    const std::string publicKey_;
    std::uint64_t (*const random_)();
    std::unique_ptr<qel::AESCrypto> cipher_;
    std::array<char, kPiece> piece_;
    std::size_t kept_ = 0;  // at the start of piece_, less than a block
};

// Standard Base64 without line breaks, and without padding at the end: a last group is filled with zeros.
class Base64WriterLayer final : public LogWriterLayer {
public:
    static constexpr std::size_t kPiece = 3072;

    explicit Base64WriterLayer(LogWriterLayer& below) : below_(below) {}
    ~Base64WriterLayer() override { close(); }

    bool open() override;
    void close() override;
    void flush() override { below_.flush(); }
    void write(const void* data, std::size_t length) override;
    bool room(std::size_t length) override;
    bool isOpen() const override { return below_.isOpen(); }

private:
    void encode(const unsigned char* data, std::size_t length);

    LogWriterLayer& below_;
    std::array<unsigned char, 3> kept_ = {};
    std::size_t keptLength_ = 0;
    std::array<char, kPiece / 3 * 4 + 1> text_;
};

// A caller's buffer, of which the last byte is never written. Once a write did not fit, none does.
class MemoryWriterLayer final : public LogWriterLayer {
public:
    MemoryWriterLayer(char* buffer, std::size_t size, unsigned* written, std::string header);

    bool open() override;
    void close() override { open_ = false; }
    void flush() override {}
    void write(const void* data, std::size_t length) override;
    bool room(std::size_t length) override;
    bool isOpen() const override { return open_; }

private:
    std::size_t left() const { return size_ - used_; }

    char* const buffer_;
    const std::size_t size_;
    unsigned* const written_;  // may be null
    std::size_t used_ = 0;
    const std::string header_;
    bool open_ = false;
    bool refused_ = false;
};

}  // namespace auf::internal::binlog
