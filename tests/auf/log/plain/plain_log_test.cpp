/*
 * Exercises the plain C functions for logging through a descriptor that starts with a null
 * component and has it filled in by its first use. The calls for every level are made by
 * askEveryEnabledTest and logThroughEveryFunction, and a recording component or appender shows
 * what they passed on. The tests follow levels, keys, objects and argument types to the recorded
 * lines, and check how many arguments are packed.
 */
#include <algorithm>
#include <string>

#include "auf/log/plain.h"
#include "tests/auf/log/convert/format_recorder.hpp"
#include "tests/auf/log/plain/from_c.h"

namespace {

using PlainLog = test::RuntimeTest;

// Sizes the arrays that askEveryEnabledTest fills, so it must match the count which that function
// returns.
constexpr int kLevelCount = 11;

TEST_F(PlainLog, AFirstCallOfEitherKindMakesTheComponentAndWithoutAppendersNothingIsEnabled) {
    static const char kDescription[] = "Plain functions";
    // The last member decides what isSafe() reports for the component: 1 here gives true, and 0 in
    // the next descriptor gives false.
    AufLogComponentDescriptor asked = {nullptr, "plain.first", kDescription, 1};
    AufLogComponentDescriptor logged = {nullptr, "plain.first.logged", kDescription, 0};

    int levels[kLevelCount];
    int answers[kLevelCount];
    ASSERT_EQ(askEveryEnabledTest(&asked, levels, answers), kLevelCount);
    EXPECT_THAT(answers, testing::Each(0));
    EXPECT_EQ(auf_logcomponent_isenabled_atlvl(&asked, auf::LL_MetaData), 0);
    // Logging alone must fill in the descriptor too, even though no appender takes the line.
    auf_internal_log_LL_Error(&logged, 1, "%d", 1);

    auf::LogComponent* const component = auf::LogFactory::instance().component("plain.first");
    ASSERT_EQ(asked.component, component);
    EXPECT_EQ(component->description(), kDescription);
    EXPECT_TRUE(component->isSafe());
    ASSERT_EQ(logged.component, auf::LogFactory::instance().component("plain.first.logged"));
    EXPECT_FALSE(logged.component->isSafe());
}

TEST_F(PlainLog, EnabledTestsFollowTheAppendersAndTheSharedComponentsLevel) {
    const test::LogCapture capture(
        "plain.enabled", auf::makeIntrusive<test::RecordingAppender>(auf::LL_Debug4, auf::kLogNeverForce));
    AufLogComponentDescriptor first = {nullptr, "plain.enabled", "", 0};
    // Two descriptors with one name lead to the same component, so a level set through the first
    // also governs the second.
    AufLogComponentDescriptor second = {nullptr, "plain.enabled", "", 0};
    EXPECT_EQ(auf_logcomponent_isenabled_LL_Debug4(&first), 1);
    EXPECT_EQ(auf_logcomponent_isenabled_LL_Debug5(&first), 0);

    for (const auf::LogLevel level : {auf::LL_Debug3, auf::LL_Trace, auf::LL_Error}) {
        first.component->setLevel(level);
        int levels[kLevelCount];
        int answers[kLevelCount];
        ASSERT_EQ(askEveryEnabledTest(&second, levels, answers), kLevelCount);
        EXPECT_EQ(second.component, first.component);
        for (int i = 0; i < kLevelCount; ++i) {
            // A line has to reach both the component's level and the appender's Debug4, so the
            // higher of the two is the threshold.
            const int expected = levels[i] >= std::max(level, auf::LL_Debug4) ? 1 : 0;
            EXPECT_EQ(answers[i], expected) << "at " << levels[i] << " with the level at " << level;
            EXPECT_EQ(auf_logcomponent_isenabled_atlvl(&first, levels[i]), expected);
        }
        // The level can also be given as a number, which is held against the same threshold.
        EXPECT_EQ(auf_logcomponent_isenabled_atlvl(&first, 25),
                  25 >= std::max(level, auf::LL_Debug4) ? 1 : 0);
    }
}

TEST_F(PlainLog, EachFunctionLogsAtItsLevelWithItsKeyAndObject) {
    const test::RecordedComponent recorded("plain.every");
    recorded.component()->setLevel(auf::LL_Trace);
    AufLogComponentDescriptor descriptor = {nullptr, "plain.every", "", 0};
    const int object = 0;
    logThroughEveryFunction(&descriptor, &object);
    // The key and the level are both 25 here. Dividing the key by 1000 gives family 0, which no
    // other line may have.
    auf_internal_log3_atlvl(&descriptor, 25, &object, 25, "at %s", "%s", "25");

    const std::vector<test::FormatRecorder::Line> lines = recorded.recorder->lines();
    // Thirty lines: 29 from logThroughEveryFunction and the one just above.
    ASSERT_EQ(lines.size(), 9U + 9U + 11U + 1U);
    for (const test::FormatRecorder::Line& line : lines) {
        // Keys are made of the family times 1000 plus the level, so the remainder must equal the
        // level that was recorded.
        const unsigned family = line.key / 1000;
        const int level = line.metadata.level;
        // Joins the format and the values without rendering them: "at %s" and "25" become "at %s
        // 25".
        const std::string text = line.format.value_or("") + " " + line.values;
        if (family == 0) {
            EXPECT_EQ(level, 25);
            EXPECT_EQ(text, "at %s 25");
        } else {
            EXPECT_EQ(static_cast<int>(line.key % 1000), level);
            EXPECT_EQ(text, (family == 1   ? "log %d "
                             : family == 2 ? "log2 %s "
                                           : "log3 %s ") +
                                std::to_string(level));
        }
        // Only the log3 functions take an object; lines from the other two families must have
        // none.
        EXPECT_EQ(line.metadata.object, family == 0 || family == 3 ? &object : nullptr) << line.key;
        EXPECT_EQ(line.metadata.component, recorded.component());
        EXPECT_EQ(line.metadata.flags, auf::LogLineMetaData::kLiteralFormat);
        EXPECT_EQ(line.metadata.line, 0);
    }
}

TEST_F(PlainLog, TheTypeFormatAloneSaysWhatTheArgumentsAre) {
    const test::RecordedComponent recorded("plain.types");
    AufLogComponentDescriptor descriptor = {nullptr, "plain.types", "", 0};
    const long long big = 1LL << 40;
    // The first format is kept as it is, though its conversions fit none of the arguments; the
    // second one gives their types. The character is recorded as the number 99.
    auf_internal_log2_LL_Warning(&descriptor, 5, "%!HRESULT! {0}", "%I64d %ls %c", big, L"wide", 'c');
    // The star takes an argument of its own, so 2 is recorded beside the string, which stays
    // whole.
    auf_internal_log_LL_Warning(&descriptor, 6, "%I64d %ls %.*s", big, L"wide", 2, "abc");

    const std::vector<test::FormatRecorder::Line> lines = recorded.recorder->lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].format, "%!HRESULT! {0}");
    EXPECT_EQ(lines[0].values, "1099511627776 wide 99");
    EXPECT_EQ(lines[1].values, "1099511627776 wide 2 abc");
}

