#include "platform/files/config_format.hpp"

#include <charconv>
#include <memory>

#include "platform/text/ascii.hpp"

namespace qel::internal {
namespace {

constexpr bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
constexpr std::string_view kLineBreaks = "\n\r";

// As a stream reads a number, but for a "-" before an unsigned one, which the stream wraps around.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    ascii::skipSpace(text);
    if (text.size() > 1 && text[0] == '+' && ascii::isDigit(text[1])) text.remove_prefix(1);
    Number number{};
    const char* const begin = std::to_address(text.begin());
    const char* const end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end) return false;
    value = number;
    return true;
}

}  // namespace

void ConfigParser::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (isLineBreak(c)) {
            endLine();
        } else if (c == '=' && !inValue_) {
            inValue_ = true;
        } else {
            (inValue_ ? value_ : key_).push_back(c);
        }
    }
}

void ConfigParser::endLine() {
    if (!key_.empty()) entries_.insert_or_assign(std::move(key_), std::move(value_));
    key_.clear();
    value_.clear();
    inValue_ = false;
}

ConfigEntries parseConfig(std::string_view bytes) {
    ConfigEntries entries;
    ConfigParser parser(entries);
    parser.feed(bytes);
    parser.finish();
    return entries;
}

std::string writeConfig(const ConfigEntries& entries) {
    std::string bytes;
    for (const auto& [key, value] : entries) {
        bytes.append(key).append(1, '=').append(value).append(1, '\n');
    }
    return bytes;
}

bool isStorableKey(std::string_view key) {
    return !key.empty() && key.find_first_of(kLineBreaks) == std::string_view::npos &&
           key.find('=') == std::string_view::npos;
}

bool isStorableValue(std::string_view value) {
    return value.find_first_of(kLineBreaks) == std::string_view::npos;
}

bool parseConfigNumber(std::string_view text, unsigned& value) { return parseNumber(text, value); }
bool parseConfigNumber(std::string_view text, std::int64_t& value) { return parseNumber(text, value); }

bool parseConfigBool(std::string_view text, bool& value) {
    unsigned number = 0;
    if (!parseNumber(text, number) || number > 1) return false;
    value = number == 1;
    return true;
}

}  // namespace qel::internal
