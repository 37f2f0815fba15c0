/*
 * Checks Base64 in both directions against fixed pairs of bytes and text, then checks decoding
 * alone on malformed text. The two helpers copy the input into a guarded buffer of its own size
 * and give the codec an output buffer of just the size it announces, so the length functions are
 * tested along with the contents.
 */
#include "qel/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;
using qel::BASE64;
using Buffer = test::GuardedBuffer<char>;

// The extra byte is for the terminating zero, which encodedLength() leaves out and the returned
// string relies on.
std::string encode(std::string_view bytes) {
    const Buffer out(BASE64::encodedLength(bytes.size()) + 1);
    BASE64::encode(out.data(), Buffer(bytes).data(), bytes.size());
    return out.data();
}

std::string decode(std::string_view text) {
    const Buffer out(BASE64::maxDecodedLength(text.size()));
    return {out.data(), BASE64::decode(out.data(), Buffer(text).data(), text.size())};
}

// "f" is 01100110, which splits into 011001 (25, Z) and 100000 (32, g), and padding fills the
// group of four. The last pair runs through all 64 digits in order.
TEST(Base64, MatchesRfc4648) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\x00\xFF"sv, "AP8="},
        {"\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71\xD7\x9F"
         "\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E\xBB\xF3\xDF\xBF"sv,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), bytes);
        EXPECT_EQ(BASE64::encodedLength(bytes.size()), text.size());
    }
    EXPECT_EQ(BASE64::maxDecodedLength(1), 3U);
    // Adding 3 before dividing by 4 would wrap here and give 0.
    EXPECT_EQ(BASE64::maxDecodedLength(SIZE_MAX), (SIZE_MAX / 4 + 1) * 3);
}

// Whole groups before a bad ending survive: "QUJDQUI" keeps "ABC" and loses its unpadded rest.
TEST(Base64, DecodesUntidyText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Skipped characters.
        {"Q U\nI=", "AB"},
        {"Q-U\xFF\0_JD"sv, "ABC"},
        {"QU=JDRA==", "ABCD"},
        // A closing line break.
        {"QUI=\n", "AB"},
        {"QQ==\r\n", "A"},
        {"\r\n", ""},
        // Wrong padding.
        {"QUJDQUI", "ABC"},
        {"QQ=", ""},
        {"QUI==", ""},
        {"Q===", ""},
        {"=", ""},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode(text), bytes) << text;
}

}  // namespace
