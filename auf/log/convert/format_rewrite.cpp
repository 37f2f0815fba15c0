#include "auf/log/convert/format_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace auf::internal {
namespace {

struct TraceSpecifier {
    std::string_view specifier;
    std::string_view replacement;
};

// 0x02 and 0x03 enclose a named value, so that a reader of the log can find it and treat it by its name.
// Sorted by specifier, byte by byte.
// clang-format off
constexpr std::array<TraceSpecifier, 46> kTraceSpecifiers{{
    {"%!BOOLEAN!", "%d"},
    {"%!CALLID!", "\x02" "CALLID(%ls)\x03"},
    {"%!CCCP!", "\x02" "CCCP(%ls)\x03"},
    {"%!CONFID!", "\x02" "CONFID(%ls)\x03"},
    {"%!E164!", "\x02" "E164(%ls)\x03"},
    {"%!FQDN!", "\x02" "FQDN(%ls)\x03"},
    {"%!HOST!", "\x02" "HOST(%ls)\x03"},
    {"%!HRESULT!", "0x%x"},
    {"%!IIS!", "\x02" "IIS(%ls)\x03"},
    {"%!IP!", "\x02" "IP(%ls)\x03"},
    {"%!IPADDR!", "0x%x"},
    {"%!MACHINE!", "\x02" "MACHINE(%ls)\x03"},
    {"%!MFVideoInterlaceMode!", "%d"},
    {"%!MID!", "\x02" "MID(%ls)\x03"},
    {"%!NAME!", "\x02" "NAME(%ls)\x03"},
    {"%!NOPII!", "\x02" "NOPII(%ls)\x03"},
    {"%!PII!", "\x02" "PII(%ls)\x03"},
    {"%!SDP!", "\x02" "SDP(%ls)\x03"},
    {"%!SIP!", "\x02" "SIP(%ls)\x03"},
    {"%!URI!", "\x02" "URI(%ls)\x03"},
    {"%!USER!", "\x02" "USER(%ls)\x03"},
    {"%!WINERR!", "0x%x"},
    {"%!WINERROR!", "0x%x"},
    {"%!WPP_ENGINE_OPERATION!", "%d"},
    {"%!WSAEnumNetworkEvents!", "%d"},
    {"%!bool!", "%d"},
    {"%!callid!", "\x02" "callid(%s)\x03"},
    {"%!cccp!", "\x02" "cccp(%s)\x03"},
    {"%!confid!", "\x02" "confid(%s)\x03"},
    {"%!e164!", "\x02" "e164(%s)\x03"},
    {"%!fqdn!", "\x02" "fqdn(%s)\x03"},
    {"%!host!", "\x02" "host(%s)\x03"},
    {"%!hresult!", "0x%x"},
    {"%!iis!", "\x02" "iis(%s)\x03"},
    {"%!ip!", "\x02" "ip(%s)\x03"},
    {"%!machine!", "\x02" "machine(%s)\x03"},
    {"%!mid!", "\x02" "mid(%s)\x03"},
    {"%!name!", "\x02" "name(%s)\x03"},
    {"%!nopii!", "\x02" "nopii(%s)\x03"},
    {"%!pii!", "\x02" "pii(%s)\x03"},
    {"%!sdp!", "\x02" "sdp(%s)\x03"},
    {"%!sip!", "\x02" "sip(%s)\x03"},
    {"%!uri!", "\x02" "uri(%s)\x03"},
    {"%!user!", "\x02" "user(%s)\x03"},
    {"%!winerr!", "0x%x"},
    {"%!winerror!", "0x%x"},
}};
// clang-format on

constexpr bool bySpecifier(const TraceSpecifier& a, const TraceSpecifier& b) {
    return a.specifier < b.specifier;
}
static_assert(std::ranges::is_sorted(kTraceSpecifiers, bySpecifier));

// The closing '!' lies within this many characters of the opening one.
constexpr std::size_t kTraceSpecifierReach = 126;

const TraceSpecifier* findTraceSpecifier(std::string_view specifier) {
    const auto* const found = std::lower_bound(kTraceSpecifiers.begin(), kTraceSpecifiers.end(),
                                               TraceSpecifier{specifier, {}}, bySpecifier);
    return found != kTraceSpecifiers.end() && found->specifier == specifier ? found : nullptr;
}

// The length modifier that prints a value of the type as it was packed.
std::string_view lengthFor(LogArgType type) {
    switch (type) {
    case LogArgType::kLong:
    case LogArgType::kUnsignedLong:
    case LogArgType::kDouble:
    case LogArgType::kWideString:
    case LogArgType::kSanitisedText: return "l";
    case LogArgType::kInt64:
    case LogArgType::kUInt64: return "I64";
    case LogArgType::kLongDouble: return "ll";
    default: return "";
    }
}

bool isOneOf(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

// Keeps what fits and a terminator. Once something has not fitted, nothing more is taken, so the result is
// a beginning of what was meant.
class FormatWriter {
public:
    explicit FormatWriter(std::span<char> out) : out_(out) {}

    // All of the pieces, or none.
    void put(std::initializer_list<std::string_view> pieces) {
        std::size_t size = 0;
        for (const std::string_view piece : pieces) size += piece.size();
        if (full_ || size > room()) {
            full_ = true;
            return;
        }
        for (const std::string_view piece : pieces) append(piece);
    }

    // As much as fits of text that holds no conversion.
    void putText(std::string_view text) {
        if (full_) return;
        if (text.size() > room()) {
            full_ = true;
            text = text.substr(0, room());
        }
        append(text);
    }

    std::size_t finish() {
        out_[length_] = '\0';
        return length_;
    }

private:
    std::size_t room() const { return out_.size() - 1 - length_; }
    void append(std::string_view text) {
        std::ranges::copy(text, &out_[length_]);
        length_ += text.size();
    }

    const std::span<char> out_;
    std::size_t length_ = 0;
    bool full_ = false;
};

// One conversion as written, from its '%' up to `end`. The format may end inside it, which leaves it cut.
struct WrittenConversion {
    std::size_t end = 0;
    std::string_view layout;  // flags, width and precision
    unsigned stars = 0;       // arguments that the width and the precision take
    bool sized = false;       // with a width or a precision
    std::string_view length;  // as written, in the darwin dialect; kept, in the Windows one
    bool narrow = false;      // of a character or a string, in the Windows dialect
    bool wide = false;
    char letter = '\0';  // none when the format ends first
    const TraceSpecifier* trace = nullptr;

    bool isCut() const { return letter == '\0' && !trace; }
};

class ConversionReader {
public:
    ConversionReader(std::string_view format, std::size_t percent) : format_(format), at_(percent + 1) {}

    WrittenConversion read(FormatDialect dialect) {
        if (dialect == FormatDialect::kWindows && peek() == '!' && readTraceSpecifier()) return conversion_;
        readLayout(" +-#");
        if (dialect == FormatDialect::kWindows) {
            readWindowsLength();
        } else {
            skipPrintfLength();
        }
        return readLetter();
    }

    WrittenConversion readDarwin() {
        readLayout(" +-#0");
        const std::size_t start = at_;
        if (!take("L") && !take("hh") && !take("ll") && !take("I64")) takeOneOf("hjltz");
        conversion_.length = format_.substr(start, at_ - start);
        return readLetter();
    }

private:
    char peek(std::size_t ahead = 0) const {
        return at_ + ahead < format_.size() ? format_[at_ + ahead] : '\0';
    }
    bool take(std::string_view text) {
        if (format_.substr(at_, text.size()) != text) return false;
        at_ += text.size();
        return true;
    }
    bool takeOneOf(std::string_view set) {
        if (!isOneOf(peek(), set)) return false;
        ++at_;
        return true;
    }

    bool readTraceSpecifier() {
        const std::size_t percent = at_ - 1;
        const std::size_t close = format_.substr(0, at_ + 1 + kTraceSpecifierReach).find('!', at_ + 1);
        if (close == std::string_view::npos) return false;
        conversion_.trace = findTraceSpecifier(format_.substr(percent, close + 1 - percent));
        conversion_.end = close + 1;
        return conversion_.trace != nullptr;
    }

    void readNumber() {
        if (take("*")) {
            ++conversion_.stars;
            conversion_.sized = true;
        }
        while (takeOneOf("0123456789")) conversion_.sized = true;
    }

    void readLayout(std::string_view flags) {
        const std::size_t start = at_;
        while (takeOneOf(flags)) {
        }
        readNumber();
        if (take(".")) {
            conversion_.sized = true;
            readNumber();
        }
        conversion_.layout = format_.substr(start, at_ - start);
    }

    void skipPrintfLength() {
        if (!take("hh") && !take("ll") && !take("I64")) takeOneOf("qhjltzL");
    }

    void readWindowsLength() {
        const std::size_t start = at_;
        if (take("hh") || take("h")) {
            if (isOneOf(peek(), "cCsS")) {
                conversion_.narrow = true;
            } else {
                conversion_.length = format_.substr(start, at_ - start);
            }
        } else if (take("l")) {
            take("l");
            conversion_.wide = peek() == 'c';
        } else if (peek() == 'w' && isOneOf(peek(1), "cCsS")) {
            ++at_;
            conversion_.wide = true;
        } else if (!take("I32") && !take("I64") && !take("I")) {
            takeOneOf("qjtzL");
        }
    }

    WrittenConversion readLetter() {
        conversion_.letter = peek();
        if (conversion_.letter != '\0') ++at_;
        conversion_.end = at_;
        return conversion_;
    }

    const std::string_view format_;
    std::size_t at_;
    WrittenConversion conversion_;
};

void writePrintf(FormatWriter& out, const WrittenConversion& conversion, LogArgType type) {
    const bool is64Bit = type == LogArgType::kInt64 || type == LogArgType::kUInt64;
    if (conversion.letter == 'p' && is64Bit) {
        // All 16 digits, unless the format chose its own layout.
        out.put({"%", conversion.layout, conversion.sized ? "I64x" : "016I64x"});
    } else if (conversion.letter == 'p') {
        out.put({"%", conversion.layout, "p"});
    } else if (isOneOf(conversion.letter, "cdiouxXeEgGfFaAns")) {
        out.put({"%", conversion.layout, lengthFor(type), {&conversion.letter, 1}});
    }
}

void writeWindows(FormatWriter& out, const WrittenConversion& conversion, LogArgType type) {
    if (conversion.trace) return out.put({conversion.trace->replacement});
    if (!isOneOf(conversion.letter, "cCdiouxXeEgGfFaAnsSp")) return;
    switch (conversion.letter) {
    case 'S': return out.put({"%", conversion.layout, lengthFor(type), "s"});
    case 'C': return out.put({"%", conversion.layout, conversion.narrow ? "c" : "lc"});
    case 'c': return out.put({"%", conversion.layout, conversion.wide ? "lc" : "c"});
    default:
        return out.put({"%", conversion.layout, conversion.length, lengthFor(type), {&conversion.letter, 1}});
    }
}

// Copies the rest of a format whose arguments have run out, each conversion whole or not at all.
void copyRest(FormatWriter& out, FormatDialect dialect, std::string_view format, std::size_t at) {
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        out.putText(format.substr(at, percent - at));
        if (percent == std::string_view::npos) return;
        const WrittenConversion conversion = ConversionReader(format, percent).read(dialect);
        if (conversion.isCut()) return;
        out.put({format.substr(percent, conversion.end - percent)});
        at = conversion.end;
    }
}

}  // namespace

