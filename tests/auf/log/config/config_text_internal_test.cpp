#include <string>
#include <vector>

#include "auf/log/config/config_text.hpp"
#include "auf/log/config/dump_names.hpp"
#include "auf/log/config/matching.hpp"
#include "auf/log/factory.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::LogFactory;
using auf::log_config::Condition;
using auf::log_config::TriggerConfig;
using namespace auf::log_config::internal;
using testing::ElementsAre;

auf::LogComponent* root() { return LogFactory::instance().rootComponent(); }
auf::LogComponent* named(const char* name) { return LogFactory::instance().component(name); }

bool parse(const std::string& text, ConfigValues& values, ParseFailure& failure) {
    values = ConfigValues();
    return parseConfig(text, values, failure);
}

// A file that sets every key, written in the order that saving uses.
const char* const kEveryKey =
    "ComponentLevels=DEBUG2\n"
    "ComponentLevels=cfgtest.net:WARN\n"
    "Appender.Type=2\n"
    "Appender.Location=C:\\logs\\calls.blog\n"
    "Appender.Encryption=-1\n"
    "Appender.MaxSize=4294967295\n"
    "Appender.MaxRotations=3\n"
    "Appender.Threshold=DEBUG4\n"
    "Appender.ForceThreshold=ERROR\n"
    "Buffer.Buffer=1048576:TRACE\n"
    "Buffer.Buffer=65536:WARN\n"
    "Buffer.StoreUnsafe=1\n"
    "Filter.LogMap.Path=C:\\maps\n"
    "Trigger.Name=call failed\n"
    "Trigger.KivNs=ns\n"
    "Trigger.IncludeUnsafe=1\n"
    "Trigger.ReenableAfterTriggering=0\n"
    "Trigger.Condition.LogId=deadbeef\n"
    "Trigger.Condition.Name=first\n"
    "Trigger.Condition.Matcher=0==42\n"
    "Trigger.Condition.Matcher=-1~err\n"
    "Trigger.Condition.LogId=1\n"
    "Trigger.Condition.Name=\n"
    "Trigger.ResetCondition.LogId=abc\n"
    "Trigger.ResetCondition.Name=reset\n"
    "Trigger.ResetCondition.Matcher=2>=7\n"
    "Trigger.Filter=DEBUG3\n"
    "Trigger.Filter=cfgtest.net:WARN\n"
    "Trigger.Metadata=a:b:c\n"
    "Trigger.Metadata=z:\n"
    "Trigger.File.MaxSize=1000\n"
    "Trigger.File.Encoding=1\n"
    "Trigger.File.Encryption=1\n"
    "LogFile.Path=C:\\temp\\20240102T030405.006_00.blog\n"
    "LogFile.Created=1704164645006000\n"
    "LogFile.Path=C:\\temp\\20240102T030405.006_01.blog\n"
    "LogFile.Created=1704164645006000\n"
    "LogFile.Config.Name=call failed\n"
    "LogFile.Config.KivNs=\n"
    "LogFile.Config.IncludeUnsafe=0\n"
    "LogFile.Config.ReenableAfterTriggering=1\n"
    "LogFile.Config.Condition.LogId=5\n"
    "LogFile.Config.Condition.Name=only\n";

