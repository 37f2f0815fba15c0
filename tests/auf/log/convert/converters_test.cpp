#include <string>
#include <variant>
#include <vector>

#include "auf/log/convert.hpp"
#include "tests/auf/log/convert/format_recorder.hpp"

namespace {

using Value = std::variant<int, unsigned, long, unsigned long, long long, unsigned long long, double,
                           long double, const char*, const wchar_t*, const void*>;

struct Case {
    const char* format;
    std::vector<Value> args;
    std::string expected;
};

using Creator = auf::IntrusivePtr<auf::ILogFilter> (*)();

const long long kBig = 1LL << 40;
const wchar_t* const kWide = L"wide";
const void* const kAddress = &kBig;

class Converters : public test::RuntimeTest {
protected:
    // Logs each case through a new filter, and checks the format that arrives and that the arguments arrive
    // unchanged.
    static void expectConversions(Creator create, const std::vector<Case>& cases) {
        const auf::IntrusivePtr<auf::ILogFilter> filter = create();
        EXPECT_TRUE(filter->ILogFilter_isLockFree());
        const test::RecordedComponent recorded("convert.table", filter);
        std::size_t logged = 0;
        for (const Case& c : cases) {
            auf::internal::LogArgsBuilder::Impl<8> args;
            for (const Value& value : c.args) std::visit([&](auto v) { args.append(v); }, value);
            recorded.component()->log(nullptr, auf::LL_Warning, 7, auf::string_literal(c.format),
                                      args.args());

            const std::vector<test::FormatRecorder::Line> lines = recorded.recorder->lines();
            ASSERT_EQ(lines.size(), ++logged) << c.format;
            const test::FormatRecorder::Line& line = lines.back();
            EXPECT_EQ(line.format, c.expected) << c.format;
            EXPECT_EQ(line.args, test::bytesOf(args.args())) << c.format;
            EXPECT_EQ(line.key, 7U);
        }
    }
};

TEST_F(Converters, PlainFormatsGetTheLengthOfEachArgumentsType) {
    expectConversions(auf::createFormatStringConverterFilter,
                      {
                          {"%d", {kBig}, "%I64d"},
                          {"%ld and %lld of %hhu", {1, 2, 3U}, "%d and %d of %u"},
                          {"%lu, %zu, %jd", {1UL, 2ULL, 3LL}, "%lu, %I64u, %I64d"},
                          {"%s, %s", {"narrow", kWide}, "%s, %ls"},
                          {"%p|%8p|%#.3p|%p", {1ULL, 2ULL, 3ULL, kAddress}, "%016I64x|%8I64x|%#.3I64x|%p"},
                          {"%-5.2f %Lg %c", {1.5, 2.5L, 65}, "%-5.2lf %llg %c"},
                          {"%-*d|%.*s", {4, kBig, 2, "abc"}, "%-*I64d|%.*s"},  // each '*' takes an int
                          {"100%% of %d, %%", {1}, "100%% of %d, %%"},
                          // Without arguments for them the conversions stay as they were.
                          {"%d, %ld and %I64u", {1}, "%d, %ld and %I64u"},
                          {"%d", {1, 2}, "%d"},
                          // An unknown conversion, and one that the format ends in, leave nothing behind,
                          // so that no text after them can become part of a conversion.
                          {"%y and %d", {1, 2}, " and %d"},
                          {"end %", {1}, "end "},
                          {"end %-0", {1}, "end "},
                      });
}

TEST_F(Converters, WindowsFormatsAndTraceSpecifiersBecomePlainOnes) {
    expectConversions(
        auf::createWinFormatStringConverterFilter,
        {
            {"%d|%ld|%I64u|%Iu|%I32d|%hd", {kBig, 1, 2U, 3ULL, 4, 5}, "%I64d|%d|%u|%I64u|%d|%hd"},
            {"%S|%S|%hs|%ws|%s", {"a", kWide, "b", kWide, kWide}, "%s|%ls|%s|%ls|%ls"},
            {"%C|%hC|%c|%wc|%lc", {65, 66, 67, 68, 69}, "%lc|%c|%c|%lc|%lc"},
            {"%5.1f %p", {1.0, kAddress}, "%5.1lf %p"},
            {"%u", {1U}, "%u"},  // neither a length written nor one needed: all the pieces between are empty
            {"%!USER! at %!host!", {kWide, "h"}, "\x02USER(%ls)\x03 at \x02host(%s)\x03"},
            {"%!HRESULT! %!WINERROR! %!BOOLEAN! %!MFVideoInterlaceMode!", {1, 2, 3, 4}, "0x%x 0x%x %d %d"},
            {"100%% %!bool!", {1}, "100%% %d"},
            // Trace specifiers are matched exactly; the text of an unknown one stays as text.
            {"%!Hresult! %d", {1, 2}, "Hresult! %d"},
            {"%!USER", {kWide}, "USER"},
            {"end %!", {1}, "end "},
            {"%!USER! then %S", {kWide}, "\x02USER(%ls)\x03 then %S"},
        });
}

TEST_F(Converters, WppIsTheWindowsConverter) {
    expectConversions(auf::createWppFormatStringConverterFilter,
                      {{"%S is %!HRESULT!", {kWide, 1}, "%ls is 0x%x"}});
}

TEST_F(Converters, DarwinFormatsChangeTheirObjectsToStrings) {
    expectConversions(auf::darwin::createOjbcFormatStringConverterFilter,
                      {
                          {"%@", {"object"}, "%s"},
                          {"%-10@ is %05.2lf%%", {"x", 1.0}, "%-10s is %05.2lf%%"},
                          {"%lld %hhx %I64d %zu %Lf %p", {1, 2, 3, 4, 5, 6}, "%lld %hhx %I64d %zu %Lf %p"},
                          {"%{public}s", {"x"}, "public}s"},
                          {"end %", {}, "end "},
                      });
}

TEST_F(Converters, LongFormatsAreCutBetweenConversions) {
    const std::string fits(4090, 'a');
    const std::string fitsFormat = fits + "%d";
    const std::string cutFormat = fits + "a%d";
    const std::string textFormat = std::string(5000, 'b');
    const std::string restFormat = fits + "a%d %S";  // no argument for "%S"
    for (const Creator create :
         {auf::createFormatStringConverterFilter, auf::createWinFormatStringConverterFilter,
          auf::darwin::createOjbcFormatStringConverterFilter}) {
        const bool byType = create != auf::darwin::createOjbcFormatStringConverterFilter;
        expectConversions(create, {
                                      {fitsFormat.c_str(), {kBig}, fits + (byType ? "%I64d" : "%d")},
                                      {cutFormat.c_str(), {kBig}, byType ? fits + "a" : fits + "a%d"},
                                      {textFormat.c_str(), {}, std::string(4095, 'b')},
                                  });
    }
    expectConversions(auf::createWinFormatStringConverterFilter, {{restFormat.c_str(), {1}, fits + "a%d "}});
}

TEST_F(Converters, LinesWithoutAFormatPassUnchanged) {
    const test::RecordedComponent recorded("convert.none", auf::createWinFormatStringConverterFilter());
    auf::internal::LogArgsBuilder::Impl<1> args;
    args.append(1);
    recorded.component()->log(nullptr, auf::LL_Warning, 7, auf::string_literal(nullptr), args.args());
    ASSERT_EQ(recorded.recorder->lines().size(), 1U);
    EXPECT_EQ(recorded.recorder->lines()[0].format, std::nullopt);
    EXPECT_EQ(recorded.recorder->lines()[0].values, "1");
}

TEST_F(Converters, ManyThreadsLogThroughOneFilterAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Formats of different lengths, so that a buffer that two calls shared would show in either.
    static const char* const kFormats[] = {"%@ %d", "thread %@ logs %d", "%d",
                                           "a rather longer format %@ %d"};
    static const char* const kExpected[] = {"%s %d", "thread %s logs %d", "%d",
                                            "a rather longer format %s %d"};
    for (const Creator create :
         {auf::darwin::createOjbcFormatStringConverterFilter, auf::createWinFormatStringConverterFilter}) {
        const bool isDarwin = create == auf::darwin::createOjbcFormatStringConverterFilter;
        const test::RecordedComponent recorded("convert.threads", create());
        auf::LogComponent* const component = recorded.component();
        test::onThreads(kThreads, [&](int thread) {
            for (int i = 0; i < kLines; ++i) {
                const char* const format = isDarwin ? kFormats[thread % 4] : "%S %ld";
                component->log(nullptr, auf::LL_Warning, static_cast<unsigned>(thread),
                               auf::string_literal(format),
                               auf::internal::packLogArgs(std::to_string(thread), i).args());
            }
        });

        const std::vector<test::FormatRecorder::Line> lines = recorded.recorder->lines();
        ASSERT_EQ(lines.size(), std::size_t{kThreads} * kLines);
        std::vector<int> next(kThreads);
        for (const test::FormatRecorder::Line& line : lines) {
            const int thread = static_cast<int>(line.key);
            const char* const expected = isDarwin ? kExpected[thread % 4] : "%s %d";
            ASSERT_EQ(line.format, expected);
            ASSERT_EQ(line.values, std::to_string(thread) + " " + std::to_string(next[thread]++));
        }
    }
}

}  // namespace
