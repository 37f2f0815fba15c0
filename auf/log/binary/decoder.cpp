/*
 * Turns the bytes of a binary log back into definitions, object names and lines, which go to a
 * RecordSink. A caller first has parseHeader read the plain start of the stream, then gives
 * decodeStream a reader and a decoder made from that header. decodeStream picks the direction:
 * forward through a growing buffer, or unit by unit from the end. Either way
 * BinaryLogDecoder::decode takes whole records through a Cursor and reports how far it came, and
 * an incomplete record is parsed again from its first byte once more data is there. For that
 * reason nothing reaches the sink, and no state of the previous line changes, before a record was
 * read completely.
 */
#include "auf/log/binary/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "auf/log/binary/reader_layers.hpp"
#include "auf/utf8.hpp"
#include "qel/file_error.hpp"

namespace auf::internal::binlog {
namespace {

constexpr std::size_t kSignatureSize = 5;  // "ULOG" and the version
constexpr std::size_t kFlagWordSize = 4;
constexpr std::uint8_t kEscape = '\\';
constexpr std::uint8_t kLineFlagMask = 0x7F;
// Must equal the 64 in the declaration of arguments() in the header, since lineRecord passes a
// builder of this size.
constexpr unsigned kMaxDecodedArgs = 64;
// A wide text of this many units or more is replaced as a whole by the message below, not cut.
constexpr std::size_t kMaxWideUnits = 8192;
constexpr const wchar_t* kWideTooLong = L"<wide string argument too long>";

// The first byte of a stream of the first version names its layers.
struct FirstVersionSignature {
    char first;
    std::uint32_t layers;
};
constexpr FirstVersionSignature kFirstVersionSignatures[] = {
    {'U', 0}, {'u', kDeflate}, {'B', kBase64}, {'b', kBase64 | kDeflate}};

std::uint8_t byteAt(Bytes data, std::size_t index) { return static_cast<std::uint8_t>(data[index]); }

// A backslash is 0x5C, which lacks the bit 0x20. So it can never pass for a byte of the flag word,
// and parseHeader can tell an escape from a flag.
bool hasEveryByteMark(const std::uint8_t (&word)[kFlagWordSize]) {
    return std::ranges::all_of(word, [](std::uint8_t byte) { return (byte & 0x20) != 0; });
}

const void* pointerFrom(std::uint64_t value) {
    // A 32-bit library keeps the low half, as its writer sign-extended it.
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value));
}

}  // namespace

// Can be called again with more data after kNeedMore, as it starts from the first byte each time.
// The header is meaningful only after kOk.
HeaderResult parseHeader(Bytes data, StreamHeader& header) {
    if (data.size() < kSignatureSize) return HeaderResult::kNeedMore;
    // The first byte is left out here because in the first version it varies with the layers. It
    // is checked further down, once the version is known.
    if (std::memcmp(data.data() + 1, kSignature.data() + 1, kSignature.size() - 1) != 0) {
        return HeaderResult::kBadSignature;
    }
    header = {};
    header.version = static_cast<char>(data[kSignature.size()]);
    if (header.version == kVersion1) {
        const auto* const found = std::ranges::find(kFirstVersionSignatures, static_cast<char>(data[0]),
                                                    &FirstVersionSignature::first);
        if (found == std::end(kFirstVersionSignatures)) return HeaderResult::kBadSignature;
        header.flags = found->layers;
        header.size = kSignatureSize;
        return HeaderResult::kOk;
    }
    if (static_cast<char>(data[0]) != kSignature[0]) return HeaderResult::kBadSignature;
    // A newer version is not refused here; the caller finds the mark in the header and decides.
    header.isNewer = header.version > kVersion2;

    // Some tools escaped bytes of the flag word with a backslash before each; such a word is still read.
    std::size_t next = kSignatureSize + kFlagWordSize;
    if (data.size() < next) return HeaderResult::kNeedMore;
    std::uint8_t word[kFlagWordSize];
    for (std::size_t i = 0; i < kFlagWordSize; ++i) word[i] = byteAt(data, kSignatureSize + i);
    // Each round drops the first backslash, moves the rest up and takes one more byte from the
    // data. The bytes 5C 21 22 23 24 become the word 21 22 23 24, and the header is then 10 bytes
    // long instead of 9. A word without the marks and without a backslash is no flag word. The
    // loop ends, since each round uses up a byte of the data.
    while (!hasEveryByteMark(word)) {
        std::uint8_t* const escape = std::ranges::find(word, kEscape);
        if (escape == std::end(word)) return HeaderResult::kBadSignature;
        if (next == data.size()) return HeaderResult::kNeedMore;
        std::copy(escape + 1, std::end(word), escape);
        word[kFlagWordSize - 1] = byteAt(data, next++);
    }
    for (const std::uint8_t byte : word) header.flags = header.flags << 8 | byte;
    // Counts the escapes too, so that the records start right behind the last byte taken.
    header.size = next;
    return HeaderResult::kOk;
}