TEST(LogConfigText, ReadsEveryKeyAndWritesItBackInOrder) {
    ConfigValues values;
    ParseFailure failure;
    ASSERT_TRUE(parse(kEveryKey, values, failure)) << failure.line;

    ASSERT_EQ(values.levels.size(), 2u);
    EXPECT_EQ(values.levels[0].component, root());
    EXPECT_EQ(values.levels[0].level, auf::LL_Debug2);
    EXPECT_EQ(values.levels[1].component, named("cfgtest.net"));
    EXPECT_EQ(values.levels[1].level, auf::LL_Warning);
    EXPECT_EQ(values.logFile, (LogFileSettings{2, "C:\\logs\\calls.blog", 0xFFFFFFFF, 3, -1, 20, 70}));
    ASSERT_EQ(values.buffers.size(), 2u);
    EXPECT_EQ(values.buffers[1].size, 65536u);
    EXPECT_EQ(values.buffers[1].level, auf::LL_Warning);
    EXPECT_TRUE(values.storeUnsafe);
    EXPECT_THAT(values.logmapPaths, ElementsAre("C:\\maps"));

    ASSERT_EQ(values.triggers.size(), 1u);
    const TriggerConfig& trigger = *values.triggers[0];
    EXPECT_EQ(trigger.name(), "call failed");
    EXPECT_EQ(trigger.kivNs(), "ns");
    EXPECT_TRUE(trigger.includeUnsafe());
    ASSERT_EQ(trigger.numConditions(), 2u);
    EXPECT_EQ(trigger.condition(0).logId(), 0xDEADBEEFu);
    EXPECT_EQ(trigger.condition(0).name(), "first");
    ASSERT_EQ(trigger.condition(0).numMatchers(), 2u);
    EXPECT_EQ(trigger.condition(0).matcher(1),
              (auf::log_config::ArgMatcher(-1, auf::log_config::kMatchContains, "err")));
    EXPECT_EQ(trigger.resetCondition().logId(), 0xABCu);
    EXPECT_EQ(trigger.resetCondition().matcher(0).op(), auf::log_config::kMatchGreaterOrEqual);
    ASSERT_EQ(trigger.numFilters(), 2u);
    EXPECT_EQ(trigger.filter(0).component, root());
    ASSERT_NE(trigger.metadata("a"), nullptr);
    EXPECT_EQ(*trigger.metadata("a"), "b:c");
    EXPECT_EQ(values.dumpFile.maxSize, 1000u);
    ASSERT_EQ(values.dumps.size(), 2u);
    EXPECT_EQ(values.dumps[0].config, nullptr);
    EXPECT_EQ(values.dumps[1].createdUs, 1704164645006000u);
    ASSERT_NE(values.dumps[1].config, nullptr);
    EXPECT_TRUE(values.dumps[1].config->reenableAfterTriggering());

    // The reset condition's line of an empty name, and the second condition's, come back as they were.
    EXPECT_EQ(writeConfig(values), kEveryKey);
}

TEST(LogConfigText, SavesInTheFixedOrderWithoutWhatWasSkipped) {
    ConfigValues values;
    ParseFailure failure;
    ASSERT_TRUE(
        parse("# comment\r\n"
              "  Trigger.File.Encryption=1  \r\n"
              "\n"
              "Filter.LogMap.Path=maps\n"
              "Appender.Type=1\n"
              "ComponentLevels=cfgtest.net:\n"
              "Trigger.Name=t\n",
              values, failure))
        << failure.line;
    EXPECT_EQ(writeConfig(values),
              "ComponentLevels=0\n"
              "Appender.Type=1\n"
              "Appender.Location=\n"
              "Appender.Encryption=1\n"
              "Appender.MaxSize=0\n"
              "Appender.MaxRotations=0\n"
              "Appender.Threshold=0\n"
              "Appender.ForceThreshold=2147483647\n"
              "Filter.LogMap.Path=maps\n"
              "Trigger.Name=t\n"
              "Trigger.KivNs=\n"
              "Trigger.IncludeUnsafe=0\n"
              "Trigger.ReenableAfterTriggering=0\n"
              "Trigger.File.MaxSize=0\n"
              "Trigger.File.Encoding=0\n"
              "Trigger.File.Encryption=1\n");
}

TEST(LogConfigText, ReadsComponentLevelsAsNameAndLevel) {
    struct Case {
        const char* value;
        auf::LogComponent* component;
        auf::LogLevel level;
    };
    const Case cases[] = {
        {"DEBUG2", root(), 40},
        {"35", root(), 35},
        {"cfgtest.net:WARN", named("cfgtest.net"), 60},
        {"cfgtest.net:", root(), 0},  // the whole value read as a level
        {"cfgtest.a:b:ERROR", named("cfgtest.a:b"), 70},
    };
    for (const Case& c : cases) {
        ConfigValues values;
        ParseFailure failure;
        ASSERT_TRUE(parse(std::string("ComponentLevels=") + c.value, values, failure)) << c.value;
        ASSERT_EQ(values.levels.size(), 1u);
        EXPECT_EQ(values.levels[0].component, c.component) << c.value;
        EXPECT_EQ(values.levels[0].level, c.level) << c.value;
    }
}

