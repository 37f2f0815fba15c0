// The HTTP message code on its own: response heads as they arrive in pieces, and request heads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/connect/http/http_message.hpp"

namespace {

using testing::ElementsAre;
using testing::Pair;
using vtnet::internal::RequestHeaders;
using vtnet::internal::ResponseHeaders;
using vtnet::internal::ResponseHeadParser;
using Result = ResponseHeadParser::Result;

constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxHead = 256;

struct Outcome {
    Result result = Result::kNeedMore;
    int status = 0;
    ResponseHeaders headers;
    std::string rest;  // the bytes after the head

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "result " << static_cast<int>(outcome.result) << ", status " << outcome.status << ", headers "
         << testing::PrintToString(outcome.headers) << ", rest " << testing::PrintToString(outcome.rest);
}

// Gives the parser the pieces of `input` that end at `cuts`, as a connection's receives would bring them,
// keeping what it did not take in front of the next piece.
Outcome parse(const std::string& input, const std::vector<std::size_t>& cuts) {
    ResponseHeadParser parser(kMaxLine, kMaxHead);
    Outcome outcome;
    std::string pending;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(input.size());
    for (const std::size_t end : ends) {
        const std::string piece = input.substr(from, end - from);
        from = end;
        if (outcome.result == Result::kComplete) {
            outcome.rest += piece;
            continue;
        }
        pending += piece;
        std::size_t consumed = 0;
        outcome.result = parser.parse(pending, consumed);
        pending.erase(0, consumed);
        if (outcome.result == Result::kComplete) outcome.rest = pending;
        if (outcome.result != Result::kNeedMore && outcome.result != Result::kComplete) break;
    }
    outcome.rest.erase(0, parser.takeTrailingLineFeed(outcome.rest));
    outcome.status = parser.status();
    outcome.headers = parser.headers();
    return outcome;
}

struct HeadCase {
    const char* name;
    std::string input;
    Outcome expected;
};

const std::string kLongLine(100, 'x');

std::string endlessHeaders() {
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40; ++i) text += "A: b\r\n";
    return text;
}

