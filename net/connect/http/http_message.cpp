#include "net/connect/http/http_message.hpp"

#include <algorithm>
#include <limits>

#include "qel/strings.hpp"

namespace vtnet::internal {

namespace {

constexpr std::string_view kHttp11 = "HTTP/1.1 ";
constexpr std::string_view kHttp10 = "HTTP/1.0 ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// Statuses whose answers never have a body.
constexpr int kInformationalFirst = 100;
constexpr int kInformationalLast = 199;
constexpr int kNoContent = 204;
constexpr int kNotModified = 304;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isSafeRequestText(std::string_view text, bool blanksAllowed) {
    return std::none_of(text.begin(), text.end(), [blanksAllowed](char c) {
        const bool blank = c == ' ' || c == '\t';
        return blank ? !blanksAllowed : isControl(c);
    });
}

bool isSafeRequestHead(std::string_view method, std::string_view target, const RequestHeaders& headers) {
    if (method.empty() || target.empty() || !isSafeRequestText(method, false) ||
        !isSafeRequestText(target, false)) {
        return false;
    }
    return std::ranges::all_of(headers, [](const auto& header) {
        const auto& [name, value] = header;
        return !name.empty() && name.find(':') == std::string::npos && isSafeRequestText(name, false) &&
               isSafeRequestText(value, true);
    });
}

bool encodeRequestHead(std::string_view method, std::string_view target, const RequestHeaders& headers,
                       std::string& head) {
    if (!isSafeRequestHead(method, target, headers)) return false;
    head.clear();
    head.append(method).append(" ").append(target).append(" HTTP/1.1").append(kLineEnd);
    for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append(kLineEnd);
    head.append(kLineEnd);
    return true;
}

int parseStatusLine(std::string_view line) {
    if (!line.starts_with(kHttp11) && !line.starts_with(kHttp10)) return kUnparsableStatus;
    const std::string_view rest = line.substr(kHttp11.size());
    constexpr int kBase = 10;
    int status = 0;
    for (const char c : rest) {
        if (!qel::isDigit(c)) break;
        if (status > (std::numeric_limits<int>::max() - (c - '0')) / kBase) return kUnparsableStatus;
        status = status * kBase + (c - '0');
    }
    return status;
}

std::uint64_t responseBodyLength(std::string_view method, int status, const ResponseHeaders& headers) {
    if (method == "HEAD" || (status >= kInformationalFirst && status <= kInformationalLast) ||
        status == kNoContent || status == kNotModified) {
        return 0;
    }
    const auto found = headers.find("Content-Length");
    return found == headers.end() ? 0 : qel::strtouint64(found->second.c_str());
}

bool closesConnection(const ResponseHeaders& headers) {
    const auto [first, last] = headers.equal_range("Connection");
    return std::any_of(first, last,
                       [](const auto& header) { return equalsIgnoringCase(header.second, "close"); });
}

ResponseHeadParser::Result ResponseHeadParser::parse(std::string_view input, std::size_t& consumed) {
    consumed = 0;
    while (!complete_) {
        std::string_view rest = input.substr(consumed);
        if (skipLineFeed_ && !rest.empty()) {
            skipLineFeed_ = false;
            if (rest.front() == kLineFeed) {
                ++consumed;
                ++headBytes_;
                continue;
            }
        }
        const std::size_t end = rest.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            if (rest.size() >= maxLine_) return Result::kLineTooLong;
            if (headBytes_ + rest.size() >= maxHead_) return Result::kHeadTooLong;
            return Result::kNeedMore;
        }
        if (end + 1 > maxLine_) return Result::kLineTooLong;
        if (headBytes_ + end + 1 > maxHead_) return Result::kHeadTooLong;
        skipLineFeed_ = rest[end] == kCarriageReturn;
        consumed += end + 1;
        headBytes_ += end + 1;
        takeLine(rest.substr(0, end));
    }
    return Result::kComplete;
}

void ResponseHeadParser::takeLine(std::string_view line) {
    if (!hasStatus_) {
        hasStatus_ = true;
        statusLine_.assign(line);
        status_ = parseStatusLine(line);
        return;
    }
    if (line.empty()) {
        complete_ = true;
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        headers_.emplace(std::string(line), std::string());
        return;
    }
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    headers_.emplace(std::string(line.substr(0, colon)), std::string(value));
}

std::size_t ResponseHeadParser::takeTrailingLineFeed(std::string_view input) {
    if (!complete_ || !skipLineFeed_ || input.empty()) return 0;
    skipLineFeed_ = false;
    return input.front() == kLineFeed ? 1 : 0;
}

void ResponseHeadParser::reset() {
    headBytes_ = 0;
    skipLineFeed_ = false;
    hasStatus_ = false;
    complete_ = false;
    status_ = kUnparsableStatus;
    statusLine_.clear();
    headers_.clear();
}

}  // namespace vtnet::internal