TEST(LogConfigText, ReadsMatchersAsPositionOperationAndValue) {
    using enum auf::log_config::MatchingOperation;
    struct Case {
        const char* value;
        int arg;
        auf::log_config::MatchingOperation op;
        const char* text;
    };
    const Case cases[] = {
        {"0==5", 0, kMatchEqual, "5"},    {"1=5", 1, kMatchEqual, "5"},
        {"2!=x", 2, kMatchNotEqual, "x"}, {"3<=-4", 3, kMatchLessOrEqual, "-4"},
        {"3<4", 3, kMatchLess, "4"},      {"4>=1", 4, kMatchGreaterOrEqual, "1"},
        {"4>1", 4, kMatchGreater, "1"},   {"5~a=b", 5, kMatchContains, "a=b"},
        {"7abc", 7, kMatchEqual, "abc"},  {"+2==", 2, kMatchEqual, ""},
    };
    for (const Case& c : cases) {
        ConfigValues values;
        ParseFailure failure;
        ASSERT_TRUE(parse(
            std::string("Trigger.Name=t\nTrigger.Condition.LogId=1\nTrigger.Condition.Matcher=") + c.value,
            values, failure))
            << c.value;
        EXPECT_EQ(values.triggers[0]->condition(0).matcher(0),
                  (auf::log_config::ArgMatcher(c.arg, c.op, c.text)))
            << c.value;
    }
}

TEST(LogConfigText, RefusesABadFileAndSaysWhy) {
    using enum ParseError;
    struct Case {
        const char* text;
        ParseError error;
        const char* line;
    };
    const Case cases[] = {
        {"ComponentLevels=WARN\nAppender.Tipe=1\n", kBadLine, "Appender.Tipe=1"},
        {"Appender.Type = 1\n", kBadLine, "Appender.Type = 1"},
        {"no equals sign\n", kBadLine, "no equals sign"},
        {"Appender.MaxSize=abc\n", kBadLine, "Appender.MaxSize=abc"},
        {"Appender.MaxSize=4294967296\n", kBadLine, "Appender.MaxSize=4294967296"},
        {"Appender.MaxSize=-1\n", kBadLine, "Appender.MaxSize=-1"},
        {"Appender.MaxRotations=2147483648\n", kBadLine, "Appender.MaxRotations=2147483648"},
        {"Appender.Type=x\n", kBadLine, "Appender.Type=x"},
        {"Buffer.Buffer=1024\n", kBadLine, "Buffer.Buffer=1024"},
        {"Buffer.StoreUnsafe=yes\n", kBadLine, "Buffer.StoreUnsafe=yes"},
        {"Trigger.File.MaxSize=5000000000\n", kBadLine, "Trigger.File.MaxSize=5000000000"},
        {"Trigger.KivNs=ns\n", kNoTrigger, "Trigger.KivNs=ns"},
        {"Trigger.Nonsense=1\n", kBadLine, "Trigger.Nonsense=1"},
        {"Trigger.Name=t\nTrigger.Condition.LogId=xyz\n", kBadLine, "Trigger.Condition.LogId=xyz"},
        {"Trigger.Name=t\nTrigger.Condition.Name=c\n", kBadLine, "Trigger.Condition.Name=c"},
        {"Trigger.Name=t\nTrigger.Condition.LogId=1\nTrigger.Condition.Matcher=x==1\n", kBadLine,
         "Trigger.Condition.Matcher=x==1"},
        {"Trigger.Name=t\nTrigger.Metadata=nocolon\n", kBadLine, "Trigger.Metadata=nocolon"},
        {"LogFile.Created=1\n", kNoDump, "LogFile.Created=1"},
        {"LogFile.Config.Name=t\n", kNoDump, "LogFile.Config.Name=t"},
        {"LogFile.Path=p\nLogFile.Config.KivNs=ns\n", kBadLine, "LogFile.Config.KivNs=ns"},
        {"LogFile.Path=p\nLogFile.Config.Name=a\nLogFile.Config.Name=b\n", kDumpHasTrigger,
         "LogFile.Config.Name=b"},
        {"LogFile.Path=p\nLogFile.Created=-5\n", kBadLine, "LogFile.Created=-5"},
    };
    for (const Case& c : cases) {
        ConfigValues values;
        ParseFailure failure;
        EXPECT_FALSE(parse(c.text, values, failure)) << c.text;
        EXPECT_EQ(failure.error, c.error) << c.text;
        EXPECT_EQ(failure.line, c.line) << c.text;
    }
}

