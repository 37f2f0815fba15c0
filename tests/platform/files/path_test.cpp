/*
 * Checks the path type, which holds wide text and hands out UTF-8, along with the functions that
 * find the system's and the library's folders. Paths start from given text, grow and shrink by
 * components, and must stay as they were when a step is refused. The folder tests need the running
 * library and change real folders, access lists and one environment variable, so their steps
 * depend on their order.
 */
#include "qel/path.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qel/file.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using test::RuntimeTest;

// U+00E9, U+4E2D and U+1F600, which takes a surrogate pair.
constexpr char kUnicodeName[] = "caf\xC3\xA9-\xE4\xB8\xAD-\xF0\x9F\x98\x80";
constexpr wchar_t kUnicodeWide[] = L"caf\u00E9-\u4E2D-\U0001F600";

qel::Path pathOf(const wchar_t* text) {
    qel::Path path;
    EXPECT_TRUE(path.initFromPath(text));
    return path;
}

TEST(Path, AppendsComponentsAndReadsThemBack) {
    qel::Path path = pathOf(L"C:\\a");
    // Name and extension are joined by a dot. With an empty extension, as in the next call, no dot
    // is added.
    ASSERT_TRUE(path.appendComp("log", "txt"));
    EXPECT_STREQ(path.stringValue(), "C:\\a\\log.txt");
    EXPECT_STREQ(path.fileName(), "log.txt");
    EXPECT_STREQ(path.fileExt(), "txt");

    ASSERT_TRUE(qel::pathAppendComponent(path, kUnicodeName, ""));
    EXPECT_EQ(std::wstring(path.wideValue()), std::wstring(L"C:\\a\\log.txt\\") + kUnicodeWide);
    EXPECT_STREQ(qel::pathFileName(path), kUnicodeName);
    EXPECT_STREQ(qel::pathFileExt(path), "");

    // Two removals take off the two appended components, the Unicode name and then "log.txt", and
    // lead back to the starting text.
    EXPECT_TRUE(path.deleteLastComp());
    EXPECT_TRUE(qel::pathRemoveLastComponent(path));
    EXPECT_STREQ(path.stringValue(), "C:\\a");
    EXPECT_FALSE(path.deleteLastComp());  // What initFromPath gave stays.
}

TEST(Path, RefusesComponentsThatWouldChangeItsMeaning) {
    qel::Path path = pathOf(L"C:\\a");
    // The last three are not UTF-8: cut short, an overlong "/", and half of a surrogate pair.
    for (const char* name :
         {"a:b", "a/b", "a\\b", "a<b", "a>b", "a\"b", "a|b", "a*b", "", "\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
        SCOPED_TRACE(name);
        // Each text is tried as a name and then as an extension. An empty extension is allowed, so
        // the empty case tries the invalid byte FF there instead.
        EXPECT_FALSE(path.appendComp(name));
        EXPECT_FALSE(path.appendComp("name", name[0] == '\0' ? "\xFF" : name));
        EXPECT_STREQ(path.stringValue(), "C:\\a");
    }
    EXPECT_FALSE(path.appendComp(nullptr));
    // A question mark is let through, unlike the other characters that Windows forbids in names.
    EXPECT_TRUE(path.appendComp("a?b"));
    EXPECT_STREQ(path.stringValue(), "C:\\a\\a?b");

    qel::Path empty;
    // There is nothing to append to, so an empty path refuses the component. Its text, name and
    // extension are null, not empty strings.
    EXPECT_FALSE(empty.appendComp("a"));
    EXPECT_FALSE(empty.initFromPath(L""));
    EXPECT_FALSE(empty.initFromPath(nullptr));
    EXPECT_EQ(empty.stringValue(), nullptr);
    EXPECT_EQ(empty.fileName(), nullptr);
    EXPECT_EQ(empty.fileExt(), nullptr);
}

TEST(Path, GrowsPastItsFirstBuffers) {
    qel::Path path = pathOf(L"C:");
    std::string expected = "C:";
    // The name takes 14 bytes in UTF-8 and 9 units in UTF-16. With separators, 200 of them make
    // 3002 bytes and 2002 units, far beyond MAX_PATH, and the two lengths differ, so neither can
    // stand in for the other.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(path.appendComp(kUnicodeName));
        expected.append("\\").append(kUnicodeName);
    }
    EXPECT_EQ(path.stringValue(), expected);
    EXPECT_EQ(path.fileName(), std::string(kUnicodeName));
}

