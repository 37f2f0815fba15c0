/*
 * Turns a record of log arguments into text: under a caller's format, by the natural conversion of
 * the types, or as a format string made of those conversions. TextWriter::render copies the text
 * between conversions and hands a '%' to renderConversion, which parses it, lets Field take the
 * values of any '*', checks the type of the next argument and prints it. They share one reader, so
 * they must draw from it in the order of the arguments. Output ends up in TextWriter, which goes
 * on counting when its buffer is full.
 */
#include "auf/log/args/text_writer.hpp"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "auf/log/args/reader.hpp"
#include "auf/utf8.hpp"
#include "auf/util/utf16.hpp"
#include "qel/format.hpp"
#include "qel/strings.hpp"

namespace auf {
namespace internal {
namespace {

using Kind = Conversion::Kind;
using Length = Conversion::Length;

// A wider field is taken for an error, so that a short format cannot demand much memory.
constexpr int kMaxFieldSize = 4096;

// By LogArgType.
constexpr const char* kNaturalConversions[] = {"%d",  "%u",   "%ld", "%lu", "%lld", "%llu",
                                               "%lf", "%llf", "%s",  "%ls", "%p",   "%ls"};

// A type number beyond the last one is treated as the last, which keeps the index inside the
// table. kSanitisedText therefore has to stay the highest type, and a new type needs an entry at
// its place.
const char* naturalConversion(LogArgType type) {
    return kNaturalConversions[static_cast<std::size_t>(std::min(type, LogArgType::kSanitisedText))];
}

// An integer or an address, as a variadic call would pass it.
struct Integer {
    std::uint64_t bits;  // sign-extended if its type is signed
    std::size_t size;

    // An int of -1 becomes 64 set bits with size 4. A value that is neither integer nor pointer
    // gives 0; takeNumber relies on that, as it converts before it looks at the type.
    static Integer of(const LogArg& argument) {
        return argument.apply([]<typename T>(T value) -> Integer {
            if constexpr (std::is_integral_v<T>) {
                return {static_cast<std::uint64_t>(value), sizeof(T)};
            } else if constexpr (std::is_pointer_v<T>) {
                return {reinterpret_cast<std::uintptr_t>(value), sizeof(void*)};
            } else {
                return {0, sizeof(int)};
            }
        });
    }

    // A conversion may narrow a value, and decides on its sign, but does not cut one that is wider than an
    // int.
    std::uint64_t readBy(const Conversion& conversion) const {
        // The whole 64 bits, so an int of -1 under "%llu" prints as 18446744073709551615.
        if (conversion.length == Length::kInt64) return bits;
        std::size_t bytes = size;
        if (conversion.length == Length::kChar) bytes = sizeof(char);
        if (conversion.length == Length::kShort) bytes = sizeof(short);
        // Shifting up and down again drops the excess bits and fills them with the sign or with
        // zeros. An int of -1 under "%u" has an excess of 32 and gives 4294967295; 300 under
        // "%hhu" gives 44, and 65535 under "%hd" gives -1.
        const std::size_t excess = (sizeof bits - bytes) * CHAR_BIT;
        const std::uint64_t top = bits << excess;
        return conversion.kind() == Kind::kSigned
                   ? static_cast<std::uint64_t>(static_cast<std::int64_t>(top) >> excess)
                   : top >> excess;
    }
};

// Calls `emit` with each character of the text in UTF-8, for as long as that stays within `maxBytes`.
template <typename Emit>
void forEachUtf8(std::wstring_view text, std::size_t maxBytes, Emit emit) {
    const wchar_t* cursor = text.data();
    for (std::size_t remaining = text.size(); remaining != 0;) {
        const wchar_t* const start = cursor;
        unsigned codePoint = 0;
        char bytes[8] = "?";
        std::size_t length = 1;
        if (utf16NextCodePoint(cursor, remaining, codePoint)) {
            length = encodeUtf8(bytes, sizeof bytes, start, static_cast<std::size_t>(cursor - start));
        } else {
            // A failed read does not move on by itself. The broken unit is passed over here and
            // comes out as the "?" set above.
            ++cursor;
            --remaining;
        }
        // Stops ahead of a character that would go over the limit: with 2 bytes allowed, 'a'
        // followed by a two-byte character gives just the 'a'.
        if (length > maxBytes) return;
        maxBytes -= length;
        emit(std::string_view(bytes, length));
    }
}

// Prints one value. The C runtime is only ever given numbers, under a format that is made here.
class Field {
public:
    // Takes the values of any '*' from the reader.
    static std::optional<Field> resolve(const Conversion& conversion, LogArgsReader& reader) {
        Field field(conversion);
        // Width comes before precision, as in the argument list, and the value to print is the
        // next one after both.
        if (!takeNumber(field.width_, 0, reader) ||
            !takeNumber(field.precision_, Conversion::kAbsent, reader)) {
            return std::nullopt;
        }
        // For a string the precision only shortens the output, so it may be as large as it likes;
        // for the other kinds it can add digits.
        const bool precisionPads = conversion.kind() != Kind::kString;
        if (std::abs(field.width_) > kMaxFieldSize || (precisionPads && field.precision_ > kMaxFieldSize)) {
            return std::nullopt;
        }
        // Alignment to the left is kept as a negative width, whether it comes from the flag or
        // from a negative '*'. Taking abs first keeps a width that is negative already from
        // turning positive.
        if (conversion.flags.find('-') != std::string_view::npos) field.width_ = -std::abs(field.width_);
        return field;
    }