// Reads big-endian numbers and texts. Past the end it reads zeros and empty texts and remembers that it
// fell short, so that a record is parsed to its end before anyone looks.
class BinaryLogDecoder::Cursor {
public:
    explicit Cursor(Bytes data) : data_(data) {}

    std::size_t position() const { return position_; }
    bool isShort() const { return isShort_; }
    bool fellShortInText() const { return fellShortInText_; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(bigEndian(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(bigEndian(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(bigEndian(4)); }
    std::uint64_t u64() { return bigEndian(8); }

    // Doubles are the one little-endian value in a stream, so the last of the eight bytes is
    // shifted in first. Data that falls short gives 0.0.
    double littleEndianDouble() {
        std::uint64_t bits = 0;
        if (take(sizeof bits)) {
            for (std::size_t i = sizeof bits; i-- > 0;) bits = bits << 8 | byteAt(data_, position_ - 8 + i);
        }
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Points into the data, so it lasts as long as that.
    const char* text() {
        // Once short, the cursor stays short, even if a later and smaller value would fit.
        // Otherwise the fields after the gap would be read from the wrong place.
        if (isShort_) return "";
        const auto* const start = reinterpret_cast<const char*>(data_.data()) + position_;
        const void* const end = std::memchr(start, 0, data_.size() - position_);
        if (!end) {
            // The second flag lets decode tell a text without its terminating zero from a record
            // that was cut elsewhere.
            isShort_ = fellShortInText_ = true;
            return "";
        }
        position_ += static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1;
        return start;
    }

private:
    bool take(std::size_t size) {
        // The subtraction cannot wrap, because the position never passes the end of the data.
        if (isShort_ || data_.size() - position_ < size) {
            isShort_ = true;
            return false;
        }
        position_ += size;
        return true;
    }

    std::uint64_t bigEndian(std::size_t size) {
        std::uint64_t value = 0;
        if (!take(size)) return 0;
        for (std::size_t i = position_ - size; i < position_; ++i) value = value << 8 | byteAt(data_, i);
        return value;
    }

    const Bytes data_;
    std::size_t position_ = 0;
    bool isShort_ = false;
    bool fellShortInText_ = false;
};

BinaryLogDecoder::BinaryLogDecoder(const StreamHeader& header, RecordSink& sink)
    : header_(header), sink_(sink) {}

// Only a finished record moves `consumed`, so the caller can keep the rest and offer it again with
// more bytes behind it. Data that ends exactly between two records is no error, even without an
// end marker.
BinaryLogDecoder::Progress BinaryLogDecoder::decode(Bytes data, bool isLast) {
    Progress progress;
    while (!ended_ && progress.consumed < data.size()) {
        Cursor in(data.subspan(progress.consumed));
        switch (record(in, progress)) {
        case Step::kDone: progress.consumed += in.position(); break;
        case Step::kFailed: return progress;
        case Step::kNeedMore:
            // More than 4 MiB are at hand and the record is still not whole, so waiting for more
            // would let the buffer grow without limit.
            if (!isLast && data.size() - progress.consumed > kMaxRecordSize) {
                progress.error = DecodeError::kRecordTooLong;
            } else if (isLast && !header_.readsBackwards()) {
                progress.error = in.fellShortInText() ? DecodeError::kNoTerminator : DecodeError::kTruncated;
            }
            return progress;
        }
    }
    return progress;
}

BinaryLogDecoder::Step BinaryLogDecoder::record(Cursor& in, Progress& progress) {
    const bool isFirstVersion = header_.version == kVersion1;
    if (isFirstVersion || header_.has(kSyncBytes)) {
        const std::uint8_t sync = in.u8();
        if (in.isShort()) return Step::kNeedMore;
        // The sync byte shows that the previous record ended where it should. A mismatch ends the
        // decoding, as there is no search for the next record.
        if (sync != kSyncByte) {
            progress.error = DecodeError::kBadSyncByte;
            return Step::kFailed;
        }
    }
    const std::uint8_t marker = in.u8();
    if (in.isShort()) return Step::kNeedMore;
    // A line has no marker value of its own: its low seven bits say which optional fields follow.
    if (marker >= kLine) {
        const auto flags = static_cast<std::uint8_t>(marker & kLineFlagMask);
        return lineRecord(in, flags, progress);
    }

    // Here a component has no instance name and a pool id takes four bytes instead of one. The
    // last argument of defineComponent tells the sink to reset the level, which the second version
    // does not ask for.
    if (isFirstVersion) {
        if (marker == kComponent) {
            const unsigned id = in.u16();
            const char* const name = in.text();
            const char* const description = in.text();
            const bool safe = in.u8() != 0;
            if (in.isShort()) return Step::kNeedMore;
            sink_.defineComponent(id, name, "", description, safe, true);
        } else if (marker == kThreadPool) {
            const unsigned id = in.u32();
            const char* const description = in.text();
            if (in.isShort()) return Step::kNeedMore;
            sink_.defineThreadPool(id, description);
        }
        return Step::kDone;  // The first version's other records carry nothing that is replayed.
    }

    switch (marker) {
    case kComponent: {
        const unsigned id = in.u16();
        const char* const name = in.text();
        const char* const instance = in.text();
        const char* const description = in.text();
        const bool safe = in.u8() != 0;
        // As in the other records, the check comes after the last field and before the sink, so
        // that the zeros and empty texts of a short cursor are never taken for values.
        if (in.isShort()) return Step::kNeedMore;
        sink_.defineComponent(id, name, instance, description, safe, false);
        return Step::kDone;
    }
    case kThreadPool: {
        const unsigned index = in.u8();
        const char* const description = in.text();
        if (in.isShort()) return Step::kNeedMore;
        sink_.defineThreadPool(index, description);
        return Step::kDone;
    }
    // A record of its own, so the line that it belongs to may come only with the next call of
    // decode. The flag therefore waits in a member until a line has been given to the sink.
    case kLinesLost: linesWereLost_ = true; return Step::kDone;
    case kObjectName: {
        const void* const object = pointerFrom(in.u64());
        const char* const name = in.text();
        if (in.isShort()) return Step::kNeedMore;
        sink_.nameObject(object, name);
        return Step::kDone;
    }
    case kNameCleared: {
        const void* const object = pointerFrom(in.u64());
        if (in.isShort()) return Step::kNeedMore;
        sink_.clearObjectName(object);
        return Step::kDone;
    }
    case kEnd:
        // Read backwards, the end marker comes first.
        ended_ = !header_.readsBackwards();
        return Step::kDone;
    default:
        progress.error = DecodeError::kBadMarker;
        progress.detail = marker;
        return Step::kFailed;
    }
}

// The first version has times in microseconds, wider contexts, always a source line, and no formats.
BinaryLogDecoder::Step BinaryLogDecoder::lineRecord(Cursor& in, std::uint8_t flags, Progress& progress) {
    const bool isFirstVersion = header_.version == kVersion1;
    std::uint64_t timeUs = previousTimeUs_;
    // Without the delta flag the time is complete. A delta is signed, and adding it as an unsigned
    // number wraps round to a subtraction: after 5000000, the byte 0xFE is -2 milliseconds and
    // gives 4998000.
    if ((flags & kTimeDelta) == 0) {
        timeUs = in.u64();
    } else if (isFirstVersion) {
        timeUs += static_cast<std::uint64_t>(std::int64_t{static_cast<std::int16_t>(in.u16())});
    } else {
        timeUs += static_cast<std::uint64_t>(std::int64_t{static_cast<std::int8_t>(in.u8())} * 1000);
    }
    std::uint32_t thread = previousThread_;
    unsigned pool = previousPool_;
    std::uint32_t strand = previousStrand_;
    // A line without a context has that of the line before it, so the encoder and this decoder
    // must agree on what the previous line was.
    if ((flags & kHasContext) != 0) {
        thread = in.u32();
        pool = isFirstVersion ? in.u32() : in.u8();
        strand = isFirstVersion ? in.u32() : in.u16();
    }
    const unsigned component = in.u16();
    const void* const object = (flags & kHasObject) != 0 ? pointerFrom(in.u64()) : nullptr;
    const LogLevel level = in.u8();
    const std::uint16_t sourceLine = isFirstVersion || (flags & kHasSourceLine) != 0 ? in.u16() : 0;
    const unsigned key = in.u32();
    const char* const format = !isFirstVersion && (flags & kHasFormat) != 0 ? in.text() : nullptr;
    LogArgsBuilder::Impl<kMaxDecodedArgs> args;
    // The arguments come last. `args` and the wide texts only have to live until the sink returns.
    if (const Step step = arguments(in, args, progress); step != Step::kDone) return step;

    const DecodedLine line{timeUs, thread,         pool,       strand, component, object,
                           level,  linesWereLost_, sourceLine, key,    format,    args.args()};
    progress.error = sink_.line(line);
    if (progress.error != DecodeError::kNone) return Step::kFailed;
    // Kept only now that the line is complete and the sink has taken it. Had the time been changed
    // while parsing, a line that is parsed again after kNeedMore would add its delta twice.
    previousTimeUs_ = timeUs;
    previousThread_ = thread;
    previousPool_ = pool;
    previousStrand_ = strand;
    linesWereLost_ = false;
    return Step::kDone;
}

BinaryLogDecoder::Step BinaryLogDecoder::arguments(Cursor& in, LogArgsBuilder::Impl<64>& args,
                                                   Progress& progress) {
    const unsigned count = in.u8();
    if (in.isShort()) return Step::kNeedMore;
    // The count is checked before anything is appended, so the builder's 64 places are enough.
    if (count > kMaxDecodedArgs) {
        progress.error = DecodeError::kTooManyArgs;
        progress.detail = static_cast<int>(count);
        return Step::kFailed;
    }
    wideTexts_.clear();
    wideTexts_.reserve(count);  // so that the texts that the record points to stay where they are

    for (unsigned i = 0; i < count && !in.isShort(); ++i) {
        const std::uint8_t type = in.u8();
        switch (type) {
        case kInt: args.append(static_cast<int>(in.u32())); break;
        // A short form has two bytes and gets its sign back through int16_t: FF FE becomes -2. The
        // unsigned short forms are filled with zeros instead, so there the same bytes give 65534.
        case kShort | kInt: args.append(int{static_cast<std::int16_t>(in.u16())}); break;
        case kUnsigned: args.append(unsigned{in.u32()}); break;
        case kShort | kUnsigned: args.append(unsigned{in.u16()}); break;
        // Eight bytes in the stream whatever the size of long here; where long has 32 bits, the
        // low half is kept.
        case kLong: args.append(static_cast<long>(in.u64())); break;
        case kShort | kLong: args.append(long{static_cast<std::int16_t>(in.u16())}); break;
        case kUnsignedLong: args.append(static_cast<unsigned long>(in.u64())); break;
        case kShort | kUnsignedLong: args.append(static_cast<unsigned long>(in.u16())); break;
        case kInt64: args.append(static_cast<long long>(in.u64())); break;
        case kShort | kInt64: args.append(static_cast<long long>(static_cast<std::int16_t>(in.u16()))); break;
        case kUInt64: args.append(static_cast<unsigned long long>(in.u64())); break;
        case kShort | kUInt64: args.append(static_cast<unsigned long long>(in.u16())); break;
        case kDouble: args.append(in.littleEndianDouble()); break;
        case kLongDouble: args.append(static_cast<long double>(in.littleEndianDouble())); break;
        case kString: args.append(in.text()); break;
        case kWideString: {
            const char* const utf8 = in.text();
            // UTF-8 never needs fewer bytes than the text has wide units, so the byte length plus
            // a terminator is room enough.
            const std::size_t length = std::strlen(utf8);
            std::wstring& wide = wideTexts_.emplace_back(length + 1, L'\0');
            // Malformed text keeps what came before the fault.
            decodeUtf8(wide.data(), wide.size(), utf8, length);
            // The text was filled with zeros, so its real length is found at the first of them.
            // Its pointer is taken only after this and after the possible replacement, since
            // either may change the string.
            wide.resize(std::wcslen(wide.c_str()));
            if (wide.size() >= kMaxWideUnits) wide = kWideTooLong;
            args.append(static_cast<const wchar_t*>(wide.c_str()));
            break;
        }
        case kPointer64: args.append(pointerFrom(in.u64())); break;
        case kPointer: args.append(pointerFrom(in.u32())); break;
        default:
            // A type that could not be read comes as zero and must count as missing data, not as
            // an unknown type.
            if (in.isShort()) break;
            progress.error = DecodeError::kUnknownArgType;
            progress.detail = type;
            return Step::kFailed;
        }
    }
    return in.isShort() ? Step::kNeedMore : Step::kDone;
}

namespace {

// Keeps the undecoded rest of the stream at the front of the buffer and reads behind it. It stops
// at the end marker even if the reader has more to give.
bool decodeForward(LogReaderLayer& reader, BinaryLogDecoder& decoder, BinaryLogDecoder::Progress& failure,
                   unsigned readSize) {
    std::vector<std::byte> buffer;
    std::size_t filled = 0;
    bool atEnd = false;
    while (!decoder.ended() && !atEnd) {
        // Reads grow with a long record, so that it is parsed again only a few times before it is whole.
        const auto want = static_cast<unsigned>(std::max<std::size_t>(readSize, filled));
        if (buffer.size() - filled < want) buffer.resize(filled + want);
        const int count = reader.read(reinterpret_cast<char*>(buffer.data() + filled), want);
        if (count < 0) return false;
        // The end of the input still leads to one more decode, now with isLast set, so that a cut
        // record left in the buffer is reported.
        atEnd = count == 0;
        filled += static_cast<std::size_t>(count);

        const BinaryLogDecoder::Progress progress = decoder.decode({buffer.data(), filled}, atEnd);
        if (progress.error != DecodeError::kNone) {
            failure = progress;
            return false;
        }
        filled -= progress.consumed;
        // The rest may overlap the place it moves to, which memcpy does not allow.
        std::memmove(buffer.data(), buffer.data() + progress.consumed, filled);
    }
    return true;
}

// Each unit ends in its length, so the units can be taken from the last to the first.
bool decodeBackwards(LogReaderLayer& reader, const StreamHeader& header, BinaryLogDecoder& decoder,
                     BinaryLogDecoder::Progress& failure) {
    std::int64_t position = reader.size();
    if (position < 0) return false;
    std::vector<std::byte> unit;
    // The position falls by at least the trailer in each round, so even units of length zero bring
    // the loop to its end.
    while (position > static_cast<std::int64_t>(header.size)) {
        std::uint8_t trailer[kUnitTrailerSize];
        if (reader.seek(position - static_cast<std::int64_t>(kUnitTrailerSize)) != qel::FE_NONE ||
            readFully(reader, trailer, sizeof trailer) != static_cast<int>(sizeof trailer)) {
            return false;
        }
        // With a two-byte trailer of 01 2C the unit has 300 bytes; if it ends at position 1000, it
        // starts at 698, which is also where the unit before it ends.
        const std::int64_t length = trailer[0] << 8 | trailer[1];
        const std::int64_t start = position - static_cast<std::int64_t>(kUnitTrailerSize) - length;
        // Such a length would reach into the header, so the trailer is broken. The failure stays
        // without an error of the decoder.
        if (start < static_cast<std::int64_t>(header.size)) return false;
        unit.resize(static_cast<std::size_t>(length));
        if (reader.seek(start) != qel::FE_NONE ||
            readFully(reader, unit.data(), static_cast<unsigned>(length)) != static_cast<int>(length)) {
            return false;
        }
        // Within a unit the records are read forward, and the unit is complete, so nothing more
        // can follow it.
        const BinaryLogDecoder::Progress progress = decoder.decode(unit, true);
        if (progress.error != DecodeError::kNone) {
            failure = progress;
            return false;
        }
        position = start;
    }
    return true;
}

}  // namespace

bool decodeStream(LogReaderLayer& reader, const StreamHeader& header, BinaryLogDecoder& decoder,
                  BinaryLogDecoder::Progress& failure, unsigned readSize) {
    failure = {};
    return header.readsBackwards() ? decodeBackwards(reader, header, decoder, failure)
                                   : decodeForward(reader, decoder, failure, readSize);
}

}  // namespace auf::internal::binlog