// The system allows names with half of a surrogate pair, which UTF-8 cannot spell.
TEST(Path, ReadsALoneSurrogateAsAReplacementCharacter) {
    // Puts the given half between two letters, where it has no partner to form a pair with.
    const auto withHalf = [](wchar_t half) {
        return pathOf((L"C:\\a" + std::wstring(1, half) + L"b").c_str());
    };
    const qel::Path path = withHalf(wchar_t{0xD800});
    EXPECT_STREQ(path.stringValue(), "C:\\a\uFFFDb");
    EXPECT_STREQ(path.fileName(), "a\uFFFDb");
    // Equality has to look at the wide text, because in UTF-8 both halves have turned into the
    // same character.
    EXPECT_FALSE(path == withHalf(wchar_t{0xDC00}));  // which reads the same
    EXPECT_TRUE(path == withHalf(wchar_t{0xD800}));
}

TEST(Path, FindsTheExtensionInTheLastComponentOnly) {
    // The dot belongs to the folder and must not count. Of several dots in the last component the
    // last one decides, and a forward slash separates components too.
    EXPECT_STREQ(pathOf(L"C:\\a.b\\c").fileExt(), "");
    EXPECT_STREQ(pathOf(L"C:\\a.b\\c.tar.gz").fileExt(), "gz");
    EXPECT_STREQ(pathOf(L"a/b.c").fileName(), "b.c");
    EXPECT_STREQ(pathOf(L"name").fileName(), "name");
}

TEST(Path, CopiesWithoutTheCache) {
    qel::Path original = pathOf(L"C:\\a");
    ASSERT_TRUE(original.appendComp("b"));
    // Asks for the UTF-8 text before copying, so that there is a cached text which the copy could
    // wrongly share.
    const char* const cached = original.stringValue();

    qel::Path copy(original);
    EXPECT_NE(copy.wideValue(), original.wideValue());
    EXPECT_NE(copy.stringValue(), cached);
    EXPECT_TRUE(copy == original);
    EXPECT_TRUE(copy.deleteLastComp());  // The appended component came along.
    EXPECT_FALSE(copy == original);

    copy = original;
    // Assigning a path to itself must not lose its text, which a copy that freed its own buffer
    // first would do.
    copy = *&copy;
    EXPECT_STREQ(copy.stringValue(), "C:\\a\\b");
    EXPECT_TRUE(qel::pathFromFilename(copy, kUnicodeName));
    EXPECT_STREQ(copy.stringValue(), kUnicodeName);
    // The refused name leaves the earlier text in place.
    EXPECT_FALSE(qel::pathFromFilename(copy, "\xC0\xAF"));  // an overlong "/"
    EXPECT_STREQ(copy.stringValue(), kUnicodeName);
    qel::pathReset(copy);
    EXPECT_FALSE(copy.isGood());
}

TEST(Path, ComparesEmptyPaths) {
    const qel::Path empty;
    const qel::Path another;
    EXPECT_TRUE(qel::pathEquals(empty, another));
    EXPECT_FALSE(qel::pathEquals(empty, pathOf(L"a")));
    EXPECT_FALSE(pathOf(L"a") == empty);
    // Paths that differ in case are unequal, although Windows would usually find the same file.
    EXPECT_FALSE(pathOf(L"a") == pathOf(L"A"));
}

class PathLocation : public RuntimeTest {};

