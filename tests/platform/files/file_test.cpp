/*
 * Runs the file and folder functions on real files, in a folder that the fixture makes for each
 * test. Most opens go through one helper, which compares the error with the expected one and
 * checks that the returned handle agrees with it. What was written is then read back through the
 * standard library, so a mistake that the library makes both ways would still show. Tests build on
 * their own earlier steps: a file left by one step is the starting point of the next.
 */
#include "qel/file.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/platform/files/folders.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using test::qelPath;

constexpr char kUnicodeName[] = "\xD0\xB6\xC3\xBC\xF0\x9F\x8E\xB5.txt";  // U+0436 U+00FC U+1F3B5
// The same name in UTF-16, with which the tests reach the file without the library's own
// conversion from UTF-8.
constexpr wchar_t kUnicodeWide[] = L"\u0436\u00FC\U0001F3B5.txt";
constexpr std::string_view kZoneIdentifier = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Each test in a folder of its own, inside the program's.
class File : public testing::Test {
protected:
    // An existing folder is accepted as it is, yet several tests create files that must be new, so
    // the folder should not hold anything from an earlier run.
    void SetUp() override {
        const testing::TestInfo& info = *testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::current_path() / info.name();
        fs::create_directory(folder_);
        base_ = qelPath(folder_);
    }

    // Appends to a copy, so base_ keeps naming the test's folder.
    qel::Path path(const char* name) const {
        qel::Path result = base_;
        EXPECT_TRUE(result.appendComp(name));
        return result;
    }

    // Checks that the handle is kInvalidFile exactly when an error is expected. The error starts
    // as FE_OTHER, so a successful open that forgot to set it would be noticed. The caller closes
    // what it gets; fileClose takes the invalid handle too, so the result can be passed on
    // unchecked.
    void* open(const qel::Path& file, qel::FileSemantics semantics, int foa, qel::FileError expected) {
        qel::FileError error = qel::FE_OTHER;
        void* const handle = qel::fileOpen(file, semantics, foa, error);
        EXPECT_EQ(error, expected) << "foa " << foa << " semantics " << semantics;
        EXPECT_EQ(handle == qel::kInvalidFile, expected != qel::FE_NONE);
        return handle;
    }

    fs::path folder_;
    qel::Path base_;
};

