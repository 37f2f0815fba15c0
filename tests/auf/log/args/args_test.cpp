#include "auf/log/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auf/log/format.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

using auf::LogArgs;
using auf::internal::LogArgsBuilder;
using auf::internal::packLogArgs;
using testing::ElementsAre;

constexpr std::size_t kPointer = sizeof(void*);

std::string typesOf(const LogArgs& args) {
    char text[1024];
    args.recreateFormatString(text, sizeof text);
    return text;
}

std::string valuesOf(const LogArgs& args) {
    std::string text(static_cast<std::size_t>(args.appendToString(nullptr, 0)), '\0');
    args.appendToString(text.data(), text.size() + 1);
    return text;
}

// Types and values.
std::string packed(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const auto record = LogArgsBuilder::createFromVaList(format, arguments);
    va_end(arguments);
    return typesOf(record.args()) + " = " + valuesOf(record.args());
}

TEST(LogArgs, TheHeaderHoldsTheCountAndATypeForEach) {
    EXPECT_THAT(packLogArgs().words, ElementsAre(0));
    EXPECT_EQ(packLogArgs("a").words[0], 0x801U);
    EXPECT_EQ(packLogArgs("a", std::string(), static_cast<char*>(nullptr)).words[0], 0x88803U);

    enum class Small : unsigned char { kSeven = 7 };
    const auto seven = packLogArgs(true, 'a', Small::kSeven, 4U, 0x500000006LL, 1.0F, 8UL);
    EXPECT_THAT(seven.words, ElementsAre(0x64100007, 3, 1, 'a', 7, 4, 6, 5, 0, 0x3FF00000, 8));

    // A builder arrives at the same record, although its header grows on the way.
    LogArgsBuilder::Impl<7> builder;
    builder.append(1), builder.append('a'), builder.append(7), builder.append(4U);
    builder.append(0x500000006LL), builder.append(1.0), builder.append(8UL);
    const LogArgsBuilder::Impl<7> copy(builder);
    ASSERT_EQ(copy.args().size(), sizeof seven.words);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&copy.args()), seven.words, sizeof seven.words), 0);
}

TEST(LogArgs, ABuilderStopsAtTheEndOfItsBuffer) {
    for (const auto& [bytes, fit] : {std::pair{4U, 0U}, {8, 1}, {28, 6}, {32, 6}, {36, 7}, {4096, 255}}) {
        test::GuardedBuffer<char> buffer(bytes);
        LogArgsBuilder::Impl0 builder(buffer.data(), bytes);
        while (builder.append(-1)) {
        }
        EXPECT_EQ(builder.args().count(), fit) << bytes;
    }
}

TEST(LogArgs, AVisitorGetsEachValueInItsOwnType) {
    struct Visitor final : auf::ILogArgsVisitor {
        unsigned note(unsigned position, const std::string& text) {
            seen.push_back(text);
            return position + 1;
        }
        unsigned visit(unsigned p, const void* v) override { return note(p, v ? "pointer" : "null"); }
        unsigned visit(unsigned p, const wchar_t* v) override {
            return note(p, "w" + std::string(v, v + std::wcslen(v)));
        }
        unsigned visit(unsigned p, const char* v) override { return note(p, v); }
        unsigned visit(unsigned p, long double v) override { return note(p, "ld" + std::to_string(int(v))); }
        unsigned visit(unsigned p, double v) override { return note(p, "d" + std::to_string(int(v))); }
        unsigned visit(unsigned p, unsigned long long v) override {
            return note(p, "ull" + std::to_string(v));
        }
        unsigned visit(unsigned p, long long v) override { return note(p, "ll" + std::to_string(v)); }
        unsigned visit(unsigned p, unsigned long v) override { return note(p, "ul" + std::to_string(v)); }
        unsigned visit(unsigned p, long v) override { return note(p, "l" + std::to_string(v)); }
        unsigned visit(unsigned p, unsigned v) override { return note(p, "u" + std::to_string(v)); }
        unsigned visit(unsigned p, int v) override { return note(p, "i" + std::to_string(v)); }
        std::vector<std::string> seen;
    } visitor;
    const auto record = packLogArgs(-1, 2U, -3L, 4UL, -5LL, 6ULL, 7.0, 8.0L, "s", L"x", &visitor,
                                    auf::SanitisedText{L"a\xD800z"});
    EXPECT_EQ(record.args().visit(visitor, 100), 112U);
    EXPECT_THAT(visitor.seen, ElementsAre("i-1", "u2", "l-3", "ul4", "ll-5", "ull6", "d7", "ld8", "s", "wx",
                                          "pointer", "wa?z"));
    EXPECT_EQ(typesOf(record.args()), "%d %u %ld %lu %lld %llu %lf %llf %s %ls %p %ls");
}