const HeadCase kHeadCases[] = {
    {"tunnel bytes after the head",
     "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03tunnel",
     {Result::kComplete, 200, {}, "\x16\x03tunnel"}},
    {"lines ending in LF only",
     "HTTP/1.1 407 Proxy auth\nProxy-Authenticate: NTLM\nContent-Length: 5\n\nhello",
     {Result::kComplete, 407, {{"Content-Length", "5"}, {"Proxy-Authenticate", "NTLM"}}, "hello"}},
    {"lines ending in CR only", "HTTP/1.1 200 OK\rA: b\r\rX", {Result::kComplete, 200, {{"A", "b"}}, "X"}},
    {"a LF after the last CR stays in the head",
     "HTTP/1.1 200 OK\r\n\r\n\nX",
     {Result::kComplete, 200, {}, "\nX"}},
    {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", {Result::kComplete, 200, {}, ""}},
    {"another version", "HTTP/2 200\r\n\r\n", {Result::kComplete, -1, {}, ""}},
    {"lower case", "http/1.1 200 OK\r\n\r\n", {Result::kComplete, -1, {}, ""}},
    {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", {Result::kComplete, -1, {}, ""}},
    {"no digits", "HTTP/1.1 OK\r\n\r\n", {Result::kComplete, 0, {}, ""}},
    {"a status beyond any code", "HTTP/1.1 99999999999 Big\r\n\r\n", {Result::kComplete, -1, {}, ""}},
    {"header forms",
     "HTTP/1.1 502 Bad\r\nNoColon\r\nSpaced: \t value \r\nEmpty:\r\nA: 1\r\na: 2\r\n\r\n",
     {Result::kComplete,
      502,
      {{"A", "1"}, {"a", "2"}, {"Empty", ""}, {"NoColon", ""}, {"Spaced", "value "}},
      ""}},
    {"cut short", "HTTP/1.1 200 OK\r\nA: b\r\n", {Result::kNeedMore, 200, {{"A", "b"}}, ""}},
    {"nothing yet", "", {Result::kNeedMore, -1, {}, ""}},
    {"a line longer than the buffer", "HTTP/1.1 200 " + kLongLine, {Result::kLineTooLong, -1, {}, ""}},
    {"headers without end", endlessHeaders(), {Result::kHeadTooLong, 200, {}, ""}},
};

class ResponseHead : public testing::TestWithParam<HeadCase> {};

// The outcome does not depend on where the receives split the bytes.
TEST_P(ResponseHead, ParsesTheSameWhereverTheInputIsSplit) {
    const HeadCase& test = GetParam();
    Outcome expected = test.expected;
    const Outcome whole = parse(test.input, {});
    if (expected.result == Result::kHeadTooLong) expected.headers = whole.headers;  // as far as it got
    EXPECT_EQ(whole, expected);

    for (std::size_t cut = 0; cut <= test.input.size(); ++cut) {
        EXPECT_EQ(parse(test.input, {cut}), whole) << "split at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < test.input.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(parse(test.input, everyByte), whole) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponseHead, testing::ValuesIn(kHeadCases), [](const auto& param) {
    std::string name = param.param.name;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(ResponseHead, ALineAsLongAsTheBufferIsTooLongOnlyWithoutItsEnd) {
    ResponseHeadParser parser(kMaxLine, kMaxHead);
    std::size_t consumed = 0;
    const std::string line = "HTTP/1.1 200 " + std::string(kMaxLine - 14, 'x') + "\n";
    ASSERT_EQ(line.size(), kMaxLine);
    EXPECT_EQ(parser.parse(line, consumed), Result::kNeedMore);
    EXPECT_EQ(consumed, kMaxLine);
    EXPECT_EQ(parser.status(), 200);
}

TEST(ResponseHead, ParsesTheNextAnswerAfterReset) {
    ResponseHeadParser parser(kMaxLine, kMaxHead);
    std::size_t consumed = 0;
    const std::string first = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM abc\r\n\r\n";
    ASSERT_EQ(parser.parse(first, consumed), Result::kComplete);
    parser.reset();
    ASSERT_EQ(parser.parse("HTTP/1.1 200 OK\r\n\r\n", consumed), Result::kComplete);
    EXPECT_EQ(parser.status(), 200);
    EXPECT_TRUE(parser.headers().empty());
}

TEST(ResponseBody, LengthFollowsTheStatusTheMethodAndContentLength) {
    const ResponseHeaders five{{"cOnTeNt-LeNgTh", "5"}};
    EXPECT_EQ(vtnet::internal::responseBodyLength("GET", 200, five), 5u);
    EXPECT_EQ(vtnet::internal::responseBodyLength("CONNECT", 407, five), 5u);
    EXPECT_EQ(vtnet::internal::responseBodyLength("GET", 200, {}), 0u);
    EXPECT_EQ(vtnet::internal::responseBodyLength("HEAD", 200, five), 0u);
    for (const int status : {100, 101, 199, 204, 304}) {
        EXPECT_EQ(vtnet::internal::responseBodyLength("GET", status, five), 0u) << status;
    }
    EXPECT_EQ(vtnet::internal::responseBodyLength("GET", 200, {{"Content-Length", "12345678901"}}),
              12345678901u);
}

TEST(ResponseBody, ConnectionCloseInAnyCase) {
    EXPECT_TRUE(vtnet::internal::closesConnection({{"connection", "CLOSE"}}));
    EXPECT_TRUE(vtnet::internal::closesConnection({{"Connection", "keep-alive"}, {"Connection", "close"}}));
    EXPECT_FALSE(vtnet::internal::closesConnection({{"Connection", "keep-alive"}}));
    EXPECT_FALSE(vtnet::internal::closesConnection({{"Proxy-Connection", "close"}}));
}

TEST(RequestHead, IsTheRequestLineAndTheHeadersInNameOrder) {
    const RequestHeaders headers{{"Proxy-Authorization", "NTLM TlRMTVNTUAABAAAA"},
                                 {"host", "example.org:65535"},
                                 {"X-Spaced", "a b\tc"}};
    std::string head;
    ASSERT_TRUE(vtnet::internal::encodeRequestHead("CONNECT", "example.org:65535", headers, head));
    EXPECT_EQ(head,
              "CONNECT example.org:65535 HTTP/1.1\r\n"
              "host: example.org:65535\r\n"
              "Proxy-Authorization: NTLM TlRMTVNTUAABAAAA\r\n"
              "X-Spaced: a b\tc\r\n"
              "\r\n");
}

TEST(RequestHead, RefusesTextThatWouldLeaveItsLine) {
    struct Refused {
        const char* method;
        std::string target;
        RequestHeaders headers;
    };
    const Refused cases[] = {
        {"CONNECT", "exa mple.org:443", {}},
        {"CONNECT", "example.org\r\nX: y:443", {}},
        {"CONNECT", "example.org\n:443", {}},
        {"CONNECT", std::string("exa\0mple.org:443", 16), {}},
        {"CONNECT", "example.org\t:443", {}},
        {"CONNECT", "example.org\x7f:443", {}},
        {"CONNECT", "", {}},
        {"CON NECT", "example.org:443", {}},
        {"CONNECT", "example.org:443", {{"Host", "example.org:443\r\nX: y"}}},
        {"CONNECT", "example.org:443", {{"Ho:st", "example.org"}}},
        {"CONNECT", "example.org:443", {{"Ho st", "example.org"}}},
        {"CONNECT", "example.org:443", {{"", "example.org"}}},
    };
    for (const Refused& refused : cases) {
        std::string head = "untouched";
        EXPECT_FALSE(
            vtnet::internal::encodeRequestHead(refused.method, refused.target, refused.headers, head))
            << testing::PrintToString(refused.target) << " " << testing::PrintToString(refused.headers);
        EXPECT_EQ(head, "untouched");
    }
}

}  // namespace