    // The caller must have checked that the conversion accepts the type, because the value is read
    // here as the conversion wants it. Integers go out as 64 bits with "ll", whatever length the
    // format named; a long double is stored as a double and needs no case of its own.
    void print(TextWriter& out, const LogArg& argument) const {
        switch (conversion_.kind()) {
        case Kind::kFloat: return printNumber(out, "", argument.as<double>());
        case Kind::kString: return printString(out, argument);
        case Kind::kCharacter: return printCharacter(out, Integer::of(argument).bits);
        case Kind::kPointer: return printPointer(out, Integer::of(argument).readBy(conversion_));
        default: return printNumber(out, "ll", Integer::of(argument).readBy(conversion_));
        }
    }

private:
    explicit Field(const Conversion& conversion)
        : conversion_(conversion), width_(conversion.width), precision_(conversion.precision) {}

    static bool takeNumber(int& number, int ifAbsent, LogArgsReader& reader) {
        if (number == Conversion::kAbsent) number = ifAbsent;
        if (number != Conversion::kFromArgument) return true;
        if (reader.atEnd()) return false;
        const LogArg argument = reader.next();
        // The lower bound is -INT_MAX and not INT_MIN, whose std::abs would overflow an int.
        number = static_cast<int>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(Integer::of(argument).bits), -INT_MAX, INT_MAX));
        return Conversion::isInteger(argument.type);
    }

    template <typename Number>
    void printNumber(TextWriter& out, std::string_view length, Number value) const {
        // At its longest this is '%', four flags, "*.*", "ll" and the letter: 11 characters and
        // the terminator. "%+5d" becomes "%+*.*lld", called with 5 and a negative precision, which
        // C takes as none. The '-' flag is left out since the sign of the width stands for it.
        char format[16];
        TextWriter writer(format);
        writer.write("%");
        for (const char flag : {' ', '+', '#', '0'}) {
            writer.fill(flag, conversion_.flags.find(flag) != std::string_view::npos);
        }
        writer.write("*.*");
        writer.write(length);
        writer.fill(conversion_.letter, 1);
        out.writeWith([&](char* buffer, std::size_t size) {
            return qel::snprintf_s(buffer, size, format, width_, std::max(precision_, Conversion::kAbsent),
                                   value);
        });
    }

    void printPointer(TextWriter& out, std::uint64_t address) const {
        char digits[2 * sizeof address + 1];
        // Padded with zeros to the full size of an address, 16 digits where a pointer has 8 bytes.
        // The width of the field is applied afterwards by printText.
        qel::snprintf_s(digits, sizeof digits, "%0*I64x", int{2 * sizeof(void*)}, address);
        printText(out, digits);
    }

    void printCharacter(TextWriter& out, std::uint64_t code) const {
        // A NUL prints nothing: it would end the line for whoever reads that as a C string.
        const char narrow[] = {static_cast<char>(code), '\0'};
        const wchar_t wide[] = {static_cast<wchar_t>(code), L'\0'};
        // The width still counts for a NUL: under "%3c" it gives three blanks.
        conversion_.isWide() ? printText(out, wide, SIZE_MAX) : printText(out, narrow);
    }

    void printString(TextWriter& out, const LogArg& argument) const {
        // The precision counts bytes of output, for wide text too, where it is applied to the
        // UTF-8 form.
        const std::size_t limit = precision_ < 0 ? SIZE_MAX : static_cast<std::size_t>(precision_);
        // The stored type decides how the text is read, not the letter in the format. Sanitised
        // text needs no extra step, as forEachUtf8 replaces broken units anyway.
        if (argument.type != LogArgType::kString) {
            const auto* const text = argument.as<const wchar_t*>();
            return printText(out, text ? text : L"(null)", limit);
        }
        const char* text = argument.as<const char*>();
        if (!text) text = "(null)";
        printText(out, {text, qel::strnlen(text, limit)});
    }

    void printText(TextWriter& out, std::string_view text) const {
        padded(out, text.size(), [&] { out.write(text); });
    }

    void printText(TextWriter& out, const wchar_t* text, std::size_t maxBytes) const {
        const std::wstring_view view(text, qel::wcsnlen(text, maxBytes));
        std::size_t length = 0;
        // Blanks on the left have to go out before the text, so its length is found in a pass of
        // its own. Without a width there is nothing to pad, and a length of 0 does no harm.
        if (width_ != 0) forEachUtf8(view, maxBytes, [&](std::string_view bytes) { length += bytes.size(); });
        padded(out, length,
               [&] { forEachUtf8(view, maxBytes, [&](std::string_view bytes) { out.write(bytes); }); });
    }

