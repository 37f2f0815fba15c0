#include "qel/time_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The fields that strptime set, then whatever it left unread.
std::string parse(const char* input, const char* format) {
    constexpr int kUnset = -9999;
    std::tm time{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    const char* const rest = qel::strptime(input, format, &time);
    if (!rest) return "no match";

    const std::pair<const char*, int> fields[] = {
        {"year", time.tm_year}, {"mon", time.tm_mon},   {"mday", time.tm_mday}, {"yday", time.tm_yday},
        {"wday", time.tm_wday}, {"hour", time.tm_hour}, {"min", time.tm_min},   {"sec", time.tm_sec},
    };
    std::ostringstream text;
    for (const auto& [name, value] : fields) {
        if (value != kUnset) text << name << '=' << value << ' ';
    }
    text << '|' << rest;
    return text.str();
}

TEST(TimeText, Parses) {
    const struct {
        const char* input;
        const char* format;
        const char* expected;
    } cases[] = {
        {"07/04/99", "%D", "year=99 mon=6 mday=4 |"},
        {"Thu Feb  9 23:59:61 2023 UTC", "%c", "year=123 mon=1 mday=9 wday=4 hour=23 min=59 sec=61 | UTC"},
        {"SATURDAY,sept", "%a , %B", "mon=8 wday=6 |t"},
        {"366 53\t\n0%", "%j%t%U%n%w%%", "yday=365 wday=0 |"},
        {"20240229T0705", "%EY%Om%OdT%H%M", "year=124 mon=1 mday=29 hour=7 min=5 |"},
        {"45", "%e", "mday=4 |5"},
        {"0012", "%M", "min=0 |12"},
        {"12:30 PM", "%I:%M %p", "hour=12 min=30 |"},
        {"12:30 AM", "%R %p", "hour=0 min=30 |"},
        {"1:02:03 pm", "%r", "hour=13 min=2 sec=3 |"},
        {"68", "%y", "year=168 |"},
        {"69", "%y", "year=69 |"},
        {"1/2/05 18", "%x %C", "year=-95 mon=0 mday=2 |"},
        {"05 1999", "%y %Y", "year=99 |"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.input, c.format), c.expected) << c.input << " as " << c.format;
    }
}

TEST(TimeText, RefusesWhatDoesNotMatch) {
    const std::pair<const char*, const char*> cases[] = {
        {"32", "%d"},      {"0", "%m"},  {"24", "%H"},  {"", "%S"},      {" 1", "%d"}, {"13 PM", "%H %p"},
        {"1 XM", "%I %p"}, {"Ma", "%b"}, {"1-2", "%R"}, {"1", "%Ed"},    {"1", "%OY"}, {"1", "%EOy"},
        {"1", "%E"},       {"1", "%"},   {"Z", "%Z"},   {nullptr, "%d"},
    };
    for (const auto& [input, format] : cases) {
        EXPECT_EQ(parse(input, format), "no match") << input << " as " << format;
    }
}

TEST(TimeText, ReadsBackWhatItFormats) {
    const std::tm time{7, 6, 5, 31, 11, 99, 5, 364, 0};
    char text[32];
    EXPECT_EQ(qel::strftime(text, 8, "%a %d %b %Y %H:%M:%S", &time), 0U);
    EXPECT_EQ(qel::strftime(text, sizeof text, "%a %d %b %Y %H:%M:%S", &time), 24U);
    EXPECT_EQ(parse(text, "%a %d %b %Y %T"), "year=99 mon=11 mday=31 wday=5 hour=5 min=6 sec=7 |");
}

}  // namespace
