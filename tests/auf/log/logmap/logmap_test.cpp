/*
 * Takes logmaps, tables from a message key to its format and source locations, through their whole
 * use: adding and merging entries, parsing lines, writing and reading files and folders,
 * generating C++ source, and filtering log lines. awkwardLogmap supplies entries that are hard to
 * write; the tests read them back or build them into a program and compare. Where adding or
 * reading must fail, the target is checked to be unchanged. The LogmapFilter tests run once for
 * each of two install flags, on a detached log factory of their own.
 */
#include "auf/log/logmap.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/file.hpp"
#include "tests/auf/log/logmap/logmap_dump.hpp"
#include "tests/support/files.hpp"
#include "tests/support/linux_command.hpp"
#include "tests/support/runtime.hpp"

namespace auf {
// For failures, byte for byte.
void PrintTo(const LogInfo& info, std::ostream* out) { *out << test::dumpLogmap({{0, info}}); }
}  // namespace auf

namespace {

using auf::LogInfo;
using auf::logmap_t;
using Location = LogInfo::SourceLocation;
using test::writeFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

qel::Path pathOf(const std::string& utf8) {
    qel::Path path;
    EXPECT_TRUE(qel::pathFromFilename(path, utf8.c_str())) << utf8;
    return path;
}

std::vector<qel::Path> pathsOf(std::initializer_list<std::string> texts) {
    std::vector<qel::Path> paths;
    for (const std::string& text : texts) paths.push_back(pathOf(text));
    return paths;
}

// Sets the locations as given, without the sorting and merging that logLogmapAdd does.
LogInfo infoOf(std::string format, std::vector<Location> locations) {
    LogInfo info(std::move(format));
    info.locations = std::move(locations);
    return info;
}

// What the calls print on the standard output.
template <typename Call>
std::string printedBy(Call call) {
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A logmap with what is hard to write: every kind of byte, several locations, files that repeat.
logmap_t awkwardLogmap() {
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    logmap_t logmap;
    logmap.emplace(0x2A, LogInfo("Lost %u frames", Location(".\\audio\\mixer.cpp", 120)));
    logmap.emplace(0x1, LogInfo("\"quoted\" 'and' \\back\\slashed\\ \n on two lines\r\n"));
    logmap.emplace(0xFFFFFFFF,
                   infoOf("Grüße aus 日本: %s", {{"a.cpp", 3}, {"b \"c\".cpp", 1}, {"a.cpp", 9}}));
    // The keys 0x80000000 and 0xFFFFFFFF have the top bit set and would turn negative if a step
    // treated keys as signed 32-bit numbers.
    logmap.emplace(0x80000000, infoOf(everyByte, {{everyByte, 65535}}));
    return logmap;
}

class Logmap : public test::RuntimeTest {};

TEST_F(Logmap, AddsUnderTheKeyOrTheHashOfTheFormatAndRefusesConflicts) {
    logmap_t logmap;
    // Without a key the format's hash becomes the key; for abc that is 0x8377F286, looked up
    // below.
    EXPECT_TRUE(auf::logLogmapAdd(logmap, LogInfo("abc")));
    EXPECT_TRUE(auf::logLogmapAdd(logmap, 7, LogInfo("seven", Location("b.cpp", 2))));
    // The same key and format merge: b.cpp:2 is known and stays single, and the result is ordered
    // by file and then by line.
    EXPECT_TRUE(auf::logLogmapAdd(logmap, 7, infoOf("seven", {{"a.cpp", 9}, {"b.cpp", 2}, {"a.cpp", 1}})));
    const logmap_t before = logmap;
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(auf::logLogmapAdd(logmap, 7, LogInfo("other"))); }),
              "Format strings are different for same key: 7. 'seven' vs 'other'\n");

    EXPECT_EQ(logmap, before);
    EXPECT_EQ(logmap.at(0x8377F286), LogInfo("abc"));
    EXPECT_EQ(logmap.at(7), infoOf("seven", {{"a.cpp", 1}, {"a.cpp", 9}, {"b.cpp", 2}}));
}

