/*
 * Exercises the library's own snprintf and snprintf_s: their results when the buffer is too small,
 * the Windows format specifiers, and what is left in the buffer on failure. The two differ in how
 * they report a cut, but store the same text.
 */
#include "qel/format.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;
using Buffer = test::GuardedBuffer<char>;

TEST(Format, ReportsACutInTwoWays) {
    // "12345" needs 6 bytes. With 5, both store "1234" and a terminator, but only snprintf_s still
    // returns the full length. With 0 there is no room even for the terminator, and both fail.
    const struct {
        std::size_t size;
        int result;
        int resultOfS;
        std::string_view contents;
    } cases[] = {
        {6, 5, 5, "12345\0"sv},
        {5, qel::kOutputTruncated, 5, "1234\0"sv},
        {1, qel::kOutputTruncated, 5, "\0"sv},
        {0, -1, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Buffer plain(c.size);
        EXPECT_EQ(qel::snprintf(plain.data(), c.size, "%d", 12345), c.result);
        EXPECT_EQ(plain.contents(), c.contents);

        const Buffer secure(c.size);
        EXPECT_EQ(qel::snprintf_s(secure.data(), c.size, "%d", 12345), c.resultOfS);
        EXPECT_EQ(secure.contents(), c.contents);
    }
}

TEST(Format, SpeaksTheWindowsDialect) {
    char text[80];
    qel::snprintf(text, sizeof text, "%I64u %lld %Iu %ls %S %.1e", UINT64_MAX, -(1LL << 40), std::size_t{7},
                  L"wide", L"too", 1500.0);
    EXPECT_STREQ(text, "18446744073709551615 -1099511627776 7 wide too 1.5e+03");
}

TEST(Format, FailsInsteadOfLosingText) {
    char text[16] = "old";
    // The euro sign cannot be converted here. The buffer ends up empty instead of holding the "[5
    // " that came before it.
    EXPECT_EQ(qel::snprintf(text, sizeof text, "[%ls]", L"5 €"), -1);
    EXPECT_STREQ(text, "");

    errno = EILSEQ;  // Someone else's failure is neither mistaken for ours nor erased.
    EXPECT_EQ(qel::snprintf(text, sizeof text, "%d", 1), 1);
    EXPECT_EQ(errno, EILSEQ);
}

TEST(Format, RefusesNull) {
    // Both functions share one signature, so a single loop covers them.
    for (const auto print : {qel::snprintf, qel::snprintf_s}) {
        char text[4] = "old";
        EXPECT_EQ(print(nullptr, 4, "a"), -1);
        EXPECT_EQ(print(text, 4, nullptr), -1);
        EXPECT_STREQ(text, "");
    }
}

}  // namespace
