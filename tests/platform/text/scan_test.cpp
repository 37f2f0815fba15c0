/*
 * Exercises the library's sscanf_s, which takes a buffer size after each text destination. The
 * tests cover mixed fields, texts that do not fit, wide buffers, and the difference between 0 and
 * EOF as a result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "qel/format.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;

TEST(Scan, ReadsMixedFields) {
    char key[8];
    std::uint64_t big = 0;
    // The second element must stay -1, which shows that %hx writes 16 bits and no more.
    short halves[2] = {-1, -1};
    double real = 0;
    char unit = 0;
    std::int64_t position = -1;
    // Five fields count: the skipped word and the position do not. Scanning stops after the "k",
    // 34 characters in, and leaves the "!" unread.
    EXPECT_EQ(qel::sscanf_s("size = 12345678901 skip 1f, 2.5 %k!", "%[a-z] =%I64u %*s %hx,%lf%%%c%lln", key,
                            8U, &big, &halves[0], &real, &unit, 1U, &position),
              5);
    EXPECT_STREQ(key, "size");
    EXPECT_EQ(big, 12345678901U);
    EXPECT_EQ(halves[0], 0x1F);
    EXPECT_EQ(halves[1], -1);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(unit, 'k');
    EXPECT_EQ(position, 34);
}

TEST(Scan, KeepsTextWithinItsBuffer) {
    // The expected contents also set the buffer's size, and '#' marks bytes left untouched. A text
    // that does not fit gives 0 and an empty string: "abcd" needs 5 bytes and has 4. A mismatch or
    // a bad format writes nothing. %c adds no terminator, so " bcd" fills all four bytes.
    const struct {
        const char* input;
        const char* format;
        int result;
        std::string_view contents;
    } cases[] = {
        {"  abc d", "%s", 1, "abc\0"sv},
        {"abcd", "%s", 0, "\0###"sv},
        {"abcd", "%3s", 1, "abc\0"sv},
        {"abc", "%555555555s", 1, "abc\0"sv},  // a width far beyond the buffer
        {"abcd", "%9hs", 0, "\0###"sv},
        {"abc", "%hS", 1, "abc\0"sv},
        {" bcde", "%4c", 1, " bcd"},
        {"abcde", "%5c", 0, "\0###"sv},
        {"a]%b", "%[]%a]", 1, "a]%\0"sv},
        {"a b]c", "%[^]]", 1, "a b\0"sv},
        {"a bc]", "%[^]]", 0, "\0###"sv},
        {"b", "%[a]", 0, "####"},
        {"abc", "%lls", EOF, "####"},
        {"abc", "%s", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " as " << c.format);
        const test::GuardedBuffer<char> buffer(c.contents.size());
        EXPECT_EQ(qel::sscanf_s(c.input, c.format, buffer.data(), static_cast<unsigned>(buffer.size())),
                  c.result);
        EXPECT_EQ(buffer.contents(), c.contents);
    }
}

TEST(Scan, SizesWideBuffersInUnits) {
    for (const char* format : {"%ls", "%S", "%l[a-z]"}) {
        SCOPED_TRACE(format);
        // Room for two characters and the terminator, counted in wchar_t and not in bytes.
        const test::GuardedBuffer<wchar_t> buffer(3);
        EXPECT_EQ(qel::sscanf_s("ab", format, buffer.data(), 3U), 1);
        EXPECT_EQ(buffer.contents(), L"ab\0"sv);
        // Makes the clearing visible: the failed scan must overwrite this first unit, while the
        // "b" and the terminator remain from the scan before.
        buffer.data()[0] = L'€';
        EXPECT_EQ(qel::sscanf_s("abc", format, buffer.data(), 3U), 0);
        EXPECT_EQ(buffer.contents(), L"\0b\0"sv);
    }
}

TEST(Scan, TellsAMismatchFromAnEndAndFromABadCall) {
    // EOF means that the input ended before any conversion, or that the call itself is bad: an
    // unfinished or unknown specifier, a numbered argument, or a null string. "%*d%d" on "1" gives
    // 0, since the skipped number was converted but does not count.
    const struct {
        const char* input;
        const char* format;
        int result;
    } cases[] = {
        {"1 x", "%d %d", 1}, {"1", "%d %d", 1},    {"x", "%d", 0},      {"y1", "x%d", 0}, {"1", "%*d%d", 0},
        {" ", "%d", EOF},    {"", "x%d", EOF},     {"1", "%", EOF},     {"1", "%y", EOF}, {"1", "%[1", EOF},
        {"1", "%1$d", EOF},  {nullptr, "%d", EOF}, {"1", nullptr, EOF},
    };
    for (const auto& c : cases) {
        int first = 0;
        int second = 0;
        EXPECT_EQ(qel::sscanf_s(c.input, c.format, &first, &second), c.result)
            << c.input << " as " << c.format;
    }
    // A null destination is a bad call too, although the input would match.
    EXPECT_EQ(qel::sscanf_s("1", "%d", nullptr), EOF);
}

}  // namespace