TEST(LogConfigText, KnowsWhatTheFileCannotHold) {
    EXPECT_TRUE(isStorableText("C:\\logs\\a b.txt"));
    EXPECT_FALSE(isStorableText("a\nComponentLevels=TRACE"));
    EXPECT_FALSE(isStorableText("a\r"));

    const auto config = TriggerConfig::create();
    config->setName("t");
    config->addMetadata("k", "v");
    EXPECT_TRUE(isStorable(*config));
    config->addCondition(1);
    config->addArgMatcher(0, auf::log_config::kMatchEqual, "x\ny");
    EXPECT_FALSE(isStorable(*config));

    const auto colon = TriggerConfig::create();
    colon->addMetadata("a:b", "c");  // would read back as "a" and "b:c"
    EXPECT_FALSE(isStorable(*colon));
}

// ---- Dump names ----

std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

TEST(LogConfigDumpNames, NamesReadBackAsKeysThatGrowWithTime) {
    const std::tm time = calendar(2024, 1, 2, 3, 4, 5);
    EXPECT_EQ(dumpFileName(time, 6, 7), "20240102T030405.006_07.blog");
    EXPECT_EQ(dumpKey("20240102T030405.006_07.blog"), dumpKey(time, 6, 7));
    EXPECT_EQ(dumpKey("20240102T030405.006.blog"), dumpKey(time, 6, 0));
    EXPECT_LT(dumpKey("20240102T030405.006_99.blog"), dumpKey("20240102T030405.007_00.blog"));
    EXPECT_LT(dumpKey("20231231T235959.999_00.blog"), dumpKey("20240101T000000.000_00.blog"));
    EXPECT_TRUE(dumpKey("20240102T030405.006_99.blog").has_value());
    EXPECT_TRUE(dumpKey("20231231T235959.999_00.blog").has_value());

    // What else is in the folder is not a dump, and is left alone.
    for (const char* name :
         {"notes.txt", "20240102T030405.006_07.txt", "20240102T030405.blog", "x20240102T030405.006.blog",
          "20240102T030405.006_07.blog.bak", "123456789T030405.006.blog", "20240102T030405.006_123.blog"}) {
        EXPECT_FALSE(dumpKey(name).has_value()) << name;
    }
}

TEST(LogConfigDumpNames, NumbersTheDumpsOfOneMillisecond) {
    const std::uint64_t key = dumpKey(calendar(2024, 1, 2, 3, 4, 5), 6, 0);
    EXPECT_EQ(nextDumpSequence(key, {}), 0u);
    const std::vector<std::uint64_t> one{key};
    EXPECT_EQ(nextDumpSequence(key, one), 1u);
    const std::vector<std::uint64_t> some{key - 100, key + 4, key + 1};
    EXPECT_EQ(nextDumpSequence(key, some), 5u);
    const std::vector<std::uint64_t> full{key + kMaxDumpSequence};
    EXPECT_FALSE(nextDumpSequence(key, full).has_value());
    // Dumps from a clock that has since been set back do not hold up the new ones.
    const std::vector<std::uint64_t> future{dumpKey(calendar(2031, 1, 1, 0, 0, 0), 0, 0)};
    EXPECT_EQ(nextDumpSequence(key, future), 0u);
}

