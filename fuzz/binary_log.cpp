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
    binlog::BinaryLogDecoder::Progress failure;
    binlog::decodeStream(*reader, header, decoder, failure, readSize);
    return 0;
}
