/*
 * Turns logmap entries into text and back, and generates C++ source that rebuilds a logmap. An
 * entry line is a hexadecimal key, a colon and the quoted format, then for each location a comma,
 * the quoted file name and, where wanted, a colon and the line number. Writer and parser have to
 * agree on this grammar and on the escapes, so a change to one needs the same change in the other.
 * Parsing moves a reader along the line and stops at the first thing that does not fit, with a
 * fixed message as the result.
 */
#include "auf/log/logmap/logmap_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace auf::internal::logmap {
namespace {

// Bytes outside this list are escaped, those above 0x7F among them, so quoted text is plain ASCII
// whatever the encoding of the format.
constexpr std::string_view kPlainBytes =
    " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;-_!#%&/()=?@${[]}+<>|*~";
constexpr std::size_t kKeyDigits = 8;
constexpr std::size_t kUnicodeDigits = 4;

constexpr const char* kExpectedQuote = "Expected: '\"'";
constexpr const char* kExpectedHexDigit = "Expected: hex digit";
constexpr const char* kExpectedDecimalDigit = "Expected: decimal digit";
constexpr const char* kExpectedColon = "Expected ':'";
constexpr const char* kExpectedComma = "Expected ','";

bool readsLocations(unsigned flags) { return (flags & (kLogmapSourceFiles | kLogmapSourceLines)) != 0; }

// In `base`, with at least `width` digits.
void appendNumber(std::string& out, long long value, int base = 10, std::size_t width = 0) {
    // Long enough for the bases used here: a negative 64-bit value takes at most 23 characters in
    // octal.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    // With a width of 8, 0x1a2b becomes "00001a2b"; a number that is already wider is not cut.
    if (length < width) out.append(width - length, '0');
    out.append(digits, length);
}

// The escapes that both logmaps and C++ have.
const char* shortEscape(char c) {
    switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: return nullptr;
    }
}

void appendEscaped(std::string& out, char c, Quoting quoting) {
    const auto byte = static_cast<unsigned char>(c);
    if (const char* const escape = shortEscape(c)) {
        out += escape;
    } else if (quoting == Quoting::kCpp) {
        out += '\\';
        // An octal escape takes three digits at most, so with all three written a digit that
        // follows in the text is not drawn into it: byte 1 followed by "7" becomes "\0017".
        appendNumber(out, byte, 8, 3);
    } else if (byte == '\0') {
        out += "\\0";
    } else {
        out += "\\u00";
        appendNumber(out, byte, 16, 2);
    }
}

// Reads what `text` holds from its start, and leaves it behind what was read.
class Reader {
public:
    // Only a view is kept, so the text has to outlive the reader.
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return text_.empty(); }

    bool skip(char expected) {
        if (text_.empty() || text_.front() != expected) return false;
        text_.remove_prefix(1);
        return true;
    }

    // At most `most` hexadecimal digits, and at least one.
    bool hex(std::size_t most, unsigned& value) {
        const std::string_view digits = text_.substr(0, most);
        if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits.front()))) return false;
        // At most eight digits are asked for here, which fit in 32 bits, so the number cannot
        // overflow. Fewer are accepted too, as in "1a:", where reading stops at the colon.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error != std::errc()) return false;
        text_.remove_prefix(static_cast<std::size_t>(end - digits.data()));
        return true;
    }

    bool decimal(int& value) {
        // Takes a minus sign but neither a plus sign nor a leading blank. A number too large for
        // int fails as well, and value and the text then stay as they were.
        const auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
        if (error != std::errc()) return false;
        text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
        return true;
    }

    // Null means success, and what follows the closing quote is then next to be read. On failure,
    // out holds the part read so far.
    const char* quoted(std::string& out) {
        out.clear();
        if (!skip('"')) return kExpectedQuote;
        while (!text_.empty()) {
            const char c = take();
            if (c == '"') return nullptr;
            if (c != '\\') {
                out += c;
            } else if (text_.empty()) {
                break;
            } else if (const char escaped = take(); escaped == 'u') {
                unsigned value = 0;
                const std::size_t before = text_.size();
                if (!hex(kUnicodeDigits, value) || before - text_.size() != kUnicodeDigits) {
                    return kExpectedHexDigit;
                }
                // The writer puts "00" before the two digits of a byte, so the low eight bits give
                // back the byte that was written.
                out += static_cast<char>(value & 0xFF);
            } else {
                out += unescaped(escaped);
            }
        }
        return kExpectedQuote;
    }

private:
    // The text must not be empty, which the callers check first.
    char take() {
        const char c = text_.front();
        text_.remove_prefix(1);
        return c;
    }

    static char unescaped(char escaped) {
        switch (escaped) {
        case '0': return '\0';
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        // Quotes, apostrophes and backslashes stand for themselves, and so does a character that
        // has no case here.
        default: return escaped;
        }
    }

    std::string_view text_;
};

}  // namespace

void appendQuoted(std::string& out, std::string_view text, Quoting quoting) {
    out += '"';
    for (const char c : text) {
        if (kPlainBytes.find(c) != std::string_view::npos) {
            out += c;
        } else {
            appendEscaped(out, c, quoting);
        }
    }
    out += '"';
}