TEST(LogArgs, ACopyHoldsItsStringsAndNeverPointsBack) {
    EXPECT_EQ(packLogArgs(static_cast<char*>(nullptr)).args().size(), 4 + kPointer);
    EXPECT_EQ(packLogArgs("abc", L"abc").args().size(), 4 + 2 * kPointer + 4 + 9);
    EXPECT_EQ(packLogArgs(std::string(20'000, 'x')).args().size(), 4 + kPointer + 0x4000);

    std::string narrow = "ab";
    std::wstring wide = L"c\xD83D\xDE00\xD83D";
    const auto record =
        packLogArgs(narrow, 7, auf::SanitisedText{wide.c_str()}, static_cast<wchar_t*>(nullptr), narrow);
    const std::size_t whole = (record.args().size() + 3) / 4 * 4;
    for (std::size_t room = 0; room <= whole; room += 4) {
        SCOPED_TRACE(room);
        narrow[0] = 'a', wide[0] = L'c';
        test::GuardedBuffer<char> buffer(room);
        record.args().cloneToTransport(buffer.data(), room);
        narrow[0] = 'X', wide[0] = L'X';

        const std::string values = valuesOf(LogArgs::createFromTransport(buffer.data(), room));
        EXPECT_EQ(values.find('X'), std::string::npos);
        EXPECT_EQ(values.empty(), room < sizeof record.words);
        if (room == whole) {
            EXPECT_EQ(values, "ab 7 c\xF0\x9F\x98\x80? (null) ab");
        }
    }
}

TEST(LogArgs, AVaListIsReadAsItsFormatSays) {
    int untouched = 0;
    EXPECT_EQ(packed("%5.*f %lld %s 100%%", 2, 1.5, -1LL, "s"), "%d %lf %lld %s = 2 1.500000 -1 s");
    EXPECT_EQ(packed("%hhu %lx %I64u %Lg %lc %ls", 1, 2L, 3ULL, 4.0L, L'5', L"w"),
              "%d %ld %lld %llf %d %ls = 1 2 3 4.000000 53 w");
    EXPECT_EQ(packed("%y %n %S %I32d %hS %", &untouched, L"wide", 1, "narrow"), "%ls %d %s = wide 1 narrow");
    EXPECT_THAT(
        packed("%zu %Iu %p %s", SIZE_MAX, std::size_t{1}, nullptr, "last"),
        testing::AllOf(testing::HasSubstr(std::to_string(SIZE_MAX) + " 1 "), testing::EndsWith(" last"),
                       testing::StartsWith(kPointer == 4 ? "%u %u %d" : "%llu %llu %p")));

#define TEN 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "%d";
    EXPECT_EQ(std::ranges::count(packed(seventy.c_str(), TEN, TEN, TEN, TEN, TEN, TEN, TEN), '1'), 64);
}

TEST(LogArgs, TheValuesCanBeHadAsAVaList) {
    char text[64];
    const auto record = packLogArgs(1, 2.5, "three", 4LL, 5U);
    EXPECT_EQ(record.args().withVaList(auf::LogCore{text, sizeof text, "%d %.1f %s %lld %u"}), 15);
    EXPECT_STREQ(text, "1 2.5 three 4 5");
}

// What a log statement would refuse to compile.
template <typename... Args>
constexpr bool suits(const char* format) {
    return auf::internal::formatSuits(format, {auf::internal::kLogTypeOf<Args>...});
}
static_assert(suits<>("100%%") && suits<std::size_t, void*>("%u %x") && suits<int, std::string>("%*s"));
static_assert(!suits<>("%d") && !suits<int>("") && !suits<int>("%s") && !suits<double>("%d") &&
              !suits<int>("%f"));
static_assert(!suits<char*>("%p") && !suits<int*>("%n") && !suits<double, int>("%*d") && !suits<>("%"));

}  // namespace
