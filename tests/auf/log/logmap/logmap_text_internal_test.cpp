#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auf/log/logmap/logmap_text.hpp"

namespace {

using auf::LogInfo;
using auf::internal::logmap::appendLine;
using auf::internal::logmap::cppSource;
using auf::internal::logmap::keyOfFormat;
using auf::internal::logmap::parseLine;
using Location = LogInfo::SourceLocation;

static_assert(keyOfFormat("") == 0x992DCD20);
static_assert(keyOfFormat("abc") == 0x8377F286);

TEST(LogmapKey, HashesTheFirst498BytesAsSignedOnes) {
    const std::string long_(498, '\xE9');
    EXPECT_EQ(keyOfFormat(long_ + "tail"), keyOfFormat(long_));
    EXPECT_NE(keyOfFormat(long_.substr(1)), keyOfFormat(long_));
    // A byte above 0x7F counts as negative: one such byte h gives h - 256.
    EXPECT_EQ(keyOfFormat("\xE9"), static_cast<unsigned>(0xE9 - 256) * 0xA4EFB2A9U + 0x992DCD20U);
}

struct Case {
    const char* line;
    const char* failure;  // null when it parses
    unsigned key = 0;
    std::string format = {};
    std::vector<Location> locations = {};
};

TEST(LogmapLine, ParsesWhatIsWrittenAndSaysWhyNot) {
    const Case cases[] = {
        {R"(0000002a:"a\tb\u0001")", nullptr, 42, "a\tb\x01"},
        {R"(ffffffff:"")", nullptr, 0xFFFFFFFF, ""},
        {R"(DEADbeef:"x")", nullptr, 0xDEADBEEF, "x"},
        {R"(2a:"short key")", nullptr, 42, "short key"},
        {R"(00000001:"\"\'\\\0\n\r\q\u00E9\u20ac")", nullptr, 1, std::string("\"'\\\0\n\rq\xE9\xAC", 9)},
        {R"(00000001:"raw é")", nullptr, 1, "raw é"},
        {R"(00000001:"f","a.cpp":12,"b.cpp","c.cpp":0)",
         nullptr,
         1,
         "f",
         {{"a.cpp", 12}, {"b.cpp", 0}, {"c.cpp", 0}}},
        {R"(00000001:"f",":\\x":2147483647)", nullptr, 1, "f", {{":\\x", 2147483647}}},
        {R"(00000001:"f","neg":-3)", nullptr, 1, "f", {{"neg", -3}}},
        {R"(:"no key")", "Expected: hex digit"},
        {R"(g0000001:"not hex")", "Expected: hex digit"},
        {R"(-0000001:"signed")", "Expected: hex digit"},
        {R"(100000000:"nine digits")", "Expected ':'"},
        {R"(00000001 "no colon")", "Expected ':'"},
        {"00000001", "Expected ':'"},
        {"00000001:unquoted", "Expected: '\"'"},
        {R"(00000001:"cut)", "Expected: '\"'"},
        {R"(00000001:"cut in an escape\)", "Expected: '\"'"},
        {R"(00000001:"\u12")", "Expected: hex digit"},
        {R"(00000001:"\u12g4")", "Expected: hex digit"},
        {R"(00000001:"\u)", "Expected: hex digit"},
        {R"(00000001:"f" "a.cpp")", "Expected ','"},
        {R"(00000001:"f","a.cpp":12x)", "Expected ','"},
        {R"(00000001:"f","a.cpp":)", "Expected: decimal digit"},
        {R"(00000001:"f","a.cpp":+1)", "Expected: decimal digit"},
        {R"(00000001:"f","a.cpp":99999999999)", "Expected: decimal digit"},
        {R"(00000001:"f",)", "Expected: '\"'"},
        {R"(00000001:"f",a.cpp)", "Expected: '\"'"},
        {R"(00000001:"f","a.cpp)", "Expected: '\"'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        unsigned key = 0;
        LogInfo info;
        const char* const failure = parseLine(c.line, auf::kLogmapAll, key, info);
        if (c.failure) {
            EXPECT_STREQ(failure, c.failure);
            continue;
        }
        ASSERT_EQ(failure, nullptr) << failure;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.locations, c.locations);
    }
}

TEST(LogmapLine, WithoutLocationFlagsIgnoresWhatFollowsTheFormat) {
    unsigned key = 0;
    LogInfo info("old", Location("old.cpp", 1));
    EXPECT_EQ(parseLine(R"(00000007:"f" anything at all)", auf::kLogmapSkipHidden, key, info), nullptr);
    EXPECT_EQ(info, LogInfo("f"));
    EXPECT_EQ(parseLine(R"(00000007:"f","a.cpp":12)", auf::kLogmapSourceFiles, key, info), nullptr);
    EXPECT_EQ(info, LogInfo("f", Location("a.cpp", 12)));
}