std::vector<LogInfo::SourceLocation> writtenLocations(const LogInfo& info, unsigned flags) {
    if ((flags & kLogmapSourceLines) != 0) return info.locations;
    std::vector<LogInfo::SourceLocation> files;
    if ((flags & kLogmapSourceFiles) == 0) return files;
    for (const LogInfo::SourceLocation& location : info.locations) {
        const bool known = std::any_of(files.begin(), files.end(), [&](const LogInfo::SourceLocation& file) {
            return file.file == location.file;
        });
        if (!known) files.emplace_back(location.file, 0);
    }
    return files;
}

void appendLine(std::string& out, unsigned key, const LogInfo& info, unsigned flags) {
    // Key 0x1a2b with the format "Hi" at a.cpp:12 gives 00001a2b:"Hi","a.cpp":12 when lines are
    // wanted.
    appendNumber(out, key, 16, kKeyDigits);
    out += ':';
    appendQuoted(out, info.format, Quoting::kLogmap);
    for (const LogInfo::SourceLocation& location : writtenLocations(info, flags)) {
        out += ',';
        appendQuoted(out, location.file, Quoting::kLogmap);
        if ((flags & kLogmapSourceLines) != 0) {
            out += ':';
            appendNumber(out, location.line);
        }
    }
}

const char* parseLine(std::string_view line, unsigned flags, unsigned& key, LogInfo& info) {
    Reader reader(line);
    // A key of more than eight digits cannot be one, and is not cut down to one.
    if (!reader.hex(kKeyDigits, key)) return kExpectedHexDigit;
    // A key with nine digits fails here: of "123456789:" the first eight are read, and "9" stands
    // where the colon should be.
    if (!reader.skip(':')) return kExpectedColon;
    // The caller may pass an info that was used before, so old locations have to go; quoted does
    // the same for the format.
    info.locations.clear();
    if (const char* const failure = reader.quoted(info.format)) return failure;
    if (!readsLocations(flags)) return nullptr;
    while (!reader.atEnd()) {
        if (!reader.skip(',')) return kExpectedComma;
        LogInfo::SourceLocation location;
        if (const char* const failure = reader.quoted(location.file)) return failure;
        // The line number may be left out together with its colon, but a colon without a number is
        // an error.
        if (reader.skip(':') && !reader.decimal(location.line)) return kExpectedDecimalDigit;
        info.locations.push_back(std::move(location));
    }
    return nullptr;
}

std::string cppSource(const logmap_t& logmap, std::string_view function, unsigned flags) {
    std::vector<std::string_view> namespaces;
    for (std::size_t separator; (separator = function.find("::")) != std::string_view::npos;) {
        // "calls::logmap" leaves "calls" here and "logmap" as the function. The names are views of
        // the caller's text, which stays in place while function moves forward.
        namespaces.push_back(function.substr(0, separator));
        function.remove_prefix(separator + 2);
    }

    std::string out = "#include \"auf/log/logmap.hpp\"\n\n";
    for (const std::string_view name : namespaces) out.append("namespace ").append(name).append(" { ");
    if (!namespaces.empty()) out += "\n\n";
    out.append("const auf::logmap_t& ").append(function).append("()\n{\n");
    // The generated function fills its static map when it finds it empty, so later calls return
    // the entries that are already there.
    out += "    static auf::logmap_t logmap;\n    if (logmap.empty())\n    {\n";

    const auto appendLocation = [&](const LogInfo::SourceLocation& location) {
        out += "auf::LogInfo::SourceLocation(";
        appendQuoted(out, location.file, Quoting::kCpp);
        out += ", ";
        // The generated constructor call has a line argument in either case, and 0 stands in when
        // lines are not wanted.
        appendNumber(out, (flags & kLogmapSourceLines) != 0 ? location.line : 0);
        out += ')';
    };
    int named = 0;
    for (const auto& [key, info] : logmap) {
        const std::vector<LogInfo::SourceLocation> locations = writtenLocations(info, flags);
        // A single location fits into the constructor call. Several need a variable, to which they
        // are added before it goes into the map.
        if (locations.size() <= 1) {
            out += "    logmap.insert(std::make_pair(0x";
            appendNumber(out, key, 16);
            out += ", auf::LogInfo(";
            appendQuoted(out, info.format, Quoting::kCpp);
            if (!locations.empty()) {
                out += ", ";
                appendLocation(locations.front());
            }
            out += ")));\n";
            continue;
        }
        // The variables share one block of the generated function, so they are numbered to keep
        // their names apart: info1, info2 and so on.
        const std::string variable = "info" + std::to_string(++named);
        out.append("    auf::LogInfo ").append(variable).append("(");
        appendQuoted(out, info.format, Quoting::kCpp);
        out += ");\n";
        for (const LogInfo::SourceLocation& location : locations) {
            out.append("    ").append(variable).append(".locations.push_back(");
            appendLocation(location);
            out += ");\n";
        }
        out += "    logmap.insert(std::make_pair(0x";
        appendNumber(out, key, 16);
        out.append(", ").append(variable).append("));\n");
    }

    out += "    }\n    return logmap;\n}\n";
    for (std::size_t i = 0; i < namespaces.size(); ++i) out += "} ";
    if (!namespaces.empty()) out += "\n\n";
    return out;
}

}  // namespace auf::internal::logmap