TEST_F(File, WritesReadsAndSeeksUnderAnyName) {
    const qel::Path name = path(kUnicodeName);
    void* const file = open(name, qel::FS_SHARED_FILE,
                            qel::FOM_CREATE_NEW | qel::FOA_READONLY | qel::FOA_WRITEONLY, qel::FE_NONE);
    EXPECT_EQ(qel::fileWrite(file, "hello, world", 12), 12);
    EXPECT_EQ(qel::fileTell(file), 12);
    EXPECT_EQ(qel::fileSize(file), 12);
    // Five back from the end of 12 bytes is 7, where "world" begins.
    EXPECT_EQ(qel::fileSeekNewReturned(file, -5, qel::ST_END), 7);
    char buffer[16] = {};
    // Asks for 16 bytes with 5 left and gets those 5. The next read, at the end of the file, gives
    // 0 and not an error.
    EXPECT_EQ(qel::fileRead(file, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(qel::fileRead(file, buffer, sizeof buffer), 0);
    // The truncation cuts at the current position, so this seek decides what remains: 5 bytes,
    // "hello".
    EXPECT_EQ(qel::fileSeek(file, 5, qel::ST_BEGIN), qel::FE_NONE);
    EXPECT_TRUE(qel::fileTruncate(file));
    EXPECT_TRUE(qel::fileFlush(file));
    // Neither field can rightly be -1, so both must have been filled in.
    qel::Stat stat = {-1, -1};
    EXPECT_EQ(qel::fileStat(file, stat), qel::FE_NONE);
    EXPECT_EQ(stat.kind, qel::kStatFile);
    EXPECT_EQ(stat.size, 5);
    EXPECT_GT(qel::fileModificationTime(file), 1'700'000'000);
    // A value outside the named seek types, which has to be refused and not taken for one of them.
    EXPECT_EQ(qel::fileSeek(file, 0, static_cast<qel::SeekType>(3)), qel::FE_INVALID_ARGUMENT);
    qel::fileClose(file);

    EXPECT_EQ(test::readFile(folder_ / kUnicodeWide), "hello");
    EXPECT_TRUE(qel::pathExists(name));
    EXPECT_EQ(qel::pathFileSize(name), 5);
    // Allows a minute between the write and this comparison.
    EXPECT_NEAR(qel::pathModificationTime(name), static_cast<double>(std::time(nullptr)), 60);
    // The same stat is used again on purpose: its size is still the 5 from the file, which shows
    // that a folder changes the kind alone.
    EXPECT_EQ(qel::pathStat(base_, stat), qel::FE_NONE);
    EXPECT_EQ(stat.kind, qel::kStatDirectory);
    EXPECT_EQ(stat.size, 5);  // untouched for a folder

    const qel::Path renamed = path("renamed");
    EXPECT_EQ(qel::pathRename(name, renamed), qel::FE_NONE);
    // Puts a second file under the old name. The rename must refuse to overwrite it, while the
    // replacement does overwrite it, and "hello" takes the place of "new".
    test::writeFile(folder_ / kUnicodeWide, "new");
    EXPECT_EQ(qel::pathRename(renamed, name), qel::FE_ALREADY_EXISTS);
    EXPECT_EQ(qel::pathReplace(renamed, name), qel::FE_NONE);
    // Replacing a file by itself has to succeed and leave the contents alone, as the next read
    // shows.
    EXPECT_EQ(qel::pathReplace(name, name), qel::FE_NONE);
    EXPECT_EQ(test::readFile(folder_ / kUnicodeWide), "hello");
    EXPECT_EQ(qel::fileDelete(name), qel::FE_NONE);
    EXPECT_FALSE(qel::pathExists(name));
    EXPECT_EQ(qel::fileDelete(name), qel::FE_NOT_FOUND);
    // Size and error share one return value, with errors negated. The modification time has no
    // such form and gives 0.
    EXPECT_EQ(qel::pathFileSize(name), -qel::FE_NOT_FOUND);
    EXPECT_EQ(qel::pathModificationTime(name), 0);
}

TEST_F(File, OpensAsItsFlagsSay) {
    const qel::Path name = path("file");
    test::writeFile(folder_ / "file", "old");
    struct Case {
        qel::FileSemantics semantics;
        int foa;
        qel::FileError error;
        std::string_view after;  // of writing "x"
    };
    // The order matters, as each case starts from the file that the one before it left: "old"
    // stays after a read-only open, then becomes "xld", "x" and, by appending, "xx", and is cut
    // and rewritten to "x". The refused cases after that must leave "x" alone. They cover a name
    // that is taken, access that contradicts the semantics, an extra flag bit and an open mode of
    // 5.
    const Case cases[] = {
        {qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, qel::FE_NONE, "old"},
        {qel::FS_EXCL_FILE, qel::FOM_OPEN_EXISTING, qel::FE_NONE, "xld"},  // read and write, unshared
        {qel::FS_SHARED_FILE, qel::FOM_CREATE_ALWAYS | qel::FOA_READONLY | qel::FOA_WRITEONLY, qel::FE_NONE,
         "x"},
        {qel::FS_APPEND_FILE, qel::FOM_OPEN_ALWAYS | qel::FOA_WRITEONLY, qel::FE_NONE, "xx"},
        {qel::FS_SHARED_FILE, qel::FOM_TRUNCATE_EXISTING | qel::FOA_WRITEONLY, qel::FE_NONE, "x"},
        {qel::FS_SHARED_FILE, qel::FOM_CREATE_NEW | qel::FOA_WRITEONLY, qel::FE_ALREADY_EXISTS, "x"},
        {qel::FS_EXCL_READABLE_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_WRITEONLY, qel::FE_INVALID_ARGUMENT,
         "x"},
        {qel::FS_EXCL_WRITABLE_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, qel::FE_INVALID_ARGUMENT,
         "x"},
        {qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY | 0x400, qel::FE_INVALID_ARGUMENT,
         "x"},
        {qel::FS_SHARED_FILE, 5 | qel::FOA_READONLY, qel::FE_INVALID_ARGUMENT, "x"},
    };
    for (const Case& c : cases) {
        void* const file = open(name, c.semantics, c.foa, c.error);
        // The result is ignored, since the write has to fail on a read-only or invalid handle.
        // What the file holds afterwards is the test.
        qel::fileWrite(file, "x", 1);
        qel::fileClose(file);
        EXPECT_EQ(test::readFile(folder_ / "file"), c.after) << "foa " << c.foa;
    }
    // These opens are expected to fail, so there is no handle to close.
    open(path("missing"), qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, qel::FE_NOT_FOUND);
    open(qel::Path(), qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY,
         qel::FE_INVALID_ARGUMENT);
    open(base_, qel::FS_SHARED_FILE, qel::FOM_CREATE_ALWAYS | qel::FOA_WRITEONLY, qel::FE_ACCESS_DENIED);
}

TEST_F(File, ReportsSharingViolationsAsAsked) {
    const qel::Path name = path("file");
    void* const exclusive = open(name, qel::FS_EXCL_FILE, qel::FOM_CREATE_NEW, qel::FE_NONE);
    // The same conflict is reported twice: as denied access by default, and as a sharing violation
    // when the flag asks for it.
    open(name, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, qel::FE_ACCESS_DENIED);
    open(name, qel::FS_SHARED_FILE,
         qel::FOM_OPEN_EXISTING | qel::FOA_READONLY | qel::FOA_REPORT_SHARING_VIOLATION,
         qel::FE_SHARING_VIOLATION);
    // Has to be closed before the next part, whose opens would otherwise fail against it.
    qel::fileClose(exclusive);

    // Despite its name this handle is the writer. While it is open others may read the file but
    // not open it for writing.
    void* const readOnly =
        open(name, qel::FS_EXCL_WRITABLE_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_WRITEONLY, qel::FE_NONE);
    qel::fileClose(open(name, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, qel::FE_NONE));
    open(name, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_WRITEONLY, qel::FE_ACCESS_DENIED);
    qel::fileClose(readOnly);
}

TEST_F(File, RefusesTheInvalidHandle) {
    char byte = 0;
    qel::Stat stat = {};
    // Null is refused just as kInvalidFile is. Calls that return a count or a position give the
    // negated error, the time is 0, the yes-or-no calls give false, and closing does nothing that
    // the test could notice.
    for (void* const file : {qel::kInvalidFile, static_cast<void*>(nullptr)}) {
        EXPECT_EQ(qel::fileRead(file, &byte, 1), -qel::FE_INVALID_ARGUMENT);
        EXPECT_EQ(qel::fileWrite(file, &byte, 1), -qel::FE_INVALID_ARGUMENT);
        EXPECT_EQ(qel::fileSeekNewReturned(file, 0, qel::ST_BEGIN), -qel::FE_INVALID_ARGUMENT);
        EXPECT_EQ(qel::fileSize(file), -qel::FE_INVALID_ARGUMENT);
        EXPECT_EQ(qel::fileStat(file, stat), qel::FE_INVALID_ARGUMENT);
        EXPECT_EQ(qel::fileModificationTime(file), 0);
        EXPECT_FALSE(qel::fileSync(file));
        EXPECT_FALSE(qel::fileTruncate(file));
        qel::fileClose(file);
    }
}

// The system keeps the stream beside the file's data; here it may be a file of its own.
TEST_F(File, TagsDownloadsOnlyWhenItOpened) {
    const qel::Path name = path(kUnicodeName);
    // The colon names a stream of the file, and the wide name reaches it without the library.
    const fs::path stream = folder_ / (std::wstring(kUnicodeWide) + L":Zone.Identifier");
    EXPECT_EQ(qel::priv::checkFileTaggedAsDownloaded(name), 0);

    qel::fileClose(open(name, qel::FS_SHARED_FILE,
                        qel::FOM_CREATE_ALWAYS | qel::FOA_WRITEONLY | qel::FOA_TAG_DOWNLOADED, qel::FE_NONE));
    EXPECT_EQ(test::readFile(stream), kZoneIdentifier);
    EXPECT_EQ(qel::priv::checkFileTaggedAsDownloaded(name), 1);
    // A truncating open erases no tag that it writes itself.
    qel::fileClose(open(name, qel::FS_SHARED_FILE,
                        qel::FOM_TRUNCATE_EXISTING | qel::FOA_WRITEONLY | qel::FOA_TAG_DOWNLOADED,
                        qel::FE_NONE));
    EXPECT_EQ(test::readFile(stream), kZoneIdentifier);

    // A failed open leaves no stream behind.
    const qel::Path missing = path("missing");
    open(missing, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY | qel::FOA_TAG_DOWNLOADED,
         qel::FE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(folder_ / "missing:Zone.Identifier"));
    EXPECT_EQ(qel::priv::checkFileTaggedAsDownloaded(missing), -1);

    // A name too long for the stream still opens.
    qel::Path longName = base_;
    // The separator and the name bring the path to 260 - 8 + 1 = 253 characters, whatever the
    // length of the folder, so it still fits into MAX_PATH. With the 16 characters of
    // ":Zone.Identifier" it would be 269, which does not fit. The open must succeed all the same
    // and leave the file without a tag.
    ASSERT_TRUE(longName.appendComp(std::string(MAX_PATH - std::wcslen(base_.wideValue()) - 8, 'n').c_str()));
    qel::fileClose(open(longName, qel::FS_SHARED_FILE,
                        qel::FOM_CREATE_NEW | qel::FOA_WRITEONLY | qel::FOA_TAG_DOWNLOADED, qel::FE_NONE));
    EXPECT_EQ(qel::priv::checkFileTaggedAsDownloaded(longName), 0);
}

TEST_F(File, CreatesAndWalksFolders) {
    qel::Path deep = path("a");
    ASSERT_TRUE(deep.appendComp(kUnicodeName));
    // The plain call makes one level and fails because "a" is missing; the recursive one makes
    // both. Once the folder exists, both say so instead of reporting success.
    EXPECT_EQ(qel::directoryCreate(deep, 0), qel::FE_NOT_FOUND);
    EXPECT_EQ(qel::directoryCreateRecursive(deep, 0), qel::FE_NONE);
    EXPECT_EQ(qel::directoryCreateRecursive(deep, 0), qel::FE_ALREADY_EXISTS);
    EXPECT_EQ(qel::directoryCreate(deep, 0), qel::FE_ALREADY_EXISTS);
    // Parents that appendComp did not add.
    const qel::Path fromText = qelPath(folder_ / L"b" / L"c" / kUnicodeWide);
    EXPECT_EQ(qel::directoryCreateRecursive(fromText, 0), qel::FE_NONE);
    EXPECT_TRUE(fs::is_directory(folder_ / L"b" / L"c" / kUnicodeWide));
    test::writeFile(folder_ / "file", "12345");
    test::writeFile(folder_ / kUnicodeWide, "");

    qel::FileError error = qel::FE_OTHER;
    qel::OpaqueOpenDir* const dir = qel::directoryOpen(base_, error);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(error, qel::FE_NONE);
    // A set, because the order in which a folder lists its entries is not relied on. A folder is
    // noted as "a/" and a file with its size, as "file:5".
    std::set<std::string> entries;
    const char* entry = nullptr;
    qel::Stat stat = {};
    while (qel::directoryRead(dir, error, &entry, &stat)) {
        entries.insert(entry +
                       std::string(stat.kind == qel::kStatDirectory ? "/" : ":" + std::to_string(stat.size)));
    }
    // A false return means the end as well as a failure, and the error tells them apart.
    EXPECT_EQ(error, qel::FE_NONE);
    // Just the direct children: neither what lies below "a" and "b" nor "." and ".." may appear.
    EXPECT_EQ(entries, (std::set<std::string>{"a/", "b/", "file:5", kUnicodeName + std::string(":0")}));
    // Reading on after the end stays false, and the two output pointers may be null.
    EXPECT_FALSE(qel::directoryRead(dir, error, nullptr, nullptr));
    EXPECT_TRUE(qel::directoryFlush(dir));
    qel::directoryClose(dir);

    qel::OpaqueOpenDir* const empty = qel::directoryOpen(deep, error);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(qel::directoryRead(empty, error, &entry, nullptr));
    EXPECT_EQ(error, qel::FE_NONE);
    // Closed before the folder is deleted below, since an open handle would keep it from
    // disappearing.
    qel::directoryClose(empty);

    error = qel::FE_OTHER;
    // The error is FE_OTHER after a missing folder, unlike the FE_NOT_FOUND that directoryCreate
    // gave for a missing parent.
    EXPECT_EQ(qel::directoryOpen(path("missing"), error), nullptr);
    EXPECT_EQ(error, qel::FE_OTHER);
    EXPECT_EQ(qel::directoryOpen(qel::Path(), error), nullptr);
    EXPECT_EQ(error, qel::FE_INVALID_ARGUMENT);
    EXPECT_FALSE(qel::directoryRead(nullptr, error, &entry, nullptr));
    qel::directoryClose(nullptr);

    EXPECT_EQ(qel::directoryDelete(deep), qel::FE_NONE);
    EXPECT_FALSE(fs::exists(test::fsPath(deep)));
    EXPECT_NE(qel::directoryDelete(base_), qel::FE_NONE);  // not empty
}

TEST_F(File, TellsWhetherThePathIsReadWritable) {
    test::writeFile(folder_ / "file", "");
    EXPECT_EQ(qel::pathIsReadWritable(path("file")), qel::FE_NONE);
    EXPECT_EQ(qel::pathIsReadWritable(base_), qel::FE_NONE);
    // A missing file is FE_OTHER here as well, so FE_ACCESS_DENIED is left for paths that exist
    // but may not be used.
    EXPECT_EQ(qel::pathIsReadWritable(path("missing")), qel::FE_OTHER);

    // An empty access list grants nothing, which is not the same as having no list, where
    // everybody would be let in.
    ASSERT_TRUE(test::denyEveryone(folder_ / "file"));
    EXPECT_EQ(qel::pathIsReadWritable(path("file")), qel::FE_ACCESS_DENIED);
}

}  // namespace