TEST(LogConfigDumpNames, CleansDownToTenSparingRecordedDumps) {
    std::vector<DumpFileEntry> dumps;
    for (std::uint64_t key = 1; key <= 10; ++key) dumps.push_back({key * 100, false});
    EXPECT_TRUE(dumpsToDelete(dumps).empty());
    dumps.push_back({1100, false});
    EXPECT_THAT(dumpsToDelete(dumps), ElementsAre(0u));  // the oldest
    dumps[0].recorded = true;
    dumps[1].recorded = true;
    EXPECT_THAT(dumpsToDelete(dumps), ElementsAre(2u));  // eight of the other nine are kept, the newest
    for (DumpFileEntry& dump : dumps) dump.recorded = true;
    EXPECT_TRUE(dumpsToDelete(dumps).empty());
}

// ---- Matching ----

Condition condition(unsigned logId, std::vector<auf::log_config::ArgMatcher> matchers) {
    Condition result(logId);
    for (auto& matcher : matchers) result.addMatcher(std::move(matcher));
    return result;
}

template <typename... Args>
bool matches(const Condition& c, unsigned key, const Args&... args) {
    return conditionMatches(c, key, auf::internal::packLogArgs(args...).args());
}

TEST(LogConfigMatching, ComparesArgumentsByTheirType) {
    using enum auf::log_config::MatchingOperation;
    EXPECT_TRUE(matches(condition(7, {}), 7));
    EXPECT_FALSE(matches(condition(7, {}), 8));
    EXPECT_FALSE(matches(condition(0, {}), 0));  // a key of 0 is never met

    EXPECT_TRUE(matches(condition(7, {{0, kMatchEqual, "-3"}}), 7, -3));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchGreater, "-1"}}), 7, 1u));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchGreater, "4000000000"}}), 7, 4'000'000'001u));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchLess, "0"}}), 7, static_cast<long long>(-1)));
    EXPECT_TRUE(
        matches(condition(7, {{0, kMatchGreater, "0"}}), 7, static_cast<unsigned long long>(1) << 40));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchLessOrEqual, "2.5"}}), 7, 2.5));
    EXPECT_FALSE(matches(condition(7, {{0, kMatchGreaterOrEqual, "2.6"}}), 7, 2.5));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchNotEqual, "abc"}}), 7, "abd"));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchLess, "abd"}}), 7, "abc"));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchContains, "err"}}), 7, "internal error"));
    EXPECT_TRUE(matches(condition(7, {{0, kMatchContains, "\xC3\xA9t\xC3\xA9"}}), 7, L"un \u00E9t\u00E9"));
    EXPECT_FALSE(matches(condition(7, {{0, kMatchContains, "1"}}), 7, 1));  // only strings contain

    const char* const null = nullptr;
    EXPECT_TRUE(matches(condition(7, {{0, kMatchGreater, "zzz"}}), 7, null));
    EXPECT_FALSE(matches(condition(7, {{0, kMatchContains, ""}}), 7, null));
}

TEST(LogConfigMatching, NeedsAnArgumentAtEveryMatchersPosition) {
    using enum auf::log_config::MatchingOperation;
    const Condition both = condition(7, {{0, kMatchEqual, "1"}, {1, kMatchEqual, "x"}});
    EXPECT_TRUE(matches(both, 7, 1, "x"));
    EXPECT_FALSE(matches(both, 7, 1, "y"));
    EXPECT_FALSE(matches(condition(7, {{2, kMatchEqual, "1"}}), 7, 1, 1));
    EXPECT_TRUE(matches(condition(7, {{2, kMatchEqual, "1"}}), 7, 0, 0, 1));
    EXPECT_FALSE(matches(condition(7, {{-1, kMatchEqual, "1"}}), 7, 1));
}

}  // namespace
