/*
 * Checks how the source text of a mapping is turned into a provider and its flags. unquoteWppText
 * strips the literal syntax and turns the escape \0 into '|', parseGuid turns the GUID's text into
 * its bytes in memory, and readWppMapping gives the GUID together with one component for each
 * flag. The tests call these functions directly and share only the constant kGuid, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auf/log/etw/wpp_mapping.hpp"

namespace {

using auf::win::internal::GuidBytes;
using auf::win::internal::kMaxWppFlags;
using auf::win::internal::parseGuid;
using auf::win::internal::readWppMapping;
using auf::win::internal::unquoteWppText;
using auf::win::internal::WppMapping;

// 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 in memory.
constexpr GuidBytes kGuid = {0x3c, 0x2d, 0x1e, 0x0f, 0x5a, 0x4b, 0x78, 0x69,
                             0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

TEST(WppText, IsUnquotedByItsQuotesAndEscapes) {
    // Outside quotes, spaces and the letter L vanish, as in aLb c; inside they stay. A backslash
    // at the very end is dropped, and a missing end quote is tolerated.
    const std::pair<const char*, const char*> cases[] = {
        {R"(L"a b" L "c")", "a bc"},
        {"aLb c", "abc"},
        {R"("L L")", "L L"},
        {R"(L"\0" \"x\")", "|\"x\""},
        {R"("a\\b\"c")", R"(a\b"c)"},
        {R"("cut\)", "cut"},
        {R"("unterminated)", "unterminated"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(unquoteWppText(text), expected) << text;
}

TEST(WppText, GuidsAreReadInTheirTextFormOnly) {
    EXPECT_EQ(parseGuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), kGuid);
    EXPECT_EQ(parseGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), kGuid);
    // Among these are texts of the right length, 36, that must fail for other reasons: a misplaced
    // dash, a digit g, and braces.
    for (const char* bad : {"", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",
                            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00", "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-",
                            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", "{f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f}"}) {
        EXPECT_EQ(parseGuid(bad), std::nullopt) << bad;
    }
}

TEST(WppText, GivesTheProviderAndTheComponentOfEachFlag) {
    struct Case {
        const char* text;
        std::vector<std::string> components;
    };
    // A flag is cut at its first '|' only, so a|b|c names b|c. An empty flag stays in the list,
    // since a component's index is its flag's bit. The comma after the GUID may be missing.
    const Case cases[] = {
        // The library's own form: one flag for every component without a flag of its own.
        {R"(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" L"" L"AUF_LOG" L"\0" L"")", {""}},
        {R"(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", L"A" L"\0" L"net.tcp", L"B" L"\0" L"\"Log\"")",
         {"net.tcp", "Log"}},
        // A flag without '|' names a component by its whole text.
        {R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" "media", "", "a|b|c")", {"media", "", "b|c"}},
        {R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")", {}},
    };
    for (const auto& [text, components] : cases) {
        EXPECT_EQ(readWppMapping(text), (WppMapping{kGuid, components})) << text;
    }
}

TEST(WppText, WithoutAGuidIsNoMapping) {
    for (const char* text : {"", R"(L"0f1e2d3c-4b5a-6978)", R"(L"AUF_LOG" L"\0" L"")",
                             R"(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fx", L"A")"}) {
        EXPECT_EQ(readWppMapping(text), std::nullopt) << text;
    }
}

TEST(WppText, KeepsOnlyTheFlagsThatHaveABit) {
    std::string text = R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")";
    // The names count from 0, so the 32 flags that fit end with c31, and c32 to c39 are left out.
    for (int i = 0; i < 40; ++i) text += ",F|c" + std::to_string(i);
    const std::vector<std::string> components = readWppMapping(text).value_or(WppMapping{}).components;
    ASSERT_EQ(components.size(), kMaxWppFlags);
    EXPECT_EQ(components.back(), "c31");
    EXPECT_EQ(readWppMapping(R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",a,,b)"),
              (WppMapping{kGuid, {"a", "", "b"}}));
}

}  // namespace
