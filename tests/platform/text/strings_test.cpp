#include "qel/strings.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;
using Buffer = test::GuardedBuffer<char>;
using WideBuffer = test::GuardedBuffer<wchar_t>;

// Every character of these texts is accessible, and no other: a source has a terminator only where
// one is written.
struct Case {
    std::string_view before;
    std::string_view src;
    std::size_t count;
    int result;
    std::string_view after;
};

template <typename Function>
void check(Function function, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + ", " + testing::PrintToString(c.src));
        const Buffer dst(c.before);
        const Buffer src(c.src);
        EXPECT_EQ(function(dst.data(), dst.size(), src.data(), c.count), c.result);
        EXPECT_EQ(dst.contents(), c.after);
    }
}

TEST(Strings, CopiesAllOrNothing) {
    check(qel::strncpy_s, {
                              {"####", "abc\0"sv, SIZE_MAX, 0, "abc\0"sv},
                              {"####", "ab", 2, 0, "ab\0#"sv},
                              {"####", "", 0, 0, "\0###"sv},
                              {"####", "abcd", 4, ERANGE, "\0###"sv},
                              {"####", "abcd", SIZE_MAX, ERANGE, "\0###"sv},
                              {"", "a\0"sv, 1, EINVAL, ""},
                          });

    char buffer[4];
    EXPECT_EQ(qel::strcpy_s(buffer, 4, "abc"), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(qel::strcpy_s(buffer, 4, "abcd"), ERANGE);
    EXPECT_STREQ(buffer, "");
}

TEST(Strings, AppendsAllOrNothing) {
    check(qel::strncat_s, {
                              {"a\0##"sv, "bc\0"sv, SIZE_MAX, 0, "abc\0"sv},
                              {"a\0##"sv, "b", 1, 0, "ab\0#"sv},
                              {"abc\0"sv, "\0"sv, 5, 0, "abc\0"sv},
                              {"a\0##"sv, "bcd", SIZE_MAX, ERANGE, "\0\0##"sv},
                              {"abcd", "e\0"sv, 1, EINVAL, "\0bcd"sv},
                              {"", "a\0"sv, 1, EINVAL, ""},
                          });

    char buffer[4] = "a";
    EXPECT_EQ(qel::strcat_s(buffer, 4, "bc"), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(qel::strcat_s(buffer, 4, "d"), ERANGE);
    EXPECT_STREQ(buffer, "");
}

TEST(Strings, RefusesNullAndOverlap) {
    for (const auto function : {qel::strcpy_s, qel::strcat_s}) {
        EXPECT_EQ(function(nullptr, 8, "a"), EINVAL);
        for (const bool overlapping : {false, true}) {
            char buffer[8] = "abc";
            EXPECT_EQ(function(buffer, 8, overlapping ? buffer + 1 : nullptr), EINVAL);
            EXPECT_STREQ(buffer, "");
        }
    }

    char neighbours[] = "ab##";
    EXPECT_EQ(qel::strncpy_s(neighbours + 1, 3, neighbours, 1), 0);
    EXPECT_STREQ(neighbours, "aa");
}

TEST(Strings, WideCopyCountsUnits) {
    const WideBuffer src(L"abc"sv);
    const WideBuffer dst(3);
    EXPECT_EQ(qel::wcsncpy_s(dst.data(), SIZE_MAX, src.data(), 1), EINVAL);
    EXPECT_EQ(dst.contents(), L"###");
    EXPECT_EQ(qel::wcsncpy_s(dst.data(), 3, src.data(), 2), 0);
    EXPECT_EQ(dst.contents(), L"ab\0"sv);
    EXPECT_EQ(qel::wcsncpy_s(dst.data(), 3, dst.data() + 2, 1), EINVAL);
    EXPECT_EQ(qel::wcsncpy_s(dst.data(), 3, L"a", SIZE_MAX), EINVAL);
    EXPECT_EQ(qel::wcsncpy_s(dst.data(), 3, src.data(), 3), ERANGE);
    EXPECT_EQ(dst.contents(), L"\0b\0"sv);
}

TEST(Strings, CopiesWhatFits) {
    const auto copy = [](char* dst, std::size_t size, const char* src, std::size_t) {
        return static_cast<int>(qel::strlcpy(dst, src, size));
    };
    check(copy, {
                    {"###", "hello", 0, 2, "he\0"sv},
                    {"###", "he", 0, 2, "he\0"sv},
                    {"###", "h\0"sv, 0, 1, "h\0#"sv},
                    {"#", "", 0, 0, "\0"sv},
                    {"", "", 0, 0, ""},
                });

    const WideBuffer wide(3);
    EXPECT_EQ(qel::wcslcpy(wide.data(), L"hello", 3), 2U);
    EXPECT_EQ(wide.contents(), L"he\0"sv);
}

TEST(Strings, MeasuresWithinBounds) {
    EXPECT_EQ(qel::strnlen(Buffer("abc"sv).data(), 3), 3U);
    EXPECT_EQ(qel::strnlen(Buffer("ab\0"sv).data(), SIZE_MAX), 2U);
    EXPECT_EQ(qel::wcsnlen(WideBuffer(L"abc"sv).data(), 3), 3U);
    EXPECT_EQ(qel::wcsnlen_s(L"ab", 9), 2U);
    EXPECT_EQ(qel::strnlen_s(nullptr, 9), 0U);
    EXPECT_EQ(qel::wcsnlen_s(nullptr, 9), 0U);
}

TEST(Strings, ClassifiesAsTheClassicLocaleDoes) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(qel::isDigit(static_cast<char>(byte)), byte < 128 && std::isdigit(byte)) << byte;
        EXPECT_EQ(qel::isPrint(static_cast<char>(byte)), byte < 128 && std::isprint(byte)) << byte;
    }
}

TEST(Strings, ReadsDecimalNumbers) {
    EXPECT_EQ(qel::strtouint64(" 018446744073709551614x"), UINT64_MAX - 1);
    EXPECT_EQ(qel::strtouint64("0x10"), 0U);
    EXPECT_EQ(qel::strtouint64(nullptr), 0U);
}

}  // namespace
