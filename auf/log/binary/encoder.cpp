/*
 * Turns log lines into the records that the decoder reads, and keeps what a reader of the stream
 * knows by then: component and pool ids, object names, and the previous line's time and context.
 * Each encode call replaces the output, which the caller must write out before the next one. If it
 * does not write it, rollback returns the encoder to its state before that call, so that the state
 * always matches the stream. At the start of a new stream, reset forgets everything. A reversible
 * stream is cut into units that end in their length, and its lines do not lean on earlier ones for
 * time or context.
 */
#include "auf/log/binary/encoder.hpp"

#include <bit>
#include <cstring>
#include <cwchar>
#include <limits>

#include "auf/log/binary/format.hpp"
#include "auf/utf8.hpp"
#include "qel/clock.hpp"

namespace auf::internal::binlog {
namespace {

constexpr std::size_t kOutputGrowth = 512;
// Ids are 16 bits wide and start at 1, which leaves 65535 of them.
constexpr std::size_t kMaxComponents = std::numeric_limits<std::uint16_t>::max();
// An index is one byte, and 0 stands for a line outside of any pool, so 255 pools can be told
// apart.
constexpr std::size_t kMaxPools = std::numeric_limits<std::uint8_t>::max();
constexpr std::size_t kMaxUnit = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint32_t kNoPool = 0xFFFFFFFF;
constexpr std::int64_t kUsPerMs = 1000;

// Big-endian numbers and terminated texts at the end of the output.
class Out {
public:
    explicit Out(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    template <typename T>
    void number(T value) {
        using Unsigned = std::make_unsigned_t<T>;
        const auto bits = static_cast<Unsigned>(value);
        if (bytes_.capacity() - bytes_.size() < sizeof(T)) bytes_.reserve(bytes_.size() + kOutputGrowth);
        // The highest byte goes first: a 16-bit 300 is written as 01 2C.
        for (std::size_t shift = sizeof(T) * 8; shift != 0;) {
            shift -= 8;
            bytes_.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }

    // The counterpart of the decoder's littleEndianDouble; the byte order must change in both or
    // in neither.
    void littleEndian(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (std::size_t shift = 0; shift != 64; shift += 8) number(static_cast<std::uint8_t>(bits >> shift));
    }

    // The terminating zero is written too, as it is all that tells a reader where the text ends. A
    // null pointer is written as kNullText.
    void text(const char* text) { bytes(text ? text : kNullText, std::strlen(text ? text : kNullText) + 1); }

    void bytes(const void* data, std::size_t length) {
        if (bytes_.capacity() - bytes_.size() < length) {
            bytes_.reserve(bytes_.size() + std::max(length, kOutputGrowth));
        }
        const auto* const first = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + length);
    }

    // The 32-bit pointers of the format's origin, sign-extended, so that both builds write the same.
    void object(const void* object) {
        number(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(object)));
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

// Signed and unsigned types have different limits because the decoder widens the short form by its
// type. An unsigned 65535 fits, while an int of 65535 takes the long form, since its two bytes
// would be read back as -1.
template <typename T>
bool fitsShort(T value) {
    if constexpr (std::is_signed_v<T>) return value >= -32768 && value <= 32767;
    return value <= 0xFFFF;
}

// Each argument as its type byte and its value, in the short form where that holds it.
class ArgumentEncoder final : public ILogArgsVisitor {
public:
    explicit ArgumentEncoder(Out& out) : out_(out) {}

    unsigned visit(unsigned position, const void* value) override {
        const auto bits = reinterpret_cast<std::uintptr_t>(value);
        // Small addresses and null take four bytes, and the type byte tells the decoder which
        // width follows.
        if (bits > 0xFFFFFFFF) {
            out_.number(kPointer64);
            out_.number(static_cast<std::uint64_t>(bits));
        } else {
            out_.number(kPointer);
            out_.number(static_cast<std::uint32_t>(bits));
        }
        return position + 1;
    }
    unsigned visit(unsigned position, const wchar_t* value) override {
        out_.number(kWideString);
        if (!value) {
            out_.text(nullptr);
            return position + 1;
        }
        // Malformed text is kept up to its first fault.
        const std::size_t units = std::wcslen(value);
        utf8_.assign(units * 3 + 1, '\0');
        encodeUtf8(utf8_.data(), utf8_.size(), value, units);
        out_.text(utf8_.c_str());
        return position + 1;
    }
    unsigned visit(unsigned position, const char* value) override {
        out_.number(kString);
        out_.text(value);
        return position + 1;
    }
    unsigned visit(unsigned position, long double value) override {
        out_.number(kLongDouble);
        // Stored as a double, so any further precision of a long double is lost.
        out_.littleEndian(static_cast<double>(value));
        return position + 1;
    }
    unsigned visit(unsigned position, double value) override {
        out_.number(kDouble);
        out_.littleEndian(value);
        return position + 1;
    }
    unsigned visit(unsigned position, unsigned long long value) override {
        return integer<std::uint64_t>(position, kUInt64, value);
    }
    unsigned visit(unsigned position, long long value) override {
        return integer<std::int64_t>(position, kInt64, value);
    }
    unsigned visit(unsigned position, unsigned long value) override {
        return integer<std::uint64_t>(position, kUnsignedLong, value);
    }
    unsigned visit(unsigned position, long value) override {
        // Eight bytes in the long form even where long has four, so that a stream does not depend
        // on the build that wrote it.
        return integer<std::int64_t>(position, kLong, value);
    }
    unsigned visit(unsigned position, unsigned value) override {
        return integer<std::uint32_t>(position, kUnsigned, value);
    }
    unsigned visit(unsigned position, int value) override {
        return integer<std::int32_t>(position, kInt, value);
    }

private:
    // `Wide` is the long form's width.
    template <typename Wide, typename T>
    unsigned integer(unsigned position, ArgType type, T value) {
        // An int of -2 becomes its type with kShort set and then FF FE, three bytes instead of
        // five.
        if (fitsShort(value)) {
            out_.number(static_cast<std::uint8_t>(type | kShort));
            out_.number(static_cast<std::uint16_t>(value));
        } else {
            out_.number(type);
            out_.number(static_cast<Wide>(value));
        }
        return position + 1;
    }

    Out& out_;
    std::string utf8_;
};

}  // namespace

std::string streamHeader(std::uint32_t flags) {
    std::string header(kSignature);
    header += kVersion2;
    // The reader looks for a mark in each byte of this word, so these bits are set whatever the
    // caller asks for.
    flags |= kEveryByte | kAlwaysSet;
    for (std::size_t shift = 32; shift != 0;) {
        shift -= 8;
        header += static_cast<char>(flags >> shift);
    }
    return header;
}

BinaryLogEncoder::BinaryLogEncoder(const Settings& settings) : settings_(settings) {
    output_.reserve(kOutputGrowth);
}

// Only for the start of a new stream. In a running one the ids would be given out again with other
// meanings.
void BinaryLogEncoder::reset() {
    components_.clear();
    pools_.clear();
    names_.clear();
    previousUs_.reset();
    previousContext_.reset();
    undo_ = {};
}

// From here on the previous call can no longer be undone, so rollback reaches back over one encode
// call only.
void BinaryLogEncoder::begin() {
    output_.clear();
    undo_ = {};
}

// Closes the unit that began at `start` with its length, not counting the two bytes of the length
// itself. Outside a reversible stream it does nothing and succeeds. On false the output is left as
// it is, and the caller has to roll back.
bool BinaryLogEncoder::endUnit(std::size_t start) {
    if (!settings_.reversible) return true;
    const std::size_t length = output_.size() - start;
    if (length > kMaxUnit) return false;
    Out(output_).number(static_cast<std::uint16_t>(length));
    return true;
}

BinaryLogEncoder::Result BinaryLogEncoder::encodeLine(const LogLineMetaData& line, unsigned key,
                                                      const char* format, const LogArgs& args,
                                                      const ILogContext& context) {
    begin();
    undo_.line = true;
    // Saved before anything changes, because the time and context below are overwritten in place.
    undo_.previousUs = previousUs_;
    undo_.previousContext = previousContext_;
    Out out(output_);

    const bool newComponent = !components_.contains(line.component);
    const bool onPool = line.threadPoolId != kNoPool;
    const bool newPool = onPool && !pools_.contains(line.threadPoolId);
    // Asked before any definition is noted, so that running out of ids leaves the tables as they
    // were. Components and pools that are already known can still be used when the tables are
    // full.
    if ((newComponent && components_.size() == kMaxComponents) || (newPool && pools_.size() == kMaxPools)) {
        return Result::kIdsExhausted;
    }

    if (line.object && !names_.contains(line.object)) {
        // An object without a name gets no record and is not remembered, so it is asked for again
        // with its next line.
        if (const IntrusivePtr<LogInstanceName>& name = context.objectName(line.object)) {
            names_.emplace(line.object, name->text());
            undo_.named = line.object;
            // A reader going backwards meets the record after the lines that it names.
            out.number(settings_.reversible ? kNameCleared : kObjectName);
            out.object(line.object);
            if (!settings_.reversible) out.text(name->text());
            if (!endUnit(0)) return rollback(), Result::kTooLong;
        }
    }
    // A name record has closed its own unit by now. The definitions and the line after it share
    // the next one, where a reader meets the definitions first.
    const std::size_t unit = output_.size();

    if (newComponent) {
        const auto id = static_cast<std::uint16_t>(components_.size() + 1);
        components_.emplace(line.component, id);
        undo_.component = line.component;
        const char* const instance = line.component->instanceName();
        out.number(kComponent);
        out.number(id);
        // A missing name is written as an empty text, since text() would write kNullText for a
        // null pointer.
        out.text(line.component->name() ? line.component->name() : "");
        out.text(instance ? instance : "");
        out.text(line.component->description());
        out.number(static_cast<std::uint8_t>(line.component->isSafe()));
    }
    if (newPool) {
        const auto index = static_cast<std::uint8_t>(pools_.size() + 1);
        pools_.emplace(line.threadPoolId, index);
        undo_.pool = line.threadPoolId;
        const std::string description =
            settings_.describePool ? settings_.describePool(line.threadPoolId) : "";
        out.number(kThreadPool);
        out.number(index);
        out.text(description.c_str());
    }
    if (line.flags & LogLineMetaData::kLinesWereLost) out.number(kLinesLost);

    // Which flags apply is known only after the fields are written, so a bare marker holds the
    // place until the end. It is kept as an index because the output may be moved as it grows.
    const std::size_t markerAt = output_.size();
    std::uint8_t marker = kLine;
    out.number(marker);

    const std::uint64_t us = qel::usFromLocalTime(line.timestamp);
    // The delta is taken between whole milliseconds. Without a previous line it is the largest
    // number, which no delta byte holds, so the full time is written.
    const std::int64_t deltaMs = previousUs_ ? static_cast<std::int64_t>(us / kUsPerMs) -
                                                   static_cast<std::int64_t>(*previousUs_ / kUsPerMs)
                                             : std::numeric_limits<std::int64_t>::max();
    // After a delta, previousUs_ takes the time that the decoder will compute, not the real one.
    // From 5000900 to 5002100 the delta is 5002 - 5000 = 2, and both sides go on from 5002900. A
    // line is thus off by less than a millisecond, and the error does not add up. Read backwards,
    // a line has no previous one to build on, so a reversible stream has full times only.
    if (!settings_.reversible && deltaMs >= -128 && deltaMs <= 127) {
        marker |= kTimeDelta;
        out.number(static_cast<std::int8_t>(deltaMs));
        *previousUs_ += static_cast<std::uint64_t>(deltaMs * kUsPerMs);
    } else {
        out.number(us);
        previousUs_ = us;
    }

    const Context lineContext{line.threadId, line.threadPoolId, line.strandId};
    if (settings_.reversible || previousContext_ != lineContext) {
        marker |= kHasContext;
        out.number(line.threadId);
        out.number(onPool ? pools_.at(line.threadPoolId) : std::uint8_t{0});
        out.number(static_cast<std::uint16_t>(line.strandId));
        previousContext_ = lineContext;
    }

    // From the time to the arguments, the fields must stand in the order in which the decoder's
    // lineRecord reads them, and each optional one needs its flag.
    out.number(components_.at(line.component));
    if (line.object) {
        marker |= kHasObject;
        out.object(line.object);
    }
    out.number(static_cast<std::uint8_t>(line.level));
    // A line number of 0 means that it is not known, and the decoder gives 0 for a missing field,
    // so nothing is lost by leaving it out.
    if (settings_.lineNumbers && line.line != 0) {
        marker |= kHasSourceLine;
        out.number(line.line);
    }
    out.number(static_cast<std::uint32_t>(key));
    if (format && (settings_.formatStringMode == kLogFormatStringsAlways ||
                   (settings_.formatStringMode == kLogFormatStringsWithoutKey && key == kNoLogKey))) {
        marker |= kHasFormat;
        out.text(format);
    }
    out.number(static_cast<std::uint8_t>(args.count()));
    ArgumentEncoder arguments(out);
    args.visit(arguments, 0);
    output_[markerAt] = marker;

    if (!endUnit(unit)) return rollback(), Result::kTooLong;
    return Result::kEncoded;
}

// False when the stream holds no name for the object, so there is nothing to write. In a
// reversible stream the text is written here, because a reader going backwards passes this record
// before the lines that need the name.
bool BinaryLogEncoder::encodeClearedName(const void* object) {
    begin();
    const auto named = names_.find(object);
    if (named == names_.end()) return false;
    Out out(output_);
    if (settings_.reversible) {
        out.number(kObjectName);
        out.object(object);
        out.text(named->second.c_str());
    } else {
        out.number(kNameCleared);
        out.object(object);
    }
    // The text moves into the undo record before its entry is erased, so that rollback can put it
    // back if the record is not written.
    undo_.cleared.emplace(object, std::move(named->second));
    names_.erase(named);
    if (!endUnit(0)) {
        rollback();
        return false;
    }
    return true;
}

void BinaryLogEncoder::encodeEnd() {
    begin();
    Out(output_).number(kEnd);
    // The marker is a single byte, so its unit cannot be too long and the result needs no look.
    endUnit(0);
}

// Takes back what the last encode call noted and drops its output. The undo record is emptied at
// the end, so a second call changes nothing more, as when encodeLine has already rolled back by
// itself.
void BinaryLogEncoder::rollback() {
    if (undo_.component) components_.erase(undo_.component);
    if (undo_.pool) pools_.erase(*undo_.pool);
    if (undo_.named) names_.erase(undo_.named);
    if (undo_.cleared) names_.insert(std::move(*undo_.cleared));
    if (undo_.line) {
        previousUs_ = undo_.previousUs;
        previousContext_ = undo_.previousContext;
    }
    undo_ = {};
    output_.clear();
}

}  // namespace auf::internal::binlog
