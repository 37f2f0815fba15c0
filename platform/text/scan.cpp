// sscanf_s. The system's C runtime has no form of it that takes a va_list, so we walk the format and
// give plain sscanf one conversion at a time, measuring each text field before it is stored.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/text/ascii.hpp"
#include "qel/format.hpp"

namespace qel {
namespace {

// One "%[*][width][length]specifier".
struct Conversion {
    bool stores = true;
    std::string_view width;
    std::string_view length;
    std::string_view specifier;  // A letter, or a whole scanset.

    bool isOneOf(std::string_view letters) const { return letters.find(specifier.front()) != letters.npos; }
    bool isText() const { return isOneOf("cs["); }
    bool isWide() const { return length == "l"; }
};

std::string_view take(std::string_view& text, std::size_t count) {
    const std::string_view front = text.substr(0, count);
    text.remove_prefix(front.size());
    return front;
}

// Takes a conversion, less its '%', off the front of `format`.
std::optional<Conversion> parseConversion(std::string_view& format) {
    Conversion conversion;
    conversion.stores = !ascii::consume(format, '*');
    conversion.width = take(format, format.find_first_not_of("0123456789"));
    for (const std::string_view length : {"hh", "h", "ll", "l", "L", "j", "t", "z", "I64", "I32", "I"}) {
        if (ascii::consume(format, length)) {
            conversion.length = length;
            break;
        }
    }

    // A ']' that is a scanset's first member does not end it.
    const std::size_t last = format.starts_with('[') ? format.find(']', format.starts_with("[^") ? 3 : 2) : 0;
    if (last >= format.size()) return std::nullopt;
    conversion.specifier = take(format, last + 1);

    if (conversion.isOneOf("CS")) {
        // Wide unless marked "h", a mark that sscanf would overlook and so overrun the buffer.
        conversion.specifier = conversion.isOneOf("C") ? "c" : "s";
        if (conversion.length.empty()) conversion.length = "l";
    }
    // Other lengths on text would leave it to sscanf how wide the buffer's characters are.
    const bool valid = conversion.isText()
                           ? conversion.length.empty() || conversion.length == "h" || conversion.isWide()
                           : conversion.isOneOf("diouxXaAeEfFgGpn");
    return valid ? std::optional(conversion) : std::nullopt;
}

class Scanner {
public:
    Scanner(const char* input, std::va_list& arguments)
        : start_(input), rest_(input), arguments_(arguments) {}

    int scan(std::string_view format) {
        Outcome outcome = Outcome::kMatched;
        while (outcome == Outcome::kMatched && !format.empty()) outcome = directive(format);
        const bool failed = outcome == Outcome::kInvalid || (outcome == Outcome::kInputEnded && !converted_);
        return failed ? EOF : stored_;
    }

private:
    enum class Outcome { kMatched, kMismatch, kInputEnded, kInvalid };

    Outcome directive(std::string_view& format) {
        const char c = ascii::consumeAny(format);
        if (ascii::isSpace(c)) {
            ascii::skipSpace(rest_);
            return Outcome::kMatched;
        }
        if (c != '%') return literal(c);
        if (ascii::consume(format, '%')) {
            ascii::skipSpace(rest_);
            return literal('%');
        }
        const std::optional<Conversion> conversion = parseConversion(format);
        return conversion ? convert(*conversion) : Outcome::kInvalid;
    }

    Outcome literal(char c) {
        if (rest_.empty()) return Outcome::kInputEnded;
        return ascii::consume(rest_, c) ? Outcome::kMatched : Outcome::kMismatch;
    }

    Outcome convert(const Conversion& conversion) {
        void* const target = conversion.stores ? va_arg(arguments_, void*) : nullptr;
        if (conversion.stores && !target) return Outcome::kInvalid;
        if (conversion.isOneOf("n")) {
            if (target) storePosition(conversion, target);
            return Outcome::kMatched;
        }

        if (!conversion.isOneOf("c[")) ascii::skipSpace(rest_);
        if (rest_.empty()) return Outcome::kInputEnded;
        const std::size_t length = target && conversion.isText()
                                       ? readText(conversion, target, va_arg(arguments_, unsigned))
                                       : readField(conversion, target);
        if (length == 0) return Outcome::kMismatch;

        rest_.remove_prefix(length);
        converted_ = true;
        if (target) ++stored_;
        return Outcome::kMatched;
    }

    // Returns the length of the field at the front of the input, or 0 when there is none. Stores its
    // value unless `target` is null.
    std::size_t readField(const Conversion& conversion, void* target) const {
        std::string format = target ? "%" : "%*";
        format.append(conversion.width).append(conversion.length).append(conversion.specifier).append("%n");
        const char* const input = rest_.data();  // A suffix of a C string, and so terminated.
        int length = 0;
        if (target) {
            std::sscanf(input, format.c_str(), target, &length);
        } else {
            std::sscanf(input, format.c_str(), &length);
        }
        return static_cast<std::size_t>(length);
    }

    std::size_t readText(const Conversion& conversion, void* buffer, unsigned capacity) const {
        const std::size_t length = readField(conversion, nullptr);
        const std::size_t terminator = conversion.isOneOf("c") ? 0 : 1;
        if (length == 0) return 0;
        if (length + terminator <= capacity) {
            // sscanf may take a text conversion's width as the size of the buffer. Bounded by the field's
            // measured length, it stores the same field, and the width never promises more than was checked.
            std::size_t width = length;
            if (std::size_t given = 0;
                std::from_chars(conversion.width.data(), conversion.width.data() + conversion.width.size(),
                                given)
                    .ec == std::errc{}) {
                width = std::min(given, length);
            }
            const std::string measuredWidth = std::to_string(width);
            Conversion measured = conversion;
            measured.width = measuredWidth;
            return readField(measured, buffer);
        }
        if (capacity != 0) std::memset(buffer, 0, conversion.isWide() ? sizeof(wchar_t) : 1);
        return 0;
    }

    // Reading the position back as a number gives it the width that the length modifier asks for.
    void storePosition(const Conversion& conversion, void* target) const {
        const std::string format = std::string("%").append(conversion.length).append("d");
        std::sscanf(std::to_string(rest_.data() - start_).c_str(), format.c_str(), target);
    }

    const char* const start_;
    std::string_view rest_;
    std::va_list& arguments_;
    int stored_ = 0;
    bool converted_ = false;
};

}  // namespace

int vsscanf_s(const char* input, const char* format, std::va_list arguments) {
    if (!input || !format) return EOF;
    // A copy of our own, since where va_list is an array the parameter is only a pointer to the caller's.
    std::va_list own;
    va_copy(own, arguments);
    const int result = Scanner(input, own).scan(format);
    va_end(own);
    return result;
}

int sscanf_s(const char* input, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int result = vsscanf_s(input, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace qel