TEST(LogmapLine, WritesEveryByteSoThatItReadsBack) {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    const std::string formats[] = {
        "a\tb\x01", "\"quoted\" 'and' \\back\\", "two\nlines\r\n", "Grüße, 日本", everyByte, ""};
    for (const std::string& format : formats) {
        const LogInfo written(format, Location(format + ".cpp", 7));
        std::string line;
        appendLine(line, 0xC0FFEE, written, auf::kLogmapSourceLines);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        unsigned key = 0;
        LogInfo read;
        ASSERT_EQ(parseLine(line, auf::kLogmapAll, key, read), nullptr) << line;
        EXPECT_EQ(key, 0xC0FFEEU);
        EXPECT_EQ(read, written);
    }
    std::string line;
    appendLine(line, 42, LogInfo("a\tb\x01"), 0);
    EXPECT_EQ(line, R"(0000002a:"a\tb\u0001")");
}

TEST(LogmapLine, WritesLocationsAsItsFlagsSay) {
    LogInfo twoFiles("f");
    twoFiles.locations = {{"a.cpp", 3}, {"b.cpp", 1}, {"a.cpp", 9}};
    const std::pair<unsigned, const char*> expected[] = {
        {0, R"(0000000a:"f")"},
        {auf::kLogmapSourceFiles, R"(0000000a:"f","a.cpp","b.cpp")"},
        {auf::kLogmapSourceLines, R"(0000000a:"f","a.cpp":3,"b.cpp":1,"a.cpp":9)"},
        {auf::kLogmapAll, R"(0000000a:"f","a.cpp":3,"b.cpp":1,"a.cpp":9)"},
    };
    for (const auto& [flags, text] : expected) {
        std::string line;
        appendLine(line, 10, twoFiles, flags);
        EXPECT_EQ(line, text);
    }
}

TEST(LogmapCpp, BuildsEachEntryInKeyOrder) {
    auf::logmap_t logmap;
    logmap.emplace(0x1F, LogInfo("plain"));
    logmap.emplace(0x2, LogInfo("one \"place\"", Location("a.cpp", 5)));
    LogInfo two(
        "two places: \xC3\xA9\x01"
        "9");
    two.locations = {{"b\\c.cpp", 7}, {"d.cpp", 8}};
    logmap.emplace(0xABCDEF01, two);

    EXPECT_EQ(cppSource(logmap, "calls::media::logmap", auf::kLogmapSourceLines),
              "#include \"auf/log/logmap.hpp\"\n\n"
              "namespace calls { namespace media { \n\n"
              "const auf::logmap_t& logmap()\n{\n"
              "    static auf::logmap_t logmap;\n    if (logmap.empty())\n    {\n"
              "    logmap.insert(std::make_pair(0x2, auf::LogInfo(\"one \\\"place\\\"\", "
              "auf::LogInfo::SourceLocation(\"a.cpp\", 5))));\n"
              "    logmap.insert(std::make_pair(0x1f, auf::LogInfo(\"plain\")));\n"
              "    auf::LogInfo info1(\"two places: \\303\\251\\0019\");\n"
              "    info1.locations.push_back(auf::LogInfo::SourceLocation(\"b\\\\c.cpp\", 7));\n"
              "    info1.locations.push_back(auf::LogInfo::SourceLocation(\"d.cpp\", 8));\n"
              "    logmap.insert(std::make_pair(0xabcdef01, info1));\n"
              "    }\n    return logmap;\n}\n"
              "} } \n\n");
    EXPECT_EQ(
        cppSource(logmap, "logmap", 0),
        "#include \"auf/log/logmap.hpp\"\n\n"
        "const auf::logmap_t& logmap()\n{\n"
        "    static auf::logmap_t logmap;\n    if (logmap.empty())\n    {\n"
        "    logmap.insert(std::make_pair(0x2, auf::LogInfo(\"one \\\"place\\\"\")));\n"
        "    logmap.insert(std::make_pair(0x1f, auf::LogInfo(\"plain\")));\n"
        "    logmap.insert(std::make_pair(0xabcdef01, auf::LogInfo(\"two places: \\303\\251\\0019\")));\n"
        "    }\n    return logmap;\n}\n");
}

}  // namespace