TEST_F(Logmap, MergesAllOrNothing) {
    logmap_t to;
    to.emplace(1, LogInfo("one", Location("a.cpp", 1)));
    logmap_t from;
    from.emplace(1, LogInfo("one", Location("b.cpp", 2)));
    from.emplace(2, LogInfo("two"));
    logmap_t conflicting = from;
    // Key 3 is the conflict and comes last, after 1 and 2, which could be merged. A merge that
    // wrote as it went would already have changed the target when it found the conflict.
    conflicting.emplace(3, LogInfo("three"));
    to.emplace(3, LogInfo("drei"));

    const logmap_t before = to;
    EXPECT_THAT(printedBy([&] { EXPECT_FALSE(auf::logLogmapAdd(to, conflicting)); }),
                HasSubstr("same key: 3. 'drei' vs 'three'"));
    EXPECT_EQ(to, before);
    EXPECT_TRUE(auf::logLogmapAdd(to, from));
    EXPECT_EQ(to.at(1), infoOf("one", {{"a.cpp", 1}, {"b.cpp", 2}}));
    EXPECT_EQ(to.at(2), LogInfo("two"));
}

TEST_F(Logmap, ParsesALineOrPrintsWhyNot) {
    unsigned key = 0;
    LogInfo info;
    EXPECT_TRUE(auf::logParseLogmapLine(key, info, R"(0000002a:"a\tb\u0001","x.cpp":3)"));
    EXPECT_EQ(key, 42U);
    EXPECT_EQ(info, LogInfo("a\tb\x01", Location("x.cpp", 3)));
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(auf::logParseLogmapLine(info, R"(0000002a:"cut)")); }),
              "Expected: '\"'\n");
}

