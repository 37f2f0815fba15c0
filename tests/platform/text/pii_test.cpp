/*
 * Covers the ways of keeping personal data out of logs: cutting a text to its first character,
 * replacing an identity with a numbered pseudonym, and substituting fixed values. One switch
 * governs them, and with it off the originals come through. The pseudonyms last from qel::init()
 * to qel::stop().
 */
#include "qel/pii.hpp"

#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

// The result is copied into a string before the local buffer goes.
std::string pseudonymOf(const char* identity) {
    char buffer[16];
    return qel_pii_UserIdS(buffer, sizeof buffer, identity);
}

std::wstring pseudonymOf(const wchar_t* identity) {
    wchar_t buffer[16];
    return qel_pii_UserIdW(buffer, std::size(buffer), identity);
}

TEST(Pii, KeepsOnlyTheFirstCharacter) {
    // Size 5 is the first to hold "a..." with its terminator. Smaller buffers lose dots first and
    // then the letter, and larger ones gain nothing.
    const std::pair<std::size_t, const char*> cases[] = {{1, ""},    {2, "a"},    {3, "a."},
                                                         {4, "a.."}, {5, "a..."}, {8, "a..."}};
    for (const auto& [size, expected] : cases) {
        test::GuardedBuffer<char> buffer(size);
        EXPECT_STREQ(qel_pii_OmitS(buffer.data(), size, "alice"), expected);
    }
    test::GuardedBuffer<char> none(0);
    EXPECT_EQ(qel_pii_OmitS(none.data(), 0, "alice"), none.data());
    EXPECT_STREQ(qel::PiiOmittedString("").c_str(), "");
    EXPECT_STREQ(qel::PiiOmittedString(L"Ödön").c_str(), L"Ö...");
    EXPECT_EQ(qel::PiiOmittedString<char>(nullptr).c_str(), nullptr);
}

TEST(Pii, EachIdentityKeepsItsOwnPseudonymUntilTheStop) {
    qel::init();
    // Byte F6 is ö in Latin-1, so the narrow and the wide spelling are one identity and share a
    // number.
    EXPECT_EQ(pseudonymOf("J\xF6rg"), "u1");
    EXPECT_EQ(pseudonymOf(L"Jörg"), L"u1");
    EXPECT_EQ(pseudonymOf(L"太郎"), L"u2");
    EXPECT_EQ(pseudonymOf(L"花子"), L"u3");
    // Uses up numbers 4 to 11. The digits are written in reverse, so number 12 gives "u21" and
    // number 10 gives "u01".
    for (int i = 4; i < 12; ++i) pseudonymOf(std::to_string(i).c_str());
    EXPECT_EQ(pseudonymOf("twelfth"), "u21");
    EXPECT_EQ(pseudonymOf("10"), "u01");
    test::GuardedBuffer<char> small(3);
    // Three bytes cut "u21" to "u2", which is also the pseudonym of the second identity.
    EXPECT_STREQ(qel_pii_UserIdS(small.data(), 3, "twelfth"), "u2");
    qel::stop();
    EXPECT_EQ(pseudonymOf("twelfth"), "u1");
}

TEST(Pii, HidesValuesOnlyWhileItIsOn) {
    const char* const text = "alice";
    EXPECT_EQ(qel_pii_OmitI64(-1), 19229);
    EXPECT_EQ(qel_pii_OmitF(0.5), 19229.0);
    EXPECT_EQ(qel::anonymizeU(7), 0U);
    EXPECT_STREQ(qel::anonymizeS(text), "<censored>");
    EXPECT_STREQ(qel::anonymizeS(nullptr), "<censored>");

    const test::Override off(qel::g_anonymizationEnabled, 0);
    EXPECT_EQ(qel_pii_OmitI64(-1), -1);
    EXPECT_EQ(qel::anonymizeU(7), 7U);
    EXPECT_EQ(qel::anonymizeS(text), text);
    EXPECT_EQ(qel::anonymizeS(nullptr), nullptr);
    // Compares pointers: with the switch off the caller's own text is handed on, not a copy.
    EXPECT_EQ(qel::PiiOmittedString(text).c_str(), text);
    EXPECT_EQ(pseudonymOf(text), text);
}

}  // namespace
