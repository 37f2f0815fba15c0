// Log lines as binary logs, in files and in a caller's buffer.
#include "auf/log/binary/binary_appender.hpp"

#include <memory>
#include <vector>

#include "auf/log/binary/encoder.hpp"
#include "auf/log/binary/format.hpp"
#include "auf/log/binary/writer_layers.hpp"
#include "auf/log/file.hpp"
#include "auf/log/file/file_appender.hpp"
#include "auf/log/file/file_layer.hpp"
#include "auf/random.hpp"
#include "auf/transport.hpp"

namespace auf {
namespace {

using internal::LogOptionValues;
using internal::LogWriterLayer;
using namespace internal::binlog;

// The flag word of the plain stream header, from which a reader learns which layers it has to
// undo. It must agree with the layers that the BinaryLogAppender constructor stacks, so both ask
// the same option values; a further layer needs its line in both places.
std::uint32_t streamFlags(const LogOptionValues& values, bool reversible) {
    std::uint32_t flags = 0;
    if (values.base64()) flags |= kBase64;
    if (values.deflates()) flags |= kDeflate;
    if (values.encrypts()) flags |= kEncrypted;
    if (values.reverseOrder) flags |= kNewestFirst;
    if (reversible) flags |= kReversible;
    return flags;
}

// Gives an empty text when the pool has no description to be found. The encoder then still writes
// the pool's definition, so the index in the line stays defined.
std::string describePool(std::uint32_t poolId) {
    SharedArray<char> description;
    if (!threadPoolShortStringDescFromId(poolId, description) || !description) return {};
    return description.get();
}

// Encodes lines and writes them through its layers: Base64, encryption and deflate as the options have them,
// and a buffer on top.
class BinaryLogAppender : public internal::FileLogAppender {
public:
    ~BinaryLogAppender() override {
        // Without an end marker, which only a close writes. The layers go from the top, each draining into
        // the one below.
        top().close();
        while (!layers_.empty()) layers_.pop_back();
    }

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        if (!top().isOpen()) return;
        const auto result = encoder_.encodeLine(line, key, format, args, context);
        // Only a reversible stream gives this, where a unit may have at most 65535 bytes. Another
        // stream would not make the line shorter, so it is dropped; the encoder has already rolled
        // itself back.
        if (result == BinaryLogEncoder::Result::kTooLong) return;
        if (result == BinaryLogEncoder::Result::kEncoded && fits()) return writeOutput();
        // There was no free id or no room, so the encoded bytes are thrown away. The encoder must
        // also forget the ids, name and time that it noted for them, or later lines of this stream
        // would refer to definitions that were never written.
        encoder_.rollback();
        // After a restart the encoder knows nothing, so the second encoding repeats the
        // definitions and the full time that the new stream needs.
        if (startNextStream() &&
            encoder_.encodeLine(line, key, format, args, context) == BinaryLogEncoder::Result::kEncoded) {
            writeOutput();
        }
    }

    void ILogAppender_clearObjectName(const void* object) override {
        if (!top().isOpen() || !encoder_.encodeClearedName(object)) return;
        if (fits()) return writeOutput();
        // A new stream knows no names, so there is nothing to clear in it.
        encoder_.rollback();
        startNextStream();
    }

    void ILogAppender_close() override {
        if (!top().isOpen()) return;
        encoder_.encodeEnd();
        writeOutput();
        top().close();
    }

    void ILogAppender_flush() override { top().flush(); }

protected:
    BinaryLogAppender(const LogOptionValues& values, bool reversible, std::unique_ptr<LogWriterLayer> sink)
        : FileLogAppender(values),
          encoder_({values.formatStringMode, values.lineNumbers, reversible, describePool}) {
        layers_.push_back(std::move(sink));
        // Each layer is built on the one that is on top at that moment, so these lines run against
        // the path of the data: a record passes the buffer, deflate, encryption and Base64, and
        // reaches the sink last. The layers are allocated one by one, so a growing vector does not
        // move those that others were built on.
        if (values.base64()) layers_.push_back(std::make_unique<Base64WriterLayer>(top()));
        if (values.encrypts()) {
            layers_.push_back(
                std::make_unique<EncryptWriterLayer>(top(), values.keyFormat, values.key, randomUInt64));
        }
        // Deflate stands above encryption because encrypted bytes hardly compress.
        if (values.deflates()) layers_.push_back(std::make_unique<DeflateWriterLayer>(top()));
        layers_.push_back(std::make_unique<BufferWriterLayer>(top()));
        top().open();
    }

