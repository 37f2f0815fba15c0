// Reading printf formats, when compiling a log statement and when rendering its line. Hosts need nothing
// here.
#pragma once

#include <initializer_list>
#include <string_view>

#include "auf/log/args.hpp"

namespace auf::internal {

// One conversion specification, in C99's notation or Windows'.
struct Conversion {
    enum class Kind { kInvalid, kPercent, kCount, kSigned, kUnsigned, kFloat, kCharacter, kPointer, kString };
    enum class Length { kNone, kChar, kShort, kLong, kInt64, kSize, kDifference, kLongDouble };

    // For the width and the precision.
    static constexpr int kAbsent = -1;
    static constexpr int kFromArgument = -2;

    std::string_view flags;
    int width = kAbsent;
    int precision = kAbsent;
    Length length = Length::kNone;
    char letter = '\0';

    // Reads what follows a '%', and moves past it but never past the terminator.
    static constexpr Conversion parse(const char*& cursor) {
        Conversion conversion;
        const char* const start = cursor;
        while (isOneOf(*cursor, " +-#0")) ++cursor;
        conversion.flags = {start, cursor};
        conversion.width = parseNumber(cursor, kAbsent);
        if (skip(cursor, ".")) conversion.precision = parseNumber(cursor, 0);
        conversion.length = parseLength(cursor);
        conversion.letter = *cursor;
        if (*cursor != '\0') ++cursor;
        return conversion;
    }

    constexpr Kind kind() const {
        if (isOneOf(letter, "di")) return Kind::kSigned;
        if (isOneOf(letter, "ouxX")) return Kind::kUnsigned;
        if (isOneOf(letter, "sS")) return Kind::kString;
        if (isOneOf(letter, "aAeEfFgG")) return Kind::kFloat;
        if (isOneOf(letter, "cC")) return Kind::kCharacter;
        if (letter == 'p') return Kind::kPointer;
        if (letter == 'n') return Kind::kCount;
        return letter == '%' ? Kind::kPercent : Kind::kInvalid;
    }

    // Of a string or a character.
    constexpr bool isWide() const {
        return length == Length::kLong || (isOneOf(letter, "SC") && length != Length::kShort);
    }

    // Whether it can print a value of that type.
    constexpr bool accepts(LogArgType type) const {
        switch (kind()) {
        case Kind::kSigned:
        case Kind::kUnsigned:
        case Kind::kPointer: return !isFloat(type);
        case Kind::kFloat: return isFloat(type);
        case Kind::kCharacter: return isInteger(type);
        case Kind::kString: return isText(type);
        default: return false;
        }
    }

    static constexpr bool isInteger(LogArgType type) { return type <= LogArgType::kUInt64; }
    static constexpr bool isFloat(LogArgType type) {
        return type == LogArgType::kDouble || type == LogArgType::kLongDouble;
    }
    static constexpr bool isText(LogArgType type) {
        return type == LogArgType::kString || type == LogArgType::kWideString ||
               type == LogArgType::kSanitisedText;
    }

private:
    static constexpr bool isOneOf(char c, std::string_view set) {
        for (const char member : set) {
            if (c == member) return true;
        }
        return false;
    }

    static constexpr bool skip(const char*& cursor, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (cursor[i] != text[i]) return false;
        }
        cursor += text.size();
        return true;
    }

    // A very large number stays very large, without overflowing.
    static constexpr int parseNumber(const char*& cursor, int ifAbsent) {
        constexpr int kVeryLarge = 100'000'000;
        if (skip(cursor, "*")) return kFromArgument;
        const char* const start = cursor;
        int number = 0;
        for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
            if (number < kVeryLarge) number = number * 10 + (*cursor - '0');
        }
        return cursor == start ? ifAbsent : number;
    }

    static constexpr Length parseLength(const char*& cursor) {
        if (skip(cursor, "hh")) return Length::kChar;
        if (skip(cursor, "h")) return Length::kShort;
        if (skip(cursor, "ll") || skip(cursor, "j") || skip(cursor, "I64")) return Length::kInt64;
        if (skip(cursor, "l") || skip(cursor, "w")) return Length::kLong;
        if (skip(cursor, "I32")) return Length::kNone;
        if (skip(cursor, "z") || skip(cursor, "I")) return Length::kSize;
        if (skip(cursor, "t")) return Length::kDifference;
        return skip(cursor, "L") ? Length::kLongDouble : Length::kNone;
    }
};

// The place just after the next '%' that is not part of a "%%", or null if there is none or the format is
// null.
constexpr const char* consume_fmt_spec(const char* format) {
    while (format && *format != '\0') {
        if (*format++ != '%') continue;
        if (*format != '%') return format;
        ++format;
    }
    return nullptr;
}

// For a format whose arguments' types are not known, so that nothing can be held against it.
constexpr bool check_arg(const char* /*format*/) { return true; }

// Stricter than rendering: every argument must be used, and a string only as a string. It is read as one when
// the line is queued, so to print the address of a buffer, cast it to void*.
constexpr bool formatSuits(const char* format, std::initializer_list<LogArgType> types) {
    const LogArgType* next = types.begin();
    while ((format = consume_fmt_spec(format)) != nullptr) {
        const Conversion conversion = Conversion::parse(format);
        for (const int number : {conversion.width, conversion.precision}) {
            if (number != Conversion::kFromArgument) continue;
            if (next == types.end() || !Conversion::isInteger(*next)) return false;
            ++next;
        }
        if (next == types.end() || !conversion.accepts(*next)) return false;
        if (Conversion::isText(*next++) && conversion.kind() != Conversion::Kind::kString) return false;
    }
    return next == types.end();
}

// Not constexpr, so reaching it ends the compilation with its name in the message.
void theFormatDoesNotSuitTheArguments();

template <typename... Args>
struct CheckedFormat {
    consteval CheckedFormat(const char* format) : text(format) {
        if (!formatSuits(format, {kLogTypeOf<Args>...})) theFormatDoesNotSuitTheArguments();
    }
    const char* text;
};

}  // namespace auf::internal
