/*
 * Checks the functions that cut an address text down to its network part before it is shown, in a
 * narrow and a wide form that must agree. Both write into the caller's buffer and return it, or
 * null when they refuse. While the global switch is on, the text is parsed and printed anew; while
 * it is off, it is copied as it stands. The two modes treat a buffer that is too small
 * differently, so each has its own test of the limits.
 */
#include <string>

#include "qel/pii.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/pii.hpp"

namespace {

// Printing an address goes through Winsock, which the runtime starts.
using Anonymisation = test::RuntimeTest;

// A null result becomes a visible marker, since a std::string cannot be made from null and an
// empty text is a valid result of its own.
std::string narrow(const char* text) {
    char buffer[48];
    const char* result = vtnet_pii_IPvXS(buffer, sizeof buffer, text);
    return result ? result : "<null>";
}

// The size is counted in characters, not bytes, so `sizeof` would be wrong for this form.
std::wstring wide(const wchar_t* text) {
    wchar_t buffer[48];
    const wchar_t* result = vtnet_pii_IPvXW(buffer, std::size(buffer), text);
    return result ? result : L"<null>";
}

TEST_F(Anonymisation, KeepsOnlyTheNetworkPart) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.77", "192.168.1.0"},
        {"192.168.1.77:5060", "192.168.1.0"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
        {"[2001:db8:1:2:3:4:5:6]:443", "2001:db8:1:2::"},
        {"fe80::1234:5678%11", "fe80::"},
        // An IPv4 peer of a dual-stack socket keeps its network part, and its form.
        {"::ffff:10.1.2.3", "::ffff:10.1.2.0"},
        {"[::ffff:10.1.2.3]:5060", "::ffff:10.1.2.0"},
        {"::10.1.2.3", "::"},
        {"example.com", "0.0.0.0"},
        {"1", "0.0.0.0"},
        {"", "0.0.0.0"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(narrow(text), expected) << text;
        // Widening character by character is enough because the cases are plain ASCII.
        const std::wstring wideText(text, text + std::char_traits<char>::length(text));
        const std::wstring wideExpected(expected, expected + std::char_traits<char>::length(expected));
        EXPECT_EQ(wide(wideText.c_str()), wideExpected) << text;
    }
    EXPECT_EQ(narrow(nullptr), "<null>");
    EXPECT_EQ(wide(nullptr), L"<null>");
}

// Source and destination may be the same buffer, so the text must be read completely before the
// first character of the result is written.
TEST_F(Anonymisation, WritesOverItsOwnText) {
    char text[48] = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    EXPECT_EQ(vtnet_pii_IPvXS(text, sizeof text, text), text);
    EXPECT_STREQ(text, "2001:db8:aaaa:bbbb::");
    wchar_t wideText[48] = L"192.168.1.77";
    EXPECT_EQ(vtnet_pii_IPvXW(wideText, std::size(wideText), wideText), wideText);
    EXPECT_STREQ(wideText, L"192.168.1.0");

    // Left in place, not emptied as an overlapping copy would be.
    const test::Override off(qel::g_anonymizationEnabled, 0);
    EXPECT_EQ(vtnet_pii_IPvXS(text, sizeof text, text), text);
    EXPECT_STREQ(text, "2001:db8:aaaa:bbbb::");
    EXPECT_EQ(vtnet_pii_IPvXW(wideText, std::size(wideText), wideText), wideText);
    EXPECT_STREQ(wideText, L"192.168.1.0");
    // The text has 20 characters. Being in place already does not excuse it from the size check,
    // so a size of 5 gives null.
    EXPECT_EQ(vtnet_pii_IPvXS(text, 5, text), nullptr);
}

// Nothing is written beyond the buffer, and what is written is terminated.
TEST_F(Anonymisation, StaysInsideASmallBuffer) {
    test::GuardedBuffer<char> narrowBuffer(8);
    EXPECT_EQ(vtnet_pii_IPvXS(narrowBuffer.data(), 8, "192.168.100.100"), narrowBuffer.data());
    EXPECT_STREQ(narrowBuffer.data(), "");
    test::GuardedBuffer<wchar_t> wideBuffer(8);
    EXPECT_EQ(vtnet_pii_IPvXW(wideBuffer.data(), 8, L"192.168.100.100"), wideBuffer.data());
    EXPECT_STREQ(wideBuffer.data(), L"");
    // With a size of 0 or less there is no room even for a terminator, so the answer is null
    // instead of an empty text.
    EXPECT_EQ(vtnet_pii_IPvXS(narrowBuffer.data(), 0, "10.0.0.1"), nullptr);
    EXPECT_EQ(vtnet_pii_IPvXW(wideBuffer.data(), -1, L"10.0.0.1"), nullptr);

    // Longer than any address, and than the work buffer of the wide form.
    const std::wstring longText(300, L'1');
    EXPECT_EQ(wide(longText.c_str()), L"0.0.0.0");
}

TEST_F(Anonymisation, CopiesTheTextWhileItIsOff) {
    const test::Override off(qel::g_anonymizationEnabled, 0);
    EXPECT_EQ(narrow("192.168.1.77"), "192.168.1.77");
    EXPECT_EQ(narrow("example.com"), "example.com");
    EXPECT_EQ(wide(L"fe80::1%11"), L"fe80::1%11");
    EXPECT_EQ(narrow(nullptr), "<null>");
    EXPECT_EQ(wide(nullptr), L"<null>");

    test::GuardedBuffer<char> exact(10);
    EXPECT_EQ(vtnet_pii_IPvXS(exact.data(), 10, "10.0.0.1"), exact.data());
    EXPECT_STREQ(exact.data(), "10.0.0.1");
    EXPECT_EQ(vtnet_pii_IPvXS(exact.data(), 10, "10.100.0.1"), nullptr);
    test::GuardedBuffer<wchar_t> exactWide(10);
    EXPECT_EQ(vtnet_pii_IPvXW(exactWide.data(), 10, L"10.0.0.1"), exactWide.data());
    EXPECT_STREQ(exactWide.data(), L"10.0.0.1");
    EXPECT_EQ(vtnet_pii_IPvXW(exactWide.data(), 10, L"10.100.0.1"), nullptr);
}

}  // namespace