    LogWriterLayer& sink() const { return *layers_.front(); }

    // Ends the stream, in which a line has no room, and starts another. False when the line is to be dropped.
    virtual bool startNextStream() = 0;

    // The order matters. The end marker goes through the layers while they are still open, and the
    // encoder is emptied before the next stream starts, because ids, names and time deltas mean
    // something only within one stream.
    void restart() {
        encoder_.encodeEnd();
        writeOutput();
        top().close();
        encoder_.reset();
        top().open();
    }

private:
    LogWriterLayer& top() const { return *layers_.back(); }

    // The end marker must still fit behind the output.
    bool fits() { return top().room(encoder_.output().size() + 1); }
    void writeOutput() { top().write(encoder_.output().data(), encoder_.output().size()); }

    BinaryLogEncoder encoder_;
    std::vector<std::unique_ptr<LogWriterLayer>> layers_;  // the sink first
};

class BinaryFileLogAppender final : public BinaryLogAppender {
public:
    BinaryFileLogAppender(const qel::Path& path, const LogOptionValues& values, bool reversible)
        : BinaryLogAppender(
              values, reversible,
              std::make_unique<internal::FileWriterLayer>(path, values.maxSize, values.maxRotations,
                                                          streamHeader(streamFlags(values, reversible)))) {}

    // The base constructor has already opened the layers, so a file that did not open shows here.
    bool isGood() const override { return sink().isOpen(); }

private:
    bool startNextStream() override {
        // Without rotations the line is dropped and the current stream stays open, so a later and
        // shorter line may still find room.
        if (values().maxRotations == 0) return false;
        restart();
        return true;
    }
};

class BinaryBufferLogAppender final : public BinaryLogAppender {
public:
    BinaryBufferLogAppender(char* buffer, unsigned size, unsigned* written, const LogOptionValues& values)
        : BinaryLogAppender(values, false,
                            std::make_unique<MemoryWriterLayer>(buffer, size, written,
                                                                streamHeader(streamFlags(values, false)))),
          size_(size) {}

    bool isGood() const override { return size_ != 0; }

private:
    // The caller's buffer holds a single stream, so a line that does not fit is dropped.
    bool startNextStream() override { return false; }

    const unsigned size_;
};

// An appender that is not good loses its last reference on return, and the caller gets null.
template <typename Appender, typename... Arguments>
IntrusivePtr<ILogAppender> createIfGood(Arguments&&... arguments) {
    const auto appender = makeIntrusive<Appender>(std::forward<Arguments>(arguments)...);
    return appender->isGood() ? appender : nullptr;
}

}  // namespace

IntrusivePtr<ILogAppender> internal::createBinaryFileLogAppender(const qel::Path& path,
                                                                 const LogOptionValues& options,
                                                                 bool reversible) {
    return createIfGood<BinaryFileLogAppender>(path, options, reversible);
}

IntrusivePtr<ILogAppender> createBinaryFileLogAppender(const qel::Path& path,
                                                       const IntrusivePtr<LogFileOptions>& options) {
    return internal::createBinaryFileLogAppender(path, internal::logOptionValues(options.get()), false);
}

IntrusivePtr<ILogAppender> createBinaryBufferAppender(char* buffer, unsigned size, unsigned* written) {
    return createIfGood<BinaryBufferLogAppender>(buffer, size, written, internal::logOptionValues(nullptr));
}

IntrusivePtr<ILogAppender> createBinaryBufferAppender(char* buffer, unsigned size, unsigned* written,
                                                      const IntrusivePtr<LogBufferOptions>& options) {
    return createIfGood<BinaryBufferLogAppender>(buffer, size, written,
                                                 internal::logOptionValues(options.get()));
}

}  // namespace auf