TEST_F(Logmap, WritesAndReadsTheSameLogmapWithEachFlag) {
    const logmap_t written = awkwardLogmap();
    const std::pair<unsigned, std::string> cases[] = {
        {0, "none"}, {auf::kLogmapSourceFiles, "files"}, {auf::kLogmapSourceLines, "lines"}};
    for (const auto& [flags, name] : cases) {
        SCOPED_TRACE(name);
        const qel::Path path = pathOf(name + ".logmap");
        ASSERT_TRUE(auf::logWriteLogmap(written, path, flags));
        logmap_t read;
        // Read with kLogmapAll, so whatever is absent was left out by the writing.
        ASSERT_TRUE(auf::logReadLogmap(read, path, auf::kLogmapAll));

        // In their order, and with kLogmapSourceFiles each file once, where it first came.
        logmap_t expected;
        for (const auto& [key, info] : written) {
            // The inner assignment returns the map's element, so entry refers to it and the
            // locations added below land in expected.
            LogInfo& entry = expected[key] = LogInfo(info.format);
            for (const Location& location : info.locations) {
                // A line of 0 stands for a location without a line. For a.cpp:3, b "c".cpp:1 and
                // a.cpp:9 the files alone are a.cpp and b "c".cpp.
                const Location file(location.file, 0);
                if (flags == auf::kLogmapSourceLines) entry.locations.push_back(location);
                if (flags == auf::kLogmapSourceFiles && std::ranges::count(entry.locations, file) == 0) {
                    entry.locations.push_back(file);
                }
            }
        }
        EXPECT_EQ(read, expected);
    }
    EXPECT_THAT(test::readFile("lines.logmap"),
                HasSubstr("0000002a:\"Lost %u frames\",\".\\\\audio\\\\mixer.cpp\":120\n"));
    EXPECT_THAT(test::readFile("files.logmap"), HasSubstr(R"("a.cpp","b \"c\".cpp")"));
    // Without flags the locations that a file holds are not read.
    logmap_t formatsOnly;
    ASSERT_TRUE(auf::logReadLogmap(formatsOnly, pathOf("lines.logmap"), 0));
    EXPECT_EQ(formatsOnly.at(0x2A), LogInfo("Lost %u frames"));
}

TEST_F(Logmap, ReadsLinesAsTheyComeAndFailsWholeFiles) {
    // Line ends may be CRLF or LF, empty lines are skipped, a carriage return within a text is
    // dropped, and the last line needs no end. The two lines of key 1 merge.
    writeFile("crlf.logmap",
              "\r\n00000001:\"one\",\"a.cpp\":1\r\n\n00000002:\"t\rwo\"\r\n00000001:\"one\",\"b.cpp\":2");
    logmap_t logmap;
    ASSERT_TRUE(auf::logReadLogmap(logmap, pathOf("crlf.logmap"), auf::kLogmapSourceLines));
    EXPECT_EQ(logmap.at(1), infoOf("one", {{"a.cpp", 1}, {"b.cpp", 2}}));
    EXPECT_EQ(logmap.at(2), LogInfo("two"));

    const logmap_t before = logmap;
    // Key 3 is well formed and stands before the cut line; it must not be added either, as the
    // comparison with before shows.
    writeFile("cut.logmap", "00000003:\"three\"\n00000004:\"fo");
    writeFile("twice.logmap", "00000005:\"five\"\n00000005:\"fünf\"\n");
    EXPECT_THAT(printedBy([&] { EXPECT_FALSE(auf::logReadLogmap(logmap, pathOf("cut.logmap"), 0)); }),
                HasSubstr("Expected: '\"'\nCannot parse line 00000004:\"fo\n"));
    EXPECT_THAT(printedBy([&] { EXPECT_FALSE(auf::logReadLogmap(logmap, pathOf("twice.logmap"), 0)); }),
                HasSubstr("same key: 5."));
    const test::LogCapture log("auf");
    EXPECT_FALSE(auf::logReadLogmap(logmap, pathOf("missing.logmap"), 0));
    EXPECT_THAT(log.texts(), test::hasLineWith("Could not open logmap file: "));
    // Its first bytes are not mapped, so reading them fails.
    EXPECT_FALSE(auf::logReadLogmap(logmap, pathOf("Z:\\proc\\self\\mem"), 0));
    EXPECT_THAT(log.texts(), test::hasLineWith("Failed to read logmap file, err: "));
    EXPECT_EQ(logmap, before);
}

TEST_F(Logmap, ReadsFoldersWithTheirLogmapFilesOnly) {
    std::filesystem::create_directories("maps/sub/.hidden");
    writeFile("maps/a.logmap", "00000001:\"a\"\n");
    writeFile("maps/sub/b.logmap", "00000002:\"b\"\n");
    // A leading dot makes a file or folder hidden. This file and the folder .hidden are read
    // without flags and passed over with kLogmapSkipHidden.
    writeFile("maps/sub/.c.logmap", "00000003:\"c\"\n");
    writeFile("maps/sub/.hidden/d.logmap", "00000004:\"d\"\n");
    // The suffix is matched with its case and at the end of the name. The garbage would make the
    // read fail if one of these files were parsed.
    writeFile("maps/ignored.LOGMAP", "garbage\n");
    writeFile("maps/ignored.logmap.txt", "garbage\n");
    writeFile("maps/ignored", "garbage\n");
    // A file that is named directly is read whatever its suffix.
    writeFile("single.map", "00000005:\"e\"\n");
    const auto keysOf = [](const logmap_t& logmap) {
        std::vector<unsigned> keys;
        for (const auto& entry : logmap) keys.push_back(entry.first);
        return keys;
    };

    logmap_t all;
    ASSERT_TRUE(auf::logReadLogmap(all, pathsOf({"maps", "single.map"}), 0));
    EXPECT_THAT(keysOf(all), ElementsAre(1, 2, 3, 4, 5));
    logmap_t visible;
    ASSERT_TRUE(auf::logReadLogmap(visible, pathsOf({"maps"}), auf::kLogmapSkipHidden));
    EXPECT_THAT(keysOf(visible), ElementsAre(1, 2));

    // Linked folders are not walked, since they can lead in circles; a linked file is read.
    ASSERT_TRUE(test::startLinuxCommand("links",
                                        "ln -s .. maps/sub/up && ln -s ../.. maps/sub/.hidden/top && "
                                        "ln -s ../../single.map maps/sub/linked.logmap"));
    ASSERT_EQ(test::awaitLinuxCommand("links"), 0) << test::readFile("links.log");
    logmap_t linked;
    ASSERT_TRUE(auf::logReadLogmap(linked, pathsOf({"maps"}), 0));
    // Only maps is read here, so key 5 can come only through linked.logmap, which points to
    // single.map.
    EXPECT_THAT(keysOf(linked), ElementsAre(1, 2, 3, 4, 5));

    // Any path that fails fails the read, and nothing is added.
    writeFile("maps/sub/bad.logmap", "00000006 \"f\"\n");
    // The good file comes first in both lists, so its key 5 would show up if entries were added
    // before all paths had been read.
    for (const auto& paths : {pathsOf({"single.map", "missing"}), pathsOf({"single.map", "maps"})}) {
        logmap_t none;
        EXPECT_FALSE(auf::logReadLogmap(none, paths, 0));
        EXPECT_THAT(none, IsEmpty());
    }
}

TEST_F(Logmap, WritingFailsWhenTheFileCannotBeMadeOrWritten) {
    const test::LogCapture log("auf");
    const logmap_t logmap = awkwardLogmap();
    // The first path fails when the file is opened, as its folder is missing. /dev/full can be
    // opened but takes no data, so the second failure comes with the writing.
    for (const char* unwritable : {"missing\\folder\\x.logmap", "Z:\\dev\\full"}) {
        SCOPED_TRACE(unwritable);
        EXPECT_FALSE(auf::logWriteLogmap(logmap, pathOf(unwritable)));
        EXPECT_FALSE(auf::logWriteLogmapCpp(logmap, "logmap", pathOf(unwritable)));
    }
    EXPECT_THAT(log.texts(), test::hasLineWith("Could not open logmap file: "));
    EXPECT_THAT(log.texts(), test::hasLineWith("Failed to write logmap file: "));
}

TEST_F(Logmap, TheWrittenCppSourceBuildsTheSameLogmap) {
    const logmap_t logmap = awkwardLogmap();
    // The name must match the function that generated_logmap_main.cpp declares, or the program
    // does not link.
    ASSERT_TRUE(auf::logWriteLogmapCpp(logmap, "calls::media::logmap", pathOf("generated.cpp")));
    // Linked statically, so that generated.exe starts without the compiler's runtime DLLs.
    const std::string command = std::string(VANTREL_TEST_CXX) +
                                " -std=c++20 -static -I" VANTREL_TEST_INCLUDE " -I" VANTREL_TEST_ROOT
                                " generated.cpp " VANTREL_TEST_ROOT
                                "/tests/auf/log/logmap/generated_logmap_main.cpp -o generated.exe";
    ASSERT_TRUE(test::startLinuxCommand("compile", command));
    ASSERT_EQ(test::awaitLinuxCommand("compile"), 0) << test::readFile("compile.log");

    // An array and not a literal, because CreateProcessA takes the command line as a writable
    // buffer.
    char line[] = "generated.exe dump.txt";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(
        CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, test::kPatienceUs / 1000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Another code tells the step that failed: 2 for the arguments, 3 for opening the dump and 4
    // for writing or closing it.
    EXPECT_EQ(code, 0U);
    EXPECT_EQ(test::readFile("dump.txt"), test::dumpLogmap(logmap));
}

// The filter is the same in the lock-free chain and in the log thread's.
class LogmapFilter : public test::RuntimeTest, public testing::WithParamInterface<unsigned> {
protected:
    void TearDown() override {
        auf::LogFactory::destroyDetachedInstance(&factory_);
        RuntimeTest::TearDown();
    }

    // Appender and filter go in with the same flags, so that both are in the chain under test.
    auf::IntrusivePtr<test::RecordingAppender> install(const auf::IntrusivePtr<auf::ILogFilter>& filter) {
        const auto appender = auf::makeIntrusive<test::RecordingAppender>();
        factory_.addAppender(appender, GetParam());
        factory_.addFilter(filter, GetParam());
        return appender;
    }

    // Packs the single argument 5, which fills the %d of the formats. A null format leaves it to
    // the filter to find one by the key, and a sourceLine of 0 means that the line has no number.
    void log(unsigned key, const char* format, int sourceLine) {
        factory_.dispatch({factory_.component("phone"), nullptr, auf::LL_Warning, 0, sourceLine}, key, format,
                          auf::internal::packLogArgs(5).args());
    }

    // The flush waits for lines that the log thread still has to deliver.
    std::vector<std::string> textsOf(const auf::IntrusivePtr<test::RecordingAppender>& appender) {
        factory_.flush();
        return appender->texts();
    }

    auf::LogFactory& factory_ = *auf::LogFactory::createDetachedInstance();
};
INSTANTIATE_TEST_SUITE_P(Both, LogmapFilter, testing::Values(0U, auf::kLogInstallLockFree));

TEST_P(LogmapFilter, GivesLinesWithoutAFormatTheirKeysAndAnswersForLocations) {
    logmap_t logmap;
    logmap.emplace(0xBEEF, infoOf("Lost %d frames", {{"mixer.cpp", 120}, {"other.cpp", 7}}));
    logmap.emplace(0xF00D, LogInfo("Found %d"));
    // A logmap comes from outside: a format that does not fit the arguments is refused, not followed.
    logmap.emplace(0xBAD, LogInfo("%s and %s"));
    const auto appender = install(auf::createLogmapFilter(logmap));
    log(0xBEEF, nullptr, 0);
    log(0xBEEF, nullptr, 33);
    log(0xF00D, "Its own %d", 0);
    log(0xF00D, nullptr, 44);
    log(0xCAFE, nullptr, 55);
    log(0xCAFE, nullptr, 0);
    log(auf::kNoLogKey, nullptr, 0);
    log(0xBAD, nullptr, 0);
    // Without a line number the first location serves whole, mixer.cpp:120; with 33 its file is
    // combined with that number. A format of the line's own wins over the logmap's. An unknown key
    // is printed as eight hexadecimal digits before the argument.
    EXPECT_THAT(textsOf(appender),
                ElementsAre("(mixer.cpp:120) Lost 5 frames", "(mixer.cpp:33) Lost 5 frames", "Its own 5",
                            "Found 5", "(<unknown>:55) 0000cafe: 5", "0000cafe: 5", "00000000: 5",
                            HasSubstr("format spec errors")));
}

TEST_P(LogmapFilter, ReadsItsPathsWithTheirFlags) {
    writeFile("map.logmap", "0000beef:\"Lost %d frames\",\"mixer.cpp\":120\n");
    // One path that cannot be read is enough for no filter at all.
    EXPECT_EQ(auf::createLogmapFilter(pathsOf({"map.logmap", "missing"}), auf::kLogmapAll), nullptr);
    // Without kLogmapSourceLines only the line's own number is known.
    const auto appender = install(auf::createLogmapFilter(pathsOf({"map.logmap"}), auf::kLogmapSkipHidden));
    log(0xBEEF, nullptr, 0);
    log(0xBEEF, nullptr, 33);
    EXPECT_THAT(textsOf(appender), ElementsAre("Lost 5 frames", "(<unknown>:33) Lost 5 frames"));
}

TEST_P(LogmapFilter, AnswersEachLineWithItsOwnNumberWhenThreadsLogAtOnce) {
    logmap_t logmap;
    logmap.emplace(0xBEEF, LogInfo("Line %d", Location("mixer.cpp", 1)));
    const auto appender = install(auf::createLogmapFilter(logmap));
    constexpr int kLines = 300;
    test::onThreads(4, [&](int thread) {
        // i starts at 1, since 0 would mean no number. With 300 lines a thread, the ranges of
        // thread * 1000 + i do not overlap, so a number taken from another thread's line would
        // differ from the line's own.
        for (int i = 1; i <= kLines; ++i) log(0xBEEF, nullptr, thread * 1000 + i);
    });
    // The comma makes the flush happen before the lines are fetched.
    const auto lines = (factory_.flush(), appender->lines());
    ASSERT_EQ(lines.size(), 4U * kLines);
    for (const auto& line : lines) {
        EXPECT_EQ(line.text, "(mixer.cpp:" + std::to_string(line.metadata.line) + ") Line 5");
    }
}

}  // namespace
