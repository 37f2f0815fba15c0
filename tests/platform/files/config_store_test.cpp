/*
 * Checks a store of key=value lines from the parsing of its file, through typed reads and writes,
 * to the saving of it. The fixture deletes the store's folder and then starts the library, which
 * reads the file at its start and writes it again at its stop. Tests therefore change the file
 * between a stop and a start, or ask for a load themselves. Two identity lines that the library
 * adds are cut out before contents are compared. The last tests run this same program several
 * times at once and read the file while the copies save over it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/config.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The store's lines, less the identities that each start keeps there.
std::string withoutIdentities(std::string saved) {
    // A key counts at the start of a line alone, so a match inside "my_node_id2=" is stepped over
    // by one character. In "a=1\nnode_id2=7\nb=2\n" the match is at 4 and the newline at 14, so 14
    // + 1 - 4 = 11 characters go, the newline with them. The position stays at 4, where the next
    // line now begins.
    for (const std::string_view key : {"node_id2="sv, "node_uuid="sv}) {
        for (std::size_t at = 0; (at = saved.find(key, at)) != std::string::npos;) {
            if (at != 0 && saved[at - 1] != '\n') {
                ++at;
                continue;
            }
            saved.erase(at, saved.find('\n', at) + 1 - at);
        }
    }
    return saved;
}

std::string savedEntries() { return withoutIdentities(test::readFile(test::configFile())); }

// The folder comes first, since writing a file does not create its parent.
void putStore(std::string_view bytes) {
    fs::create_directories(test::configFile().parent_path());
    test::writeFile(test::configFile(), bytes);
}

// Gives "(absent)" for a missing key, which tells it from a key whose value is empty. This works
// because a failed configGetString leaves the text as it was.
std::string value(const std::string& key) {
    std::string text = "(absent)";
    qel::configGetString(key, text);
    return text;
}

// Looks beside the store for what a save may have left there. The folder must exist, because
// directory_iterator throws when it does not.
bool hasTemporaryFiles() {
    for (const auto& entry : fs::directory_iterator(test::configFile().parent_path())) {
        if (entry.path().extension() == ".tmp") return true;
    }
    return false;
}

// Each test starts the library with no store file, and so with no entries.
class ConfigStore : public testing::Test {
protected:
    // The removal has to precede the start, which would otherwise load the entries of an earlier
    // test.
    void SetUp() override {
        fs::remove_all(test::configFile().parent_path());
        ASSERT_TRUE(auf::init());
    }
    void TearDown() override { auf::stop(); }
};

TEST_F(ConfigStore, ReadsWhatTheFileSays) {
    struct Case {
        std::string_view file;
        std::string_view saved;  // the same entries, as a save writes them
    };
    // The first "=" splits a line, so "b==2" gives "b" the value "=2". A line without one is a key
    // with an empty value, and a line with an empty key is dropped. Either "\r" or "\n" ends a
    // line, blanks are kept, the later of two equal keys wins, and a save sorts by key, with "A"
    // before "z". The sv suffix keeps the zero byte inside its literal, which would otherwise end
    // there.
    const Case cases[] = {
        {"a=1\r\nb==2\nc\n=x\n", "a=1\nb==2\nc=\n"}, {"a=1\na=2", "a=2\n"},
        {" k = v \t\"q\"\r", " k = v \t\"q\"\n"},    {"\r\r\n\n=\n==\n", ""},
        {"z=\xFF\0y\nA=\n"sv, "A=\nz=\xFF\0y\n"sv},  {"", ""},
    };
    // Each case starts from no entries, which a stop leaves behind.
    const auto startWith = [](std::string_view file) {
        // The stop goes first because it may save entries, which would overwrite a file put there
        // earlier.
        auf::stop();
        putStore(file);
        ASSERT_TRUE(auf::init());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        startWith(c.file);
        ASSERT_TRUE(qel::configSave());
        EXPECT_EQ(savedEntries(), c.saved);
    }
    startWith("a=1\r\nb==2\nc\n=x\n");
    EXPECT_EQ(value("a"), "1");
    EXPECT_EQ(value("b"), "=2");
    EXPECT_EQ(value("c"), "");
    // The line "=x" left nothing behind, neither under an empty key nor under "x".
    EXPECT_EQ(value(""), "(absent)");
    EXPECT_EQ(value("x"), "(absent)");
}

TEST_F(ConfigStore, SavesItsEntriesInOrderAndBringsThemBackAfterARestart) {
    ASSERT_TRUE(qel::configSave());
    EXPECT_EQ(savedEntries(), "");

    EXPECT_TRUE(qel::configSetString("node", "\xE2\x82\xAC"));
    EXPECT_TRUE(qel::configSetString("b", " spaced = out "));
    qel::configSetInt64("a", -5);
    // One above the smallest value, since -9223372036854775808 cannot be written as a plain
    // literal; the reading of that value itself is tested with the numbers below.
    qel::configSetInt64("id", INT64_MIN + 1);
    EXPECT_TRUE(qel::configSetString("b", "replaced"));
    ASSERT_TRUE(qel::configSave());
    const std::string saved = "a=-5\nb=replaced\nid=-9223372036854775807\nnode=\xE2\x82\xAC\n";
    EXPECT_EQ(savedEntries(), saved);

    // No save follows this entry, so finding it in the file shows that the stop wrote it.
    EXPECT_TRUE(qel::configSetString("late", "1"));
    auf::stop();
    EXPECT_EQ(savedEntries(), "a=-5\nb=replaced\nid=-9223372036854775807\nlate=1\nnode=\xE2\x82\xAC\n");
    ASSERT_TRUE(auf::init());
    std::int64_t id = 0;
    EXPECT_TRUE(qel::configGetInt64("id", id));
    EXPECT_EQ(id, INT64_MIN + 1);
    EXPECT_EQ(value("late"), "1");
    EXPECT_FALSE(hasTemporaryFiles());
}

TEST_F(ConfigStore, RefusesEntriesThatWouldReadBackAsOthers) {
    ASSERT_TRUE(qel::configSetString("key", "old"));
    // Each of these would come back changed. "a=b" with "v" would be saved as "a=b=v" and read as
    // "a" with "b=v"; a line break would end the entry early; an empty key would be dropped.
    const std::pair<std::string, std::string> refused[] = {
        {"", "v"}, {"a=b", "v"}, {"a\nb", "v"}, {"a\rb", "v"}, {"key", "a\nb"}, {"key", "a\r"},
    };
    for (const auto& [key, text] : refused) {
        EXPECT_FALSE(qel::configSetString(key, text))
            << testing::PrintToString(key) << " " << testing::PrintToString(text);
    }
    // The two refused values for "key" must not have touched the one it had.
    EXPECT_EQ(value("key"), "old");
    ASSERT_TRUE(qel::configSave());
    EXPECT_EQ(savedEntries(), "key=old\n");
}

TEST_F(ConfigStore, ReadsNumbersThatFillTheValue) {
    // Each flag says whether that getter accepts the text. Where it is false, the number after it
    // is a filler that is not compared.
    struct Case {
        std::string text;
        bool isUnsigned;
        unsigned number;
        bool isInt64;
        std::int64_t int64;
        bool isBool;
        bool boolean;
    };
    // Blanks and one plus sign may lead, but nothing may follow the digits. 4294967296 is one more
    // than UINT_MAX, so it fits the 64-bit getter alone, and 9223372036854775808 is one more than
    // INT64_MAX and fits neither. A Boolean is a number that equals 0 or 1, so "+1" is true while
    // "12" and the word "true" are refused.
    const Case cases[] = {
        {"12", true, 12, true, 12, false, false},
        {" \t12", true, 12, true, 12, false, false},
        {"0", true, 0, true, 0, true, false},
        {"1", true, 1, true, 1, true, true},
        {"4294967295", true, UINT_MAX, true, 4294967295, false, false},
        {"+12", true, 12, true, 12, false, false},
        {"+1", true, 1, true, 1, true, true},
        {"-5", false, 0, true, -5, false, false},
        {"+-5", false, 0, false, 0, false, false},
        {"++5", false, 0, false, 0, false, false},
        {"+", false, 0, false, 0, false, false},
        {"-9223372036854775808", false, 0, true, INT64_MIN, false, false},
        {"4294967296", false, 0, true, 4294967296, false, false},
        {"9223372036854775808", false, 0, false, 0, false, false},
        {"12 ", false, 0, false, 0, false, false},
        {"x", false, 0, false, 0, false, false},
        {"", false, 0, false, 0, false, false},
        {"  ", false, 0, false, 0, false, false},
        {"true", false, 0, false, 0, false, false},
        {"0x10", false, 0, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ASSERT_TRUE(qel::configSetString("n", c.text));
        // No case holds 77, so finding it afterwards shows that a refused read wrote nothing. The
        // Boolean starts as true, which makes "0" the case that proves a write.
        unsigned number = 77;
        std::int64_t int64 = 77;
        bool boolean = true;
        EXPECT_EQ(qel::configGetUnsigned("n", number), c.isUnsigned);
        EXPECT_EQ(number, c.isUnsigned ? c.number : 77);
        EXPECT_EQ(qel::configGetInt64("n", int64), c.isInt64);
        EXPECT_EQ(int64, c.isInt64 ? c.int64 : 77);
        EXPECT_EQ(qel::configGetBool("n", boolean), c.isBool);
        EXPECT_EQ(boolean, c.isBool ? c.boolean : true);
    }
    unsigned number = 77;
    EXPECT_FALSE(qel::configGetUnsigned("absent", number));
    EXPECT_EQ(number, 77U);
}

TEST_F(ConfigStore, KeepsItsEntriesWhenTheFileCannotBeRead) {
    ASSERT_TRUE(qel::configSetString("kept", "1"));
    fs::remove(test::configFile());  // which the start wrote its identities to
    EXPECT_FALSE(qel::configLoad());
    EXPECT_EQ(value("kept"), "1");

    // With a folder of that name the path exists but cannot be opened as a file, and a save cannot
    // put a file in its place either.
    fs::create_directories(test::configFile());  // a folder where the file belongs
    EXPECT_FALSE(qel::configLoad());
    EXPECT_EQ(value("kept"), "1");
    EXPECT_FALSE(qel::configSave());
    EXPECT_FALSE(hasTemporaryFiles());
    // The empty folder has to go before putStore can write a file under the same name.
    fs::remove(test::configFile());

    // What was cut off or damaged is read as the bytes say. The file's values win, and entries that it
    // lacks stay.
    putStore("a=1\nb=2\nkept=2\nc=th");
    EXPECT_TRUE(qel::configLoad());
    EXPECT_EQ(value("kept"), "2");
    EXPECT_EQ(value("c"), "th");
    // This file lacks "a", so the value loaded before must survive. Its first key is the two bytes
    // 00 FF with the value 01, and its second line is a lone C3 without "=", hence a key with an
    // empty value.
    putStore("\0\xFF=\x01\n\xC3"sv);
    EXPECT_TRUE(qel::configLoad());
    EXPECT_EQ(value("a"), "1");
    // The length is given because the key begins with a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(value(std::string("\0\xFF", 2)), "\x01");
    EXPECT_EQ(value("\xC3"), "");
}

TEST_F(ConfigStore, KeepsTheOldFileWhenASaveFails) {
    ASSERT_TRUE(qel::configSetString("a", "1"));
    ASSERT_TRUE(qel::configSave());

    // The store's folder is a file.
    fs::remove_all(test::configFile().parent_path());
    // The temporary stream is closed at the end of this statement, so no open handle stands in the
    // way of the removal below.
    std::ofstream(test::configFile().parent_path()) << "in the way";
    ASSERT_TRUE(qel::configSetString("a", "2"));
    EXPECT_FALSE(qel::configSave());
    fs::remove(test::configFile().parent_path());

    putStore("a=1\n");
    {
        // Nobody else may touch the file now, so it cannot be replaced.
        const HANDLE locked =
            CreateFileW(test::configFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(qel::configSave());
        // Closed before the file is read below, since a share mode of 0 shuts out readers as well.
        CloseHandle(locked);
    }
    EXPECT_EQ(savedEntries(), "a=1\n");
    EXPECT_FALSE(hasTemporaryFiles());
    // The failed saves cost nothing in memory: the newer value is still there to be saved later.
    EXPECT_EQ(value("a"), "2");
}

// Started by the test below, several at a time, each in a process of its own.
constexpr char kWriterFilter[] = "--gtest_filter=ConfigStoreWriter.DISABLED_SavesOverAndOver";
constexpr int kWriters = 4;
constexpr int kSavesEach = 20;

// Gives 2^18 = 262144 copies of the owner's last character and then the owner. For "1234" that is
// 262144 times "4" and then "1234", so a cut end shows, and so does a mix of two writers whose ids
// end alike. The owner must not be empty.
std::string payloadOf(const std::string& owner) { return std::string(1 << 18, owner.back()) + owner; }

// A whole file, as one writer saved it.
bool isWhole(const std::string& saved) {
    // Takes the owner from the first line, builds the file that this owner would have saved and
    // compares the two in full. In "owner=1234\n" the newline is at 10 and the prefix takes 6, so
    // the owner is the 4 characters between.
    const std::string file = withoutIdentities(saved);
    if (file.empty()) return true;  // saved by a writer's start, before its first entry
    const std::size_t ownerEnd = file.find('\n');
    if (!file.starts_with("owner=") || ownerEnd == std::string::npos) return false;
    const std::string owner = file.substr(6, ownerEnd - 6);
    return file == "owner=" + owner + "\npayload=" + payloadOf(owner) + "\n";
}

// The prefix in its name keeps this out of a normal run; the parent process asks for it by filter
// and by the flag for disabled tests.
TEST(ConfigStoreWriter, DISABLED_SavesOverAndOver) {
    ASSERT_TRUE(auf::init());
    const std::string owner = std::to_string(GetCurrentProcessId());
    int saved = 0;
    for (int i = 0; i < kSavesEach; ++i) {
        // Owner and payload are both set before each save, so a file that pairs one writer's owner
        // with another's payload can only be torn.
        ASSERT_TRUE(qel::configSetString("owner", owner));
        ASSERT_TRUE(qel::configSetString("payload", payloadOf(owner)));
        // A save may fail while another process holds the file, so successes are counted and one
        // is enough.
        saved += qel::configSave();
    }
    auf::stop();
    EXPECT_GT(saved, 0);
}

// Shares reading, writing and deletion, so that this handle does not itself stop a writer from
// replacing the file. A file that cannot be opened reads as empty, which the polling loop takes as
// a reason to try again.
std::string readShared(const fs::path& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read != 0) bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

TEST(ConfigStoreProcesses, NeverLeaveATornFile) {
    fs::remove_all(test::configFile().parent_path());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The quotes keep a program path with spaces in one piece. The string is not const, because
    // CreateProcessW may write to the command line it is given.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --gtest_also_run_disabled_tests " +
                               fs::path(kWriterFilter).wstring();
    // The writers' closing lines must not stand in for ours.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    // A child gets this handle only if the handle is marked inheritable, as here, and
    // CreateProcessW is told to pass such handles on, by its TRUE below.
    const HANDLE nowhere =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nowhere, INVALID_HANDLE_VALUE);
    std::vector<HANDLE> writers;
    for (int i = 0; i < kWriters; ++i) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &process));
        // The process handle alone is kept, for the waiting and the exit code.
        CloseHandle(process.hThread);
        writers.push_back(process.hProcess);
    }
    // The children hold inherited copies of their own, so the parent can let go of this one.
    CloseHandle(nowhere);

    // Waits for all handles together with a timeout of 0, so it only asks and returns at once. A
    // failed wait ends the loop too, and then the single waits below report it. One such call
    // takes at most 64 handles.
    const auto allDone = [&] {
        return WaitForMultipleObjects(static_cast<DWORD>(writers.size()), writers.data(), TRUE, 0) !=
               WAIT_TIMEOUT;
    };
    while (!allDone()) {
        const std::string file = readShared(test::configFile());
        // Empty stands for a file that is not there yet or could not be opened at this moment,
        // which says nothing about tearing.
        if (file.empty()) continue;
        ASSERT_TRUE(isWhole(file)) << file.size() << " bytes: " << file.substr(0, 40);
    }
    for (HANDLE writer : writers) {
        // Starts as a failure, so that a code which could not be fetched does not pass for
        // success.
        DWORD code = 1;
        // The wait is bounded and takes milliseconds, hence the division.
        EXPECT_EQ(WaitForSingleObject(writer, test::kPatienceUs / 1000), WAIT_OBJECT_0);
        GetExitCodeProcess(writer, &code);
        EXPECT_EQ(code, 0U);
        CloseHandle(writer);
    }
    EXPECT_TRUE(isWhole(test::readFile(test::configFile())));
    EXPECT_FALSE(hasTemporaryFiles());
}

}  // namespace
