/*
 * Parses a date and time out of text by a strptime-style format, and hands formatting straight to
 * the C library. The parser walks the format while a view of the input shrinks from the front, and
 * conversions store what they read into the caller's tm. Composite conversions run a smaller
 * format through the same loop, so they share the input position and the pending century and year.
 */
#include "qel/time_text.hpp"

#include <optional>
#include <span>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace qel {
namespace {

constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::size_t kAbbreviationLength = 3;

constexpr int kFirstTmYear = 1900;
constexpr int kFirstYearOf1900s = 69;  // A smaller year without a century is one of the 2000s.
constexpr int kNoon = 12;

// Takes a conversion's letter, with its modifier, off the front of `format`. NUL when they do not go
// together.
char takeLetter(std::string_view& format) {
    // The modifiers E and O are accepted and dropped: %Ey reads as %y does, while %EH gives NUL,
    // which convert() rejects.
    const char first = ascii::consumeAny(format);
    if (first != 'E' && first != 'O') return first;
    const std::string_view allowed = first == 'E' ? "cCxXYy" : "deHImMSUWwy";
    const char letter = ascii::consumeAny(format);
    return allowed.find(letter) != allowed.npos ? letter : '\0';
}

class TimeParser {
public:
    TimeParser(const char* input, std::tm& time) : rest_(input), time_(time) {}

    // Returns a pointer into the caller's input, at the first character not consumed, or null on a
    // mismatch. Fields converted before a mismatch stay written.
    const char* parse(std::string_view format) {
        if (!match(format)) return nullptr;
        if (yearInCentury_) {
            // Waiting until here lets %C and %y come in either order. 19 and 99 give 1999, stored
            // as 99; without a century, 68 gives 2068, stored as 168, and 69 gives 1969, stored as
            // 69.
            const int century = century_.value_or(*yearInCentury_ >= kFirstYearOf1900s ? 19 : 20);
            time_.tm_year = century * 100 + *yearInCentury_ - kFirstTmYear;
        }
        return rest_.data();
    }

private:
    bool match(std::string_view format) {
        while (!format.empty()) {
            const char c = ascii::consumeAny(format);
            if (ascii::isSpace(c)) {
                // Whitespace in the format never fails the match, even when the input has none
                // here.
                ascii::skipSpace(rest_);
            } else if (!(c == '%' ? convert(takeLetter(format)) : ascii::consume(rest_, c))) {
                return false;
            }
        }
        return true;
    }

    bool convert(char letter) {
        // Takes the week of %U and %W, which is checked for range and then discarded, since tm has
        // no field for it.
        int week = 0;
        // clang-format off
        switch (letter) {
        // A full year overrides a two-digit one read earlier, which parse() would otherwise apply
        // over it.
        case 'Y':                     yearInCentury_.reset();
                                      return number(time_.tm_year, 0, 9999, kFirstTmYear);
        case 'y':                     return number(yearInCentury_.emplace(), 0, 99);
        case 'C':                     return number(century_.emplace(), 0, 99);
        case 'm':                     return number(time_.tm_mon, 1, 12, 1);
        case 'b': case 'B': case 'h': return name(time_.tm_mon, kMonths);
        case 'd': case 'e':           return number(time_.tm_mday, 1, 31);
        case 'j':                     return number(time_.tm_yday, 1, 366, 1);
        case 'U': case 'W':           return number(week, 0, 53);
        case 'w':                     return number(time_.tm_wday, 0, 6);
        case 'a': case 'A':           return name(time_.tm_wday, kWeekdays);
        case 'H': case 'k':           return number(time_.tm_hour, 0, 23);
        case 'I': case 'l':           return number(time_.tm_hour, 1, 12);
        case 'p':                     return halfOfDay();
        case 'M':                     return number(time_.tm_min, 0, 59);
        case 'S':                     return number(time_.tm_sec, 0, 61);
        case 'c':                     return match("%a %b %d %H:%M:%S %Y");
        case 'D': case 'x':           return match("%m/%d/%y");
        case 'r':                     return match("%I:%M:%S %p");
        case 'R':                     return match("%H:%M");
        case 'T': case 'X':           return match("%H:%M:%S");
        case 'n': case 't':           return match(" ");
        case '%':                     return ascii::consume(rest_, '%');
        default:                      return false;
        }
        // clang-format on
    }

    // Stores a number in [min, max], less `origin`. Stops before a digit that cannot belong to it, so
    // that fields need no separator.
    bool number(int& field, int min, int max, int origin = 0) {
        if (!atDigit()) return false;
        int value = 0;
        // digitsLeft allows as many digits as max has, leading zeros included, so "007" under 366
        // yields 7. The product test can stop sooner: under 31, "45" yields 4 and leaves the 5.
        for (int digitsLeft = max; digitsLeft != 0 && value * 10 <= max && atDigit(); digitsLeft /= 10) {
            value = value * 10 + (ascii::consumeAny(rest_) - '0');
        }
        if (value < min || value > max) return false;
        field = value - origin;
        return true;
    }

    bool name(int& field, std::span<const std::string_view> names) {
        for (std::size_t index = 0; index < names.size(); ++index) {
            // The full name goes first: the abbreviation would match "March" too and leave "ch" in
            // the input.
            if (ascii::consumeIgnoringCase(rest_, names[index]) ||
                ascii::consumeIgnoringCase(rest_, names[index].substr(0, kAbbreviationLength))) {
                field = static_cast<int>(index);
                return true;
            }
        }
        return false;
    }

    // Adjusts the hour already in tm_hour, so the hour has to be converted before %p. 12 AM
    // becomes 0, 12 PM stays 12 and 3 PM becomes 15; an hour above 12 is refused.
    bool halfOfDay() {
        const bool afternoon = ascii::consumeIgnoringCase(rest_, "PM");
        if (!afternoon && !ascii::consumeIgnoringCase(rest_, "AM")) return false;
        if (time_.tm_hour > kNoon) return false;
        time_.tm_hour = time_.tm_hour % kNoon + (afternoon ? kNoon : 0);
        return true;
    }

    bool atDigit() const { return !rest_.empty() && ascii::isDigit(rest_.front()); }

    std::string_view rest_;
    std::tm& time_;
    std::optional<int> century_;
    std::optional<int> yearInCentury_;
};

}  // namespace

std::size_t strftime(char* buffer, std::size_t size, const char* format, const std::tm* time) {
    return std::strftime(buffer, size, format, time);
}

const char* strptime(const char* input, const char* format, std::tm* time) {
    // The null check comes first because the parser builds a string_view from input, which must
    // not be null.
    return input && format && time ? TimeParser(input, *time).parse(format) : nullptr;
}

}  // namespace qel
