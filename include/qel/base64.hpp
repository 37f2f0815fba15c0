// Base64 with the standard alphabet of RFC 4648. Any thread may call these, at any time.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel {

class VANTREL_API BASE64 {
public:
    // The length of the text for `length` bytes, without its terminator.
    static std::size_t encodedLength(std::size_t length);

    // The most bytes that a text of `length` characters can hold.
    static std::size_t maxDecodedLength(std::size_t length);

    // Writes encodedLength(length) characters, padded with '=' and on one line, and a terminator.
    static void encode(char* out, const void* data, std::size_t length);

    // Decodes into `out`, which has room for maxDecodedLength(length) bytes, and returns the number of
    // bytes written. It never fails: characters outside the alphabet, such as line breaks, are skipped,
    // as is a '=' before the last two characters, and a last group that lacks its padding is dropped.
    static std::size_t decode(void* out, const char* text, std::size_t length);
};

}  // namespace qel
