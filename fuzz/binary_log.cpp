// Binary logs read as replay reads them: the header, the layers that its flags name, then the records, each
// line rendered with its format as an appender would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "auf/log/args/text_writer.hpp"
#include "auf/log/binary/decoder.hpp"
#include "auf/log/binary/format.hpp"
#include "auf/log/binary/reader_layers.hpp"
#include "fuzz/fuzz_input.hpp"
#include "qel/file_error.hpp"

namespace binlog = auf::internal::binlog;

namespace {

// Renders each line into a buffer exactly as large as a small appender's, so that a write past it is caught.
class RenderingSink final : public binlog::RecordSink {
public:
    void defineComponent(unsigned /*id*/, const char* name, const char* instance, const char* description,
                         bool /*safe*/, bool /*resetLevel*/) override {
        FUZZ_CHECK(name && instance && description);
    }
    void defineThreadPool(unsigned /*index*/, const char* description) override { FUZZ_CHECK(description); }
    void nameObject(const void* /*object*/, const char* name) override { FUZZ_CHECK(name); }
    void clearObjectName(const void* /*object*/) override {}

    binlog::DecodeError line(const binlog::DecodedLine& line) override {
        std::vector<char> text(kRoom);
        auf::internal::TextWriter writer(text);
        if (!line.format || !writer.render(line.format, line.args)) writer.renderPlain(line.args);
        FUZZ_CHECK(std::memchr(text.data(), '\0', text.size()) != nullptr);
        return binlog::DecodeError::kNone;
    }

private:
    static constexpr std::size_t kRoom = 200;
};

// The bytes behind the header, through the inverse of each layer that it names; null for an encrypted
// stream, whose key the fuzzer cannot make.
std::unique_ptr<binlog::LogReaderLayer> withLayers(std::unique_ptr<binlog::LogReaderLayer> source,
                                                   const binlog::StreamHeader& header) {
    if (header.has(binlog::kEncrypted) && header.version != binlog::kVersion1) return nullptr;
    if (header.has(binlog::kBase64)) source = binlog::createBase64Reader(std::move(source));
    if (header.has(binlog::kDeflate)) source = binlog::createInflateReader(std::move(source));
    return source;
}

void decodeForward(binlog::LogReaderLayer& reader, binlog::BinaryLogDecoder& decoder, unsigned readSize) {
    std::vector<std::byte> buffer;
    std::size_t filled = 0;
    bool atEnd = false;
    while (!decoder.ended() && !atEnd) {
        const auto want = static_cast<unsigned>(std::max<std::size_t>(readSize, filled));
        if (buffer.size() - filled < want) buffer.resize(filled + want);
        const int count = reader.read(reinterpret_cast<char*>(buffer.data() + filled), want);
        if (count < 0) return;
        FUZZ_CHECK(static_cast<unsigned>(count) <= want);
        atEnd = count == 0;
        filled += static_cast<std::size_t>(count);
        const binlog::BinaryLogDecoder::Progress progress = decoder.decode({buffer.data(), filled}, atEnd);
        FUZZ_CHECK(progress.consumed <= filled);
        if (progress.error != binlog::DecodeError::kNone) return;
        filled -= progress.consumed;
        std::memmove(buffer.data(), buffer.data() + progress.consumed, filled);
    }
}

// Unit by unit from the end, each unit ending in its length.
void decodeBackwards(binlog::LogReaderLayer& reader, const binlog::StreamHeader& header,
                     binlog::BinaryLogDecoder& decoder) {
    std::int64_t position = reader.size();
    const auto start = static_cast<std::int64_t>(header.size);
    std::vector<std::byte> unit;
    while (position > start) {
        std::uint8_t trailer[binlog::kUnitTrailerSize];
        const auto trailerStart = position - static_cast<std::int64_t>(binlog::kUnitTrailerSize);
        if (trailerStart < 0 || reader.seek(trailerStart) != qel::FE_NONE ||
            binlog::readFully(reader, trailer, sizeof trailer) != static_cast<int>(sizeof trailer)) {
            return;
        }
        const std::int64_t length = trailer[0] << 8 | trailer[1];
        const std::int64_t unitStart = trailerStart - length;
        if (unitStart < start) return;
        unit.resize(static_cast<std::size_t>(length));
        if (reader.seek(unitStart) != qel::FE_NONE ||
            binlog::readFully(reader, unit.data(), static_cast<unsigned>(length)) !=
                static_cast<int>(length)) {
            return;
        }
        if (decoder.decode(unit, true).error != binlog::DecodeError::kNone) return;
        position = unitStart;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const unsigned readSize = input.takeByte() % 2 == 0 ? 4096 : input.takeByte() + 1u;
    const auto stream = std::as_bytes(input.restBytes());

    binlog::StreamHeader header;
    std::size_t available = std::min(stream.size(), binlog::kSignature.size() + 1);
    binlog::HeaderResult result = binlog::HeaderResult::kNeedMore;
    while ((result = binlog::parseHeader(stream.first(available), header)) ==
               binlog::HeaderResult::kNeedMore &&
           available < stream.size()) {
        ++available;
    }
    if (result != binlog::HeaderResult::kOk) return 0;
    FUZZ_CHECK(header.size == available);

    // As replay does: the header is taken from the source, and the layers read on from there.
    std::unique_ptr<binlog::LogReaderLayer> source =
        binlog::createMemoryReader(input.rest().data(), stream.size());
    std::vector<char> skipped(header.size);
    FUZZ_CHECK(binlog::readFully(*source, skipped.data(), static_cast<unsigned>(skipped.size())) ==
               static_cast<int>(header.size));
    const std::unique_ptr<binlog::LogReaderLayer> reader = withLayers(std::move(source), header);
    if (!reader) return 0;
    RenderingSink sink;
    binlog::BinaryLogDecoder decoder(header, sink);
    if (header.readsBackwards()) {
        decodeBackwards(*reader, header, decoder);
    } else {
        decodeForward(*reader, decoder, readSize);
    }
    return 0;
}
