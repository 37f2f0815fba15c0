#include <gtest/gtest.h>

#include <string>

#include "auf/log/args.hpp"
#include "qel/format.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

constexpr char kRefused[] = "(refused)";

template <typename... Args>
std::string render(const char* format, const Args&... args) {
    char text[256] = "stale";
    const int length = auf::internal::packLogArgs(args...).args().render(text, sizeof text, format);
    EXPECT_EQ(std::max(length, 0), static_cast<int>(std::strlen(text)));
    return length < 0 ? kRefused : text;
}

template <typename T>
void expectLikePrintf(std::initializer_list<const char*> conversions, std::initializer_list<T> values) {
    for (const std::string conversion : conversions) {
        for (const std::string modifiers :
             {"", "-", "+", " ", "#", "0", "8", "-8", "08", "+#012.5", ".0", "9.2"}) {
            const std::string format = "[%" + (modifiers + conversion) + "]";
            for (const T& value : values) {
                char expected[256];
                qel::snprintf_s(expected, sizeof expected, format.c_str(), value);
                EXPECT_EQ(render(format.c_str(), value), expected) << format;
            }
        }
    }
}

TEST(Render, AgreesWithPrintf) {
    expectLikePrintf<int>({"d", "i", "u", "x", "X", "o", "hd", "hhu", "hx", "ld", "lu"},
                          {0, 42, -42, 70000, INT_MIN});
    expectLikePrintf<unsigned>({"d", "u", "x"}, {0xFFFFFFFF});
    expectLikePrintf<long long>({"lld", "I64u", "jx"}, {-1, 0x123456789});
    expectLikePrintf<double>({"f", "e", "G", "a", "lf"}, {0.0, -1.5, 1e20, 1e-7});
    expectLikePrintf<const char*>({"s"}, {"", "abc", "longer than the field"});
    EXPECT_EQ(render("%*d|%-*d|%*d|%.*s|%.*f", 3, 1, 3, 2, -3, 3, 2, "abc", -1, 0.5),
              "  1|2  |3  |ab|0.500000");
    EXPECT_EQ(render("%c%3c%% %s", 'a', 'b', static_cast<char*>(nullptr)), "a  b% (null)");
    EXPECT_EQ(render("%p", reinterpret_cast<void*>(0xAB)), std::string(2 * sizeof(void*) - 2, '0') + "ab");
}

TEST(Render, PrintsEachValueAtItsOwnWidthAndInItsOwnEncoding) {
    EXPECT_EQ(render("%u %d %I64d %llf", 0x100000000ULL, -0x100000000LL, -1, 1.5L),
              "4294967296 -4294967296 -1 1.500000");
    EXPECT_EQ(render("%ls %s %S", L"Grüße", L"世界", "narrow"), "Grüße 世界 narrow");
    EXPECT_EQ(render("%4ls|%.4ls|%ls|%lc%C", L"ü", L"世界", L"\xD83D\xDE00\xD83D", L'ü', L'ß'),
              "  ü|世|😀?|üß");
    EXPECT_EQ(render("a%cb", '\0'), "ab");
    EXPECT_EQ(render("spare", 1, "arguments"), "spare");
}

TEST(Render, RefusesAFormatThatDoesNotSuitItsArguments) {
    int target = 0;
    const void* const wild = reinterpret_cast<void*>(8);
    for (const std::string& text :
         {render("a%n", &target), render("%d %d", 1), render("%s", 8), render("%ls", wild), render("%s", 1.5),
          render("%f", 1), render("%d", 1.5), render("%c", "s"), render("%*d", 1), render("%*d", "s", 1),
          render("%y", 1), render("100%"), render("%l", 1), render("%1$s", "s"), render("%2000000000d", 1),
          render("%.99999999999f", 1.0), render("%*s", INT_MIN, "s"), render(nullptr)}) {
        EXPECT_EQ(text, kRefused);
    }
    EXPECT_EQ(target, 0);
}

TEST(Render, CutsAtTheEndOfTheBufferAndTellsTheWholeLength) {
    const std::string whole = "a   42|xyz  |w|1.50";
    const auto record = auf::internal::packLogArgs(42, "xyz", L"w", 1.5);
    for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
        test::GuardedBuffer<char> buffer(size);
        EXPECT_EQ(record.args().render(buffer.data(), size, "a%5d|%-5s|%ls|%.2f"),
                  static_cast<int>(whole.size()));
        if (size != 0) {
            EXPECT_EQ(buffer.data(), whole.substr(0, size - 1));
        }
    }
}

}  // namespace
