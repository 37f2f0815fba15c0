/*
 * Rebuilds a log line from a binary record: a terminated format, then a descriptor and its values
 * for each conversion to expand. expandTraceRecord splits off the format and calls
 * expandConversion until the reader has no bytes left. The two share the offset copied, which
 * marks how much of the format has been dealt with, so descriptors must come in the order of their
 * conversions. A record whose layout cannot be read ends the expansion with a BOTCHED message,
 * while a conversion that does not suit its value prints "?" and the expansion goes on.
 */
#include "auf/log/plain/legacy_expand.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "auf/log/args/text_writer.hpp"
#include "auf/log/legacy_hooks.hpp"

namespace auf::internal {
namespace {

using Kind = Conversion::Kind;
using Length = Conversion::Length;

// The offset takes 2 bytes, and the length, the star count and the kind 1 byte each.
constexpr std::size_t kDescriptorSize = 5;
constexpr std::size_t kStarSize = 4;
constexpr std::size_t kMaxStars = 2;
// This also sizes the buffer in printConversion, which has one more byte for the terminator.
constexpr std::size_t kMaxSpecificationLength = 31;

// What a value is, as a printer has to read it.
enum class ValueClass {
    kUnknown,
    kInteger32,  // 32 bits where the records are made
    kInteger64,
    kFloat,  // a double, whatever its conversion says
    kWideCharacter,
    kText,
    kWideText,
    kPercent,
    kCount,
};

struct ValueKind {
    ValueClass type = ValueClass::kUnknown;
    // It stays 0 for strings, whose length shows only when their terminator is found, and for
    // kinds that store no value.
    std::size_t size = 0;             // of a fixed-size value
    const char* shortfall = nullptr;  // why a record that ends before such a value is malformed
    bool isSigned = false;
};

// By the kind byte.
constexpr std::array<ValueKind, 15> kValueKinds = {{
    {},
    {},
    {ValueClass::kInteger64, 8, "record couldn't contain FS2_MAX (with possibly additional arguments)", true},
    {ValueClass::kInteger32, 4, "record couldn't contain FS2_INT (with possibly additional arguments)", true},
    {ValueClass::kInteger32, 4, "record couldn't contain FS2_LONG (with possibly additional arguments)",
     true},
    {ValueClass::kInteger32, 4, "record couldn't contain FS2_INTPTR (with possibly additional arguments)"},
    {ValueClass::kInteger32, 4, "record couldn't contain FS2_SIZE_T (with possibly additional arguments)"},
    {ValueClass::kText},
    {ValueClass::kWideText},
    {ValueClass::kFloat, 8, "record couldn't contain FS2_DOUBLE (with possibly additional arguments)"},
    {ValueClass::kFloat, 8, "record couldn't contain FS2_LONG_DOUBLE (with possibly additional arguments)"},
    {ValueClass::kInteger64, 8, "record couldn't contain FS2_LONGLONG (with possibly additional arguments)",
     true},
    {ValueClass::kWideCharacter, 4, "record couldn't contain FS2_WINT (with possibly additional arguments)"},
    {ValueClass::kPercent},
    {ValueClass::kCount},
}};

constexpr std::string_view kCountWarning = "AUF: WARNING! %n format string conversion specifier unsupported";

// A value as the record holds it.
struct Value {
    std::uint64_t bits = 0;  // of a fixed-size value, little-endian
    // Points into the record, so it is good only while the record is; wideText is a copy of its
    // own.
    const char* text = nullptr;
    std::wstring wideText;
};

// Reads the record front to back.
class RecordReader {
public:
    RecordReader(std::span<const char> record, std::size_t start) : record_(record), position_(start) {}

    std::size_t position() const { return position_; }
    // The subtraction relies on position_ never passing the end of the record, so whatever moves
    // it must check first.
    std::size_t remaining() const { return record_.size() - position_; }

    // Little-endian.
    std::uint64_t take(std::size_t size) {
        // Does not check the size itself: the caller must have compared it with remaining(). The
        // bytes 34 12 give 0x1234.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Going through unsigned char matters, since a negative char would be sign-extended
            // and set all the higher bits.
            value |= std::uint64_t{static_cast<unsigned char>(record_[position_ + i])} << (8 * i);
        }
        position_ += size;
        return value;
    }

    // A terminated string, which must end within the record.
    const char* takeText() {
        const std::span<const char> rest = record_.subspan(position_);
        const auto end = std::ranges::find(rest, '\0');
        if (end == rest.end()) return nullptr;
        position_ += static_cast<std::size_t>(end - rest.begin()) + 1;
        return rest.data();
    }

