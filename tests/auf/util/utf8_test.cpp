/*
 * Checks the conversions between UTF-16 and UTF-8 against Windows for valid characters, and
 * against tables for input that is broken, cut short or too long for the buffer. A case gives the
 * input, the returned count and the whole output buffer, where # marks an element left unwritten.
 * A failed conversion returns 0: for lack of room it adds no terminator, while for a broken
 * sequence it ends the output with a NUL.
 */
#include "auf/utf8.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;
using test::GuardedBuffer;

// Converts into a buffer of the size of `contents`, and expects to find just that in it.
template <typename In, typename Out>
struct Case {
    std::basic_string_view<In> input;
    std::size_t result;
    // Its length is also the capacity: "abc" leaves no room for a terminator, while "abc\0"sv has
    // four elements and does.
    std::basic_string_view<Out> contents;
};

template <typename In, typename Out>
void check(std::size_t (*convert)(Out*, std::size_t, const In*, std::size_t),
           std::initializer_list<Case<In, Out>> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::basic_string(c.input)));
        const GuardedBuffer<In> in(c.input);
        const GuardedBuffer<Out> out(c.contents.size());
        EXPECT_EQ(convert(out.data(), out.size(), in.data(), in.size()), c.result);
        EXPECT_EQ(std::basic_string(out.contents()), std::basic_string(c.contents));
    }
}

TEST(Utf8, AgreesWithWindowsOnEveryCharacter) {
    std::wstring wide;
    // wchar_t has 16 bits on Windows, so the increment after 0xFFFF wraps to 0 and ends the loop.
    for (wchar_t unit = 1; unit != 0; ++unit) {
        if (IS_HIGH_SURROGATE(unit)) {
            for (wchar_t low = LOW_SURROGATE_START; low <= LOW_SURROGATE_END; ++low) wide += {unit, low};
        } else if (!IS_LOW_SURROGATE(unit)) {
            wide += unit;
        }
    }
    // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair
    // takes four for its two units.
    std::string expected(3 * wide.size(), '\0');
    expected.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), expected.data(),
                            static_cast<int>(expected.size()), nullptr, nullptr)));

    std::string narrow(expected.size(), '#');
    ASSERT_EQ(auf::encodeUtf8(narrow.data(), narrow.size() + 1, wide.data(), wide.size()), expected.size());
    EXPECT_TRUE(narrow == expected);

    std::wstring decoded(wide.size(), L'#');
    ASSERT_EQ(auf::decodeUtf8(decoded.data(), decoded.size() + 1, expected.data(), expected.size()),
              wide.size());
    EXPECT_TRUE(decoded == wide);
}

// A character is written whole or not at all: the euro sign needs three bytes and finds two after
// the a. An embedded NUL ends the input but is copied and counted, so a, b and NUL give 3.
TEST(Utf8, EncodingStopsWhereItMust) {
    check(auf::encodeUtf8, {
                               {L"abc", 3, "abc\0"sv},
                               {L"ab\0cd"sv, 3, "ab\0\0#"sv},
                               {L"", 0, "\0#"sv},
                               {L"\xDC00", 3, "\xED\xB0\x80\0"sv},
                               // No room.
                               {L"abc", 0, "abc"},
                               {L"a€", 0, "a##"},
                               {L"a", 0, ""},
                               // A high surrogate alone.
                               {L"a\xD800", 0, "a\0###"sv},
                               {L"\xD800z", 0, "\0####"sv},
                               {L"\xD800\xD800", 0, "\0####"sv},
                           });
}

// The overlong E0 80 AF would be 0x2F, which fits one byte, and F0 8F BF BF would be 0xFFFF, which
// fits three. F4 90 80 80 would be 0x110000, just past the limit of 0x10FFFF.
TEST(Utf8, DecodingStopsWhereItMust) {
    check(auf::decodeUtf8, {
                               {"ab\0cd"sv, 3, L"ab\0\0#"sv},
                               {"", 0, L"\0#"sv},
                               {"\xED\xB0\x80", 1, L"\xDC00\0"sv},
                               // No room.
                               {"abc", 0, L"abc"},
                               {"a\xF0\x9F\x98\x80", 0, L"a#"},
                               {"a", 0, L""},
                               // Broken sequences.
                               {"a\xE2\x82", 0, L"a\0#"sv},
                               {"\xE2\x82z", 0, L"\0##"sv},
                               {"\x80", 0, L"\0##"sv},
                               {"\xF8\x88\x80\x80\x80", 0, L"\0##"sv},
                               // Overlong forms, and a value beyond Unicode.
                               {"a\xC0\x80.b", 0, L"a\0###"sv},
                               {"\xE0\x80\xAF", 0, L"\0##"sv},
                               {"\xF0\x8F\xBF\xBF", 0, L"\0##"sv},
                               {"\xF4\x90\x80\x80", 0, L"\0##"sv},
                           });
}

TEST(Utf8, ReadsNoFurtherThanTheNulOfATerminatedInput) {
    char narrow[8];
    EXPECT_EQ(auf::encodeUtf8(narrow, 8, GuardedBuffer(L"ab\0"sv).data(), auf::kNulTerminated), 3U);
    EXPECT_EQ(auf::encodeUtf8(narrow, 8, GuardedBuffer(L"\xD800\0"sv).data(), 0xFFFFFFFF), 0U);
    wchar_t wide[8];
    // F0 announces three more bytes, but the NUL comes first and the reading must end there.
    EXPECT_EQ(auf::decodeUtf8(wide, 8, GuardedBuffer("\xF0\0"sv).data(), auf::kNulTerminated), 0U);
}

}  // namespace