std::size_t convertFormatForTypes(FormatDialect dialect, std::string_view format,
                                  std::span<const LogArgType> types, std::span<char> out) {
    FormatWriter writer(out);
    std::size_t next = 0;  // the argument that the next conversion takes
    std::size_t at = 0;
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        writer.putText(format.substr(at, percent - at));
        if (percent == std::string_view::npos) break;
        if (format.substr(percent, 2) == "%%") {
            writer.put({"%%"});
            at = percent + 2;
            continue;
        }
        const WrittenConversion conversion = ConversionReader(format, percent).read(dialect);
        if (conversion.isCut()) break;
        const std::size_t taken = conversion.stars + std::size_t{1};
        if (types.size() - next < taken) {
            copyRest(writer, dialect, format, percent);
            break;
        }
        const LogArgType type = types[next + conversion.stars];
        if (dialect == FormatDialect::kWindows) {
            writeWindows(writer, conversion, type);
        } else {
            writePrintf(writer, conversion, type);
        }
        next += taken;
        at = conversion.end;
    }
    return writer.finish();
}

std::size_t convertDarwinFormat(std::string_view format, std::span<char> out) {
    FormatWriter writer(out);
    std::size_t at = 0;
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        writer.putText(format.substr(at, percent - at));
        if (percent == std::string_view::npos) break;
        const WrittenConversion conversion = ConversionReader(format, percent).readDarwin();
        if (conversion.letter == '@') {
            writer.put({"%", conversion.layout, conversion.length, "s"});
        } else if (isOneOf(conversion.letter, "cdiouxXeEgGfFaAnps%")) {
            writer.put({"%", conversion.layout, conversion.length, {&conversion.letter, 1}});
        }
        at = conversion.end;
    }
    return writer.finish();
}

}  // namespace auf::internal