    // A terminated UTF-16 string at the first even offset from the record's start in a field of 2 * length +
    // 3 bytes, so that a copy of the record anywhere in memory reads the same.
    std::optional<std::wstring> takeWideText() {
        // From position 7 the units start at 8, and from 8 they start there too. For "ab" the
        // field is 7 bytes in both cases: the padding byte comes first at position 7, and after
        // the terminator at position 8.
        const std::size_t start = position_ + (position_ & 1);
        std::wstring text;
        for (std::size_t at = start; at + 2 <= record_.size(); at += 2) {
            const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(record_[at]) |
                                                   static_cast<unsigned char>(record_[at + 1]) << 8);
            if (unit == L'\0') {
                const std::size_t fieldSize = 2 * text.size() + 3;
                // At an even position the terminator can be the record's last two bytes, with the
                // padding byte missing. Moving on regardless would put position_ past the end and
                // make remaining() wrap.
                if (fieldSize > remaining()) return std::nullopt;
                position_ += fieldSize;
                return text;
            }
            text.push_back(unit);
        }
        return std::nullopt;
    }

private:
    std::span<const char> record_;
    std::size_t position_;
};

// Tells whether a conversion reads the type that the record holds. Without this test a "%s" set
// against an integer would make the printer follow that integer as a pointer.
bool fits(const Conversion& conversion, ValueClass type) {
    const Kind kind = conversion.kind();
    const bool isInteger = kind == Kind::kSigned || kind == Kind::kUnsigned;
    switch (type) {
    case ValueClass::kInteger32:
        if (kind == Kind::kPointer) return conversion.length == Length::kNone;
        if (kind == Kind::kCharacter) return !conversion.isWide();
        // A long length is accepted, because the kind table stores FS2_LONG in 4 bytes; a 64-bit
        // length would read more than the record holds.
        return isInteger && conversion.length != Length::kInt64 && conversion.length != Length::kLongDouble;
    case ValueClass::kInteger64: return isInteger && conversion.length == Length::kInt64;
    case ValueClass::kFloat:
        return kind == Kind::kFloat &&
               (conversion.length == Length::kNone || conversion.length == Length::kLong ||
                conversion.length == Length::kLongDouble);
    case ValueClass::kWideCharacter: return kind == Kind::kCharacter && conversion.isWide();
    case ValueClass::kText: return kind == Kind::kString && !conversion.isWide();
    case ValueClass::kWideText: return kind == Kind::kString && conversion.isWide();
    case ValueClass::kPercent: return kind == Kind::kPercent;
    default: return false;
    }
}

template <typename T>
bool render(TextWriter& out, const char* specification, std::span<const int> stars, const T& value) {
    // The stars go before the value, width first and then precision, as printf takes them for
    // "%*.*f". The default case means two, since expandConversion has refused more.
    switch (stars.size()) {
    case 0: return out.render(specification, packLogArgs(value).args());
    case 1: return out.render(specification, packLogArgs(stars[0], value).args());
    default: return out.render(specification, packLogArgs(stars[0], stars[1], value).args());
    }
}

bool renderValue(TextWriter& out, const char* specification, std::span<const int> stars,
                 const ValueKind& kind, const Value& value) {
    switch (kind.type) {
    case ValueClass::kInteger32:
        // The same four bytes FF FF FF FF print as -1 for a signed kind and as 4294967295 for an
        // unsigned one.
        return kind.isSigned ? render(out, specification, stars, static_cast<std::int32_t>(value.bits))
                             : render(out, specification, stars, static_cast<std::uint32_t>(value.bits));
    case ValueClass::kInteger64: return render(out, specification, stars, static_cast<long long>(value.bits));
    case ValueClass::kWideCharacter:
        return render(out, specification, stars, static_cast<std::uint32_t>(value.bits));
    case ValueClass::kFloat: {
        double number = 0;
        // Copies the bit pattern instead of converting the number: the bits 0x3FF0000000000000
        // have to become 1.0, not a huge integer value.
        std::memcpy(&number, &value.bits, sizeof number);
        return render(out, specification, stars, number);
    }
    case ValueClass::kText: return render(out, specification, stars, value.text);
    case ValueClass::kWideText: return render(out, specification, stars, value.wideText.c_str());
    default: return false;
    }
}

// Prints one conversion, or "?" when its specification cannot print what the record holds.
void printConversion(TextWriter& out, std::string_view specification, std::span<const int> stars,
                     const ValueKind& kind, const Value& value) {
    // Handled before any parsing, so a %n never reaches the printer.
    if (kind.type == ValueClass::kCount) return out.write(kCountWarning);

    // string_view::copy adds no terminator; the zeroed extra byte supplies it, given that
    // expandConversion has limited the length to 31.
    char text[kMaxSpecificationLength + 1] = {};
    specification.copy(text, specification.size());
    const char* cursor = text + 1;
    const Conversion conversion = Conversion::parse(cursor);
    const auto starCount = static_cast<std::size_t>(conversion.width == Conversion::kFromArgument) +
                           static_cast<std::size_t>(conversion.precision == Conversion::kFromArgument);
    // The parser must stop exactly at the end of the specification. "%d" passes, but "%d!" leaves
    // the cursor one short and comes out as "?".
    const bool isOneConversion = text[0] == '%' && cursor == text + specification.size();
    // The star counts must agree, or the printer would take the value for a width, or a width for
    // the value.
    if (!isOneConversion || starCount != stars.size() || !fits(conversion, kind.type)) return out.write("?");
    if (kind.type == ValueClass::kPercent) return out.write("%");
    if (!renderValue(out, text, stars, kind, value)) out.write("?");
}