TEST_F(PathLocation, CreatesTheLibrarysFolders) {
    // Removed first, so that finding the folder afterwards shows that the call made it.
    fs::remove_all(test::appDataFolder() / L"Orvane");
    qel::Path path;
    ASSERT_EQ(qel::pathInitFromLocation(path, qel::PL_APP_DATA_DIR), qel::FE_NONE);
    EXPECT_EQ(test::fsPath(path), test::appDataFolder() / L"Orvane");
    EXPECT_TRUE(fs::is_directory(test::fsPath(path)));
    // The folder is the start of the path and not an appended component, so it cannot be taken
    // off.
    EXPECT_FALSE(path.deleteLastComp());

    ASSERT_EQ(qel::pathInitFromLocation(path, qel::PL_TEMP_DIR), qel::FE_NONE);
    EXPECT_EQ(test::fsPath(path), fs::temp_directory_path() / L"Orvane");
    EXPECT_TRUE(fs::is_directory(test::fsPath(path)));

    ASSERT_EQ(qel::pathInitFromLocation(path, qel::PL_CURRENT_DIR), qel::FE_NONE);
    EXPECT_STREQ(path.stringValue(), ".");

    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    ASSERT_EQ(qel::pathInitFromLocation(path, qel::PL_INSTALLATION_DIR), qel::FE_NONE);
    EXPECT_EQ(test::fsPath(path), fs::path(program).parent_path());

    // This location has no folder. The failed calls leave the path as it was, which the last line
    // checks against the installation folder.
    EXPECT_EQ(qel::pathInitFromLocation(path, qel::PL_SECURE_DIR), qel::FE_NOT_FOUND);
    const qel::PathLocation copy = qel::PL_APP_DATA_DIR;  // Only the tags themselves count.
    EXPECT_EQ(qel::pathInitFromLocation(path, copy), qel::FE_NOT_FOUND);
    EXPECT_EQ(test::fsPath(path), fs::path(program).parent_path());
}

TEST_F(PathLocation, ReportsFoldersThatItMayNotUse) {
    const test::LogCapture log("qel");
    qel::Path path;
    ASSERT_EQ(qel::pathInitFromLocation(path, qel::PL_APP_DATA_DIR), qel::FE_NONE);
    // The folder exists but may not be used. For the application data this is logged, and the call
    // still succeeds.
    ASSERT_TRUE(test::denyEveryone(test::fsPath(path)));
    EXPECT_EQ(qel::pathInitFromLocation(path, qel::PL_APP_DATA_DIR), qel::FE_NONE);
    EXPECT_THAT(log.texts(),
                test::hasLineWith("qel::pathInitFromLocation(p, PL_APP_DATA_DIR): No r/w access to"));
    // Removes the locked folder, as the fallback for temporary files is created inside a new one
    // of the same name.
    fs::remove_all(test::fsPath(path));

    // The system's temporary folder is the first of these that is set.
    const fs::path temp = fs::current_path() / L"temp";
    fs::create_directories(temp / L"Orvane");
    ASSERT_TRUE(test::denyEveryone(temp / L"Orvane"));
    // Copied before the variable is changed. An empty string stands for a variable that was not
    // set.
    const std::wstring tmp = _wgetenv(L"TMP") ? _wgetenv(L"TMP") : L"";
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    const qel::FileError error = qel::pathInitFromLocation(path, qel::PL_TEMP_DIR);
    // Restored right after the call and before any check, so a failing expectation cannot leave it
    // changed for later tests. A null value deletes the variable.
    SetEnvironmentVariableW(L"TMP", tmp.empty() ? nullptr : tmp.c_str());
    EXPECT_EQ(error, qel::FE_NONE);
    // With the system's folder closed to it, the library falls back to a "Temp" folder in its own
    // application data and logs a warning.
    EXPECT_EQ(test::fsPath(path), test::appDataFolder() / L"Orvane" / L"Temp");
    EXPECT_TRUE(fs::is_directory(test::fsPath(path)));
    EXPECT_THAT(
        log.texts(),
        test::hasLineWith(
            "WARNING: pathInitFromLocation(PL_TEMP_DIR): No r/w access to system-provided temp path"));
}

}  // namespace
