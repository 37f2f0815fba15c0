/*
 * Formats lines with the standard formatter and compares the exact text. The fixture holds one
 * line with a fixed thread, time, component and object, which tests change before they call
 * format(), and Context answers the formatter's questions about places and names. The last test
 * instead starts and stops the runtime itself and reads what reached the standard output.
 */
#include <cstdio>

#include "tests/support/runtime.hpp"

namespace {

using auf::internal::packLogArgs;
using testing::HasSubstr;

// Knows the place of key 1 and the name of one object.
class Context final : public auf::ILogContext {
public:
    // Serves only as a key and is never dereferenced. It appears in the expected text as eight
    // digits, 0012ff40.
    static inline const void* const kNamed = reinterpret_cast<void*>(0x12FF40);

    const void* lookup(const void* key) const override { return key == kNamed ? "mixer" : nullptr; }
    const std::vector<auf::LogInfo::SourceLocation>& sourceLocations(unsigned key) const override {
        // The comparison is the index: key 1 picks the entry with two places, every other key the
        // empty one.
        return locations_[key == 1];
    }
    AufLogLineMetadata* legacyMetadata(const auf::LogLineMetaData&) const override { return nullptr; }
    const auf::IntrusivePtr<auf::LogInstanceName>& objectName(const void*) const override { return none_; }

private:
    const std::vector<auf::LogInfo::SourceLocation> locations_[2] = {{}, {{"a.cpp", 7}, {"b.cpp", 8}}};
    // objectName() returns a reference, so the empty pointer has to live as long as the context.
    const auf::IntrusivePtr<auf::LogInstanceName> none_;
};

class Formatter : public test::RuntimeTest {
protected:
    Formatter() {
        line_.threadId = 4242;
        // A thousand million seconds and 89 milliseconds. The seconds leave 40 after whole
        // minutes, which is why the expected time ends in 40.089.
        line_.timestamp = qel::localTimeFromUs(1'000'000'000'089'000);
    }

    std::string format(unsigned flags, const char* message = "Lost %d\n", unsigned key = 0xBEEF) {
        // A new formatter for each call keeps earlier lines from having an influence. It outlives
        // the copy of its text into the returned string.
        const auto formatter = auf::createStandardLogFormatter(flags);
        const char* const text =
            formatter->format(line_, key, message, packLogArgs(3, "more").args(), Context());
        return text ? text : "(nothing)";
    }

    auf::LogLineMetaData line_{auf::createLogComponent("phone", ""), Context::kNamed, auf::LL_Warning, 0, 0};
};

TEST_F(Formatter, WritesTheFieldsThatItsFlagsAskFor) {
    std::tm local;
    qel::localTime(line_.timestamp, &local);
    char date[32];
    char time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d ", &local);
    std::strftime(time, sizeof time, "%H:%M:40.089 ", &local);

    EXPECT_EQ(format(auf::kLogFormatDefault, "Lost %d", 1),
              std::string(date) + time + "[#00000001-u] T#4242 [WARN] [phone] mixer@0012ff40: Lost 3\n");
    EXPECT_EQ(format(auf::kLogFormatTime), std::string(time) + "Lost 3\n");
    // Even without flags the place is written, and only the first of the two known for key 1. The
    // default flags above leave it out.
    EXPECT_EQ(format(0, "Lost %d", 1), "(a.cpp:7) Lost 3\n");

    line_.component = auf::createLogComponent("", "", true);
    // The context knows no name for this address, so the object is shown by its address alone.
    line_.object = reinterpret_cast<void*>(1);
    line_.flags = auf::LogLineMetaData::kLinesWereLost;
    EXPECT_EQ(format(auf::kLogFormatKey | auf::kLogFormatComponent | auf::kLogFormatObject),
              "[#0000beef-S] @00000001: Lost 3 (*)\n");
}

// One formatter, so that lines follow each other: within a second, into the next one and the next day, back
// again, and to a time that the system cannot convert.
TEST_F(Formatter, GivesEachLineItsOwnTime) {
    constexpr std::uint64_t kSecond = 10'000'000;
    const std::uint64_t t0 = qel::localTimeFromUs(1'000'000'000'089'000).value;
    const auto formatter =
        auf::createStandardLogFormatter(auf::kLogFormatDateAndTime | auf::kLogFormatNoSourceLocation);
    // The start lies 89 milliseconds into a second, so nine tenths more gives .989, still within
    // it. The next two values are one second and one day later, and the last is a millisecond
    // after the one before.
    for (const std::uint64_t value : {t0, t0 + kSecond * 9 / 10, t0 + kSecond, t0 + kSecond * 86'400, t0,
                                      std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 10'000}) {
        line_.timestamp = {value};
        std::tm local;
        const int ms = qel::localTime(line_.timestamp, &local);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%03d -\n",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, ms);
        EXPECT_STREQ(formatter->format(line_, 0xBEEF, "-", packLogArgs().args(), Context()), expected)
            << value;
    }
}

TEST_F(Formatter, NamesTheStrandOrElseThePool) {
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kHigh);
    const auto tagOn = [&](auto& transport) {
        // The line is built anew on the transport's thread, because that is where it picks up its
        // strand and pool. The thread id is then set to 1 to make the text predictable.
        test::runOn(transport, [&] { line_ = {line_.component, nullptr, 0, 0, 0}; });
        line_.threadId = 1;
        return format(auf::kLogFormatThread, "-");
    };
    EXPECT_EQ(tagOn(strand), "T#1 S." + std::to_string(strand->strandId()) + " -\n");
    EXPECT_EQ(tagOn(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kHigh)), "T#1 P.H -\n");
    // A pool that is not one of the known ones is shown as a question mark.
    line_.threadPoolId = 0x12345678;
    EXPECT_EQ(format(auf::kLogFormatThread, "-"), "T#1 P.? -\n");
}

TEST_F(Formatter, MakesTheBestOfEveryFormat) {
    // Without a message the key stands in for it, followed by all the arguments.
    EXPECT_EQ(format(0, nullptr), "0000beef: 3 more\n");
    EXPECT_EQ(format(0, "ignored", auf::kArgumentsOnlyLogKey), "3 more\n");
    EXPECT_EQ(format(auf::kLogFormatLevel, ""), "(nothing)");
    // The first argument is the number 3, which does not fit %s, so a warning replaces the whole
    // text.
    EXPECT_EQ(format(auf::kLogFormatLevel, "a %s"),
              "[WARN] AUF: WARNING! This log line contained format spec errors and couldn't be rendered.\n");
}

TEST_F(Formatter, GrowsForALineOfAnyLength) {
    line_.flags = auf::LogLineMetaData::kLinesWereLost;
    for (const std::size_t length : {1015U, 1016U, 1017U, 1023U, 1024U, 2040U, 2041U, 50'000U}) {
        const std::string message(length, 'x');
        // The mark and newline add five characters, so 1023 becomes 1028. Comparing inside
        // EXPECT_TRUE keeps a failure from printing 50'000 characters.
        EXPECT_TRUE(format(0, message.c_str()) == message + " (*)\n") << length;
    }
}

TEST(Console, TheStartCanInstallAnAppenderThatUsesTheGlobalFormatter) {
    // Both this setting and the global formatter must be in place before init(), which installs
    // the appender.
    const test::Override preinstalled(auf::g_configLogHookStdoutPreinstalled, 1);
    auf::LogFactory::instance().setGlobalLogFormatter(auf::createStandardLogFormatter(auf::kLogFormatLevel));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(auf::init());
    qel::trace(false, "hello");
    // Stopping comes before the captured output is read, because the farewell line is expected in
    // it.
    auf::stop();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::AllOf(HasSubstr("[DEBUG4] hello"), HasSubstr("Goodbye, and have a nice day.")));

    auf::LogFactory::instance().setGlobalLogFormatter(nullptr);
    // Setting null does not leave the factory without a formatter.
    EXPECT_NE(auf::LogFactory::instance().globalLogFormatter(), nullptr);
    EXPECT_EQ(auf::createStdoutLogAppender(nullptr), nullptr);
}

}  // namespace
