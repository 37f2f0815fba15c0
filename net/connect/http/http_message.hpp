// The bytes of HTTP/1.1 as a proxy client speaks it: request heads out, response heads in. Nothing here
// touches a socket or the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qel/api.hpp"

namespace vtnet::internal {

// Orders header names without regard to ASCII case.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// One value per name, as a request carries them.
using RequestHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;
// Every header of an answer, repeats kept in their order.
using ResponseHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// What `parseStatusLine` gives for a line that is not an HTTP/1.x status line.
inline constexpr int kUnparsableStatus = -1;

// Whether `text` may go into a request line or a header as it is: no control characters, and no blanks
// (space, tab) unless `blanksAllowed`. Anything else could end the line early and smuggle in a request of its
// own.
bool isSafeRequestText(std::string_view text, bool blanksAllowed);

// Whether every part of a request head would stay on its own line: a method and a target without blanks,
// and header names without blanks or colons, all non-empty; values may hold blanks.
bool isSafeRequestHead(std::string_view method, std::string_view target, const RequestHeaders& headers);

// The request head: the request line, one line per header in name order, and the empty line. False, with
// `head` untouched, when the head is not safe (isSafeRequestHead).
bool encodeRequestHead(std::string_view method, std::string_view target, const RequestHeaders& headers,
                       std::string& head);

// The status code of "HTTP/1.1 " or "HTTP/1.0 " followed by digits (0 without any), else kUnparsableStatus.
int parseStatusLine(std::string_view line);

// The length of the body that follows the head of an answer to `method`: none for HEAD and for 1xx, 204 and
// 304, else the Content-Length (0 without one).
std::uint64_t responseBodyLength(std::string_view method, int status, const ResponseHeaders& headers);

// Whether the answer ends its connection ("Connection: close").
bool closesConnection(const ResponseHeaders& headers);

// Reads the head of an answer (status line, headers, empty line) from bytes as they arrive. A line ends at
// CR, at LF, or at CR LF, even when the CR and the LF arrive apart.
class ResponseHeadParser {
public:
    enum class Result {
        kNeedMore,     // every byte given was taken; the head goes on
        kComplete,     // the head is complete; the bytes after it were not taken
        kLineTooLong,  // a line is longer than the limit
        kHeadTooLong,  // the head is longer than its limit without ending
    };

    // A longest line and a longest head of `maxLine` and `maxHead` bytes, line ends included.
    ResponseHeadParser(std::size_t maxLine, std::size_t maxHead) : maxLine_(maxLine), maxHead_(maxHead) {}

    // Takes complete lines from the front of `input` and says how many bytes it took in `consumed`. An
    // incomplete line is not taken: give it again, with what follows, in the next call.
    Result parse(std::string_view input, std::size_t& consumed);

    // A head whose last line ended at a CR may still own a LF that had not arrived yet. Call this before
    // using the bytes after the head: it says how many of `input` (0 or 1) belong to the head after all.
    std::size_t takeTrailingLineFeed(std::string_view input);

    // For the next answer.
    void reset();

    // Whether the status line has been read.
    bool hasStatus() const { return hasStatus_; }
    int status() const { return status_; }
    const ResponseHeaders& headers() const { return headers_; }
    const std::string& statusLine() const { return statusLine_; }

private:
    void takeLine(std::string_view line);

    const std::size_t maxLine_;
    const std::size_t maxHead_;
    std::size_t headBytes_ = 0;
    bool skipLineFeed_ = false;  // the last line ended at a CR, so a LF that follows belongs to it
    bool hasStatus_ = false;
    bool complete_ = false;
    int status_ = kUnparsableStatus;
    std::string statusLine_;
    ResponseHeaders headers_;
};

}  // namespace vtnet::internal