    template <typename Write>
    void padded(TextWriter& out, std::size_t length, Write write) const {
        // The maximum keeps the unsigned difference from wrapping: width 3 and length 5 give 0.
        // Width -6 and length 4 give 2 blanks behind the text.
        const std::size_t padding = std::max(static_cast<std::size_t>(std::abs(width_)), length) - length;
        if (width_ > 0) out.fill(' ', padding);
        write();
        if (width_ < 0) out.fill(' ', padding);
    }

    Conversion conversion_;
    int width_;      // negative to align to the left
    int precision_;  // negative for none
};

// `cursor` is just behind a '%'.
bool renderConversion(TextWriter& out, const char*& cursor, LogArgsReader& reader) {
    // Parsing moves the caller's cursor behind the conversion, which is where render goes on.
    const Conversion conversion = Conversion::parse(cursor);
    if (conversion.kind() == Kind::kPercent) {
        out.write("%");
        return true;
    }
    const std::optional<Field> field = Field::resolve(conversion, reader);
    // The end is tested after the '*' values are taken, as they may have used up the last
    // argument. Failures are found before anything of this conversion is printed.
    if (!field || reader.atEnd()) return false;
    const LogArg argument = reader.next();
    if (!conversion.accepts(argument.type)) return false;
    field->print(out, argument);
    return true;
}

// The full length, even if the text was cut, held at INT_MAX to fit the return type.
int resultOf(const TextWriter& writer) {
    return static_cast<int>(std::min<std::size_t>(writer.length(), INT_MAX));
}

}  // namespace

// One character is kept back for the terminator: with a buffer of 8, a length of 5 and 10 wanted,
// 2 are given. Once the length has reached the buffer's size, or if there is no buffer, the result
// is empty.
std::span<char> TextWriter::room(std::size_t wanted) const {
    return length_ < buffer_.size() ? buffer_.subspan(length_, std::min(wanted, buffer_.size() - 1 - length_))
                                    : std::span<char>();
}

void TextWriter::write(std::string_view text) {
    const std::span<char> target = room(text.size());
    text.copy(target.data(), target.size());
    // Counts all of the text, including what did not fit, and sets the terminator behind what did.
    truncate(length_ + text.size());
}

void TextWriter::fill(char c, std::size_t count) {
    std::ranges::fill(room(count), c);
    truncate(length_ + count);
}

// Also used to go forward after a write. A length beyond the buffer puts the terminator in the
// last place: index 3 for a length of 10 in a buffer of 4.
void TextWriter::truncate(std::size_t length) {
    length_ = length;
    if (!buffer_.empty()) buffer_[std::min(length, buffer_.size() - 1)] = '\0';
}

bool TextWriter::render(const char* format, const LogArgs& args) {
    const std::size_t start = length_;
    LogArgsReader reader(args);
    while (const char* const percent = std::strchr(format, '%')) {
        write({format, percent});
        format = percent + 1;
        if (!renderConversion(*this, format, reader)) {
            // Takes back what this call has written, text between conversions included, but keeps
            // what was there before it. Arguments left over at the end are no failure.
            truncate(start);
            return false;
        }
    }
    write(format);
    return true;
}

void TextWriter::renderPlain(const LogArgs& args) {
    for (LogArgsReader reader(args); !reader.atEnd();) {
        if (reader.index() != 0) write(" ");
        // The type is read through a copy, so that the argument is still there for
        // renderConversion. The 1 skips the '%', behind which that function expects its cursor.
        const char* conversion = naturalConversion(LogArgsReader(reader).next().type) + 1;
        renderConversion(*this, conversion, reader);
    }
}

}  // namespace internal

// Gives -1 for a null format or one that does not suit the arguments. Otherwise a result of `room`
// or more means that the text was cut.
int LogArgs::render(char* out, std::size_t room, const char* format) const {
    internal::TextWriter writer({out, room});
    return format && writer.render(format, *this) ? internal::resultOf(writer) : -1;
}

// Writes from the start of `out`, over whatever it held, and returns the full length even if the
// text was cut.
int LogArgs::appendToString(char* out, std::size_t room) const {
    internal::TextWriter writer({out, room});
    writer.renderPlain(*this);
    return internal::resultOf(writer);
}

// An int and a wide string give "%d %ls". These are the conversions and blanks that renderPlain
// uses; sanitised text appears as "%ls" too.
int LogArgs::recreateFormatString(char* out, std::size_t room) const {
    internal::TextWriter writer({out, room});
    for (internal::LogArgsReader reader(*this); !reader.atEnd();) {
        if (reader.index() != 0) writer.write(" ");
        writer.write(internal::naturalConversion(reader.next().type));
    }
    return internal::resultOf(writer);
}

}  // namespace auf