// Why a record cannot be read.
struct Botched {
    const char* reason;

    // Follows whatever has been written already, so the part of the line that could be read is
    // kept in front of the reason.
    void print(TextWriter& out) const { out.print("!!!BOTCHED TRACE LINE (reason: %s)", reason); }
};

// Reads one descriptor and its values, and prints the format up to its conversion and then the conversion.
std::optional<Botched> expandConversion(TextWriter& out, std::string_view format, std::size_t& copied,
                                        RecordReader& reader) {
    if (reader.remaining() < kDescriptorSize) return Botched{"truncated conversion"};
    const auto offset = static_cast<std::size_t>(reader.take(2));
    const auto length = static_cast<std::size_t>(reader.take(1));
    const auto starCount = static_cast<std::size_t>(reader.take(1));
    const auto kindByte = static_cast<std::size_t>(reader.take(1));
    if (starCount > kMaxStars) return Botched{"too many arguments"};
    if (length > kMaxSpecificationLength) return Botched{"too long format string"};
    // Refuses a descriptor that goes back into text already handled or reaches past the format.
    // Length is tested first so that the subtraction cannot wrap: in a format of 10 characters, a
    // length of 2 allows offsets up to 8.
    if (offset < copied || length > format.size() || offset > format.size() - length) {
        return Botched{"bad input"};
    }
    if (kindByte >= kValueKinds.size() || kValueKinds[kindByte].type == ValueClass::kUnknown) {
        return Botched{"unknown/impossible field size"};
    }
    const ValueKind& kind = kValueKinds[kindByte];

    int stars[kMaxStars] = {};
    const bool isText = kind.type == ValueClass::kText || kind.type == ValueClass::kWideText;
    // Covers the stars and a fixed-size value in one test, so the takes below need none: one star
    // and a double need 4 + 8 = 12 bytes. For strings it covers just the stars.
    if (reader.remaining() < starCount * kStarSize + kind.size) {
        if (isText) return Botched{"couldn't contain string"};
        return Botched{kind.shortfall ? kind.shortfall : "truncated conversion"};
    }
    // Stars are kept signed, so a negative width stays negative.
    for (std::size_t i = 0; i < starCount; ++i) stars[i] = static_cast<std::int32_t>(reader.take(kStarSize));

    Value value;
    if (kind.type == ValueClass::kText) {
        value.text = reader.takeText();
        if (!value.text) return Botched{"couldn't contain string"};
    } else if (kind.type == ValueClass::kWideText) {
        std::optional<std::wstring> text = reader.takeWideText();
        if (!text) return Botched{"couldn't contain string"};
        value.wideText = std::move(*text);
    } else {
        value.bits = reader.take(kind.size);
    }

    // Output starts once everything has been read, so a botched descriptor leaves neither its
    // leading text nor half a conversion behind.
    out.write(format.substr(copied, offset - copied));
    printConversion(out, format.substr(offset, length), {stars, starCount}, kind, value);
    // Steps over the specification so that it is not printed as text. In "n=%d!" the offset is 2
    // and the length 2, so copied becomes 4 and "!" is left for later.
    copied = offset + length;
    return std::nullopt;
}

}  // namespace

ExpandResult expandTraceRecord(std::span<char> out, std::span<const char> record) {
    TextWriter writer(out);
    // An empty record has no terminator either and ends up as malformed.
    const auto formatEnd = std::ranges::find(record, '\0');
    if (formatEnd == record.end()) {
        Botched{"format string too long"}.print(writer);
        return ExpandResult::kMalformed;
    }
    const std::string_view format(record.data(), static_cast<std::size_t>(formatEnd - record.begin()));

    RecordReader reader(record, format.size() + 1);
    std::size_t copied = 0;
    // Each successful pass takes at least the 5 bytes of a descriptor, so the loop comes to an
    // end.
    while (reader.remaining() != 0) {
        if (const std::optional<Botched> botched = expandConversion(writer, format, copied, reader)) {
            botched->print(writer);
            return ExpandResult::kMalformed;
        }
    }
    // Conversions that had no descriptor are part of this text and appear as they were written.
    writer.write(format.substr(copied));
    // The terminator needs a byte as well, so ten characters need room for eleven. An empty out
    // gives kTooSmall.
    return writer.length() < out.size() ? ExpandResult::kDone : ExpandResult::kTooSmall;
}

}  // namespace auf::internal

int aufLogLineExpand(char* out, unsigned outSize, const char* record, unsigned recordSize) {
    // A null pointer counts as an empty range whatever its size says: a null record returns -1,
    // and a null out with a readable record returns 0.
    return static_cast<int>(
        auf::internal::expandTraceRecord({out, out ? outSize : 0}, {record, record ? recordSize : 0}));
}