TEST_F(PlainLog, ConversionsBeyondTheSixtyFourthAreNotPacked) {
    const test::RecordedComponent recorded("plain.many");
    AufLogComponentDescriptor descriptor = {nullptr, "plain.many", "", 0};
    // Starts with the first number so that the loop can put a space before each of the others.
    std::string expected = "1";
    for (int i = 2; i <= 64; ++i) expected += " " + std::to_string(i);
// Makes ten arguments that follow n, so 60 gives 61 to 70 and the call passes seventy in all.
#define AUF_TEST_TEN(n) \
    (n) + 1, (n) + 2, (n) + 3, (n) + 4, (n) + 5, (n) + 6, (n) + 7, (n) + 8, (n) + 9, (n) + 10
    static const char* const kSeventy =
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d"
        "%d%d%d%d%d%d%d%d%d%d";
    auf_internal_log_LL_Warning(&descriptor, 1, kSeventy, AUF_TEST_TEN(0), AUF_TEST_TEN(10), AUF_TEST_TEN(20),
                                AUF_TEST_TEN(30), AUF_TEST_TEN(40), AUF_TEST_TEN(50), AUF_TEST_TEN(60));
#undef AUF_TEST_TEN

    const std::vector<test::FormatRecorder::Line> lines = recorded.recorder->lines();
    ASSERT_EQ(lines.size(), 1U);
    // Seventy conversions are given, and the last six are left out with their arguments; the first
    // 64 keep their values.
    EXPECT_EQ(lines[0].count, 64U);
    EXPECT_EQ(lines[0].values, expected);
}

}  // namespace
