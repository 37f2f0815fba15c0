// Text log files, and how they make room when they are full.
#include <filesystem>
#include <string>

#include "auf/log/file.hpp"
#include "qel/file.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace {

qel::Path pathOf(const char* name) {
    qel::Path path;
    EXPECT_TRUE(qel::pathFromFilename(path, name));
    return path;
}

// 40 bytes.
std::string lineOf(char c) { return std::string(39, c) + '\n'; }

class TextFileWriter : public test::RuntimeTest {
protected:
    // With the default limit of 100 bytes a file holds two lines of lineOf: the third would make
    // 120.
    auf::IntrusivePtr<auf::ILogAppender> open(const char* name, int rotations, std::uint32_t maxSize = 100) {
        auto options = auf::LogFileOptions::create();
        options->setFormatter(auf::makeIntrusive<test::VerbatimFormatter>());
        options->setMaxSize(maxSize);
        options->setMaxRotations(rotations);
        return auf::createTextFileLogAppender(pathOf(name), options);
    }

    // Calls the appender without a log factory. With the formatter that open sets, the text
    // reaches the file unchanged.
    void log(auf::ILogAppender& appender, const std::string& text) {
        appender.ILogAppender_log(test::lineAt(component_, 0), 0, text.c_str(), auf::LogArgs(), context_);
    }

    auf::LogComponent* const component_ = auf::createLogComponent("text.test", "");
    test::NamingContext context_;
};

TEST_F(TextFileWriter, MovesAFullFileToNumberOneAndKeepsAsManyAsItMay) {
    const auto appender = open("calls.log", 2);
    ASSERT_NE(appender, nullptr);
    for (const char c : std::string("123456")) log(*appender, lineOf(c));
    appender->ILogAppender_flush();
    EXPECT_EQ(test::readFile("calls-2.log"), lineOf('1') + lineOf('2'));
    EXPECT_EQ(test::readFile("calls-1.log"), lineOf('3') + lineOf('4'));
    EXPECT_EQ(test::readFile("calls.log"), lineOf('5') + lineOf('6'));

    log(*appender, lineOf('7'));
    appender->ILogAppender_close();
    log(*appender, lineOf('8'));
    EXPECT_EQ(test::readFile("calls-2.log"), lineOf('3') + lineOf('4'));
    EXPECT_EQ(test::readFile("calls-1.log"), lineOf('5') + lineOf('6'));
    EXPECT_EQ(test::readFile("calls.log"), lineOf('7'));
    EXPECT_FALSE(std::filesystem::exists("calls-3.log"));
}

TEST_F(TextFileWriter, WithoutRotationsDropsLinesButStillMakesRoomForRawBytes) {
    const auto appender = open("kept.txt", 0);
    ASSERT_NE(appender, nullptr);
    for (const char c : std::string("1234")) log(*appender, lineOf(c));
    appender->ILogAppender_flush();
    EXPECT_EQ(test::readFile("kept.txt"), lineOf('1') + lineOf('2'));

    appender->ILogAppender_write("raw bytes", 9);
    appender->ILogAppender_write(lineOf('5').data(), 40);
    appender->ILogAppender_write(std::string(95, 'r').data(), 95);
    appender->ILogAppender_flush();
    EXPECT_EQ(test::readFile("kept-1.txt"), "raw bytes" + lineOf('5'));
    EXPECT_EQ(test::readFile("kept.txt"), std::string(95, 'r'));
    EXPECT_FALSE(std::filesystem::exists("kept-2.txt"));
}

TEST_F(TextFileWriter, StartsEveryRunWithAnEmptyFile) {
    test::writeFile("journal", "the last run");
    test::writeFile("journal-1", "the one before");
    const auto appender = open("journal", 10, 0);
    ASSERT_NE(appender, nullptr);
    // Opening moves the files of earlier runs up by one. A name without an extension gets its
    // number at the end.
    EXPECT_EQ(test::readFile("journal"), "");
    EXPECT_EQ(test::readFile("journal-1"), "the last run");
    EXPECT_EQ(test::readFile("journal-2"), "the one before");

    // No limit.
    for (int i = 0; i < 100; ++i) log(*appender, lineOf('x'));
    appender->ILogAppender_flush();
    EXPECT_EQ(test::readFile("journal").size(), 4000U);
}

TEST_F(TextFileWriter, MakesNoAppenderForAFolderOrAPathWithoutAName) {
    const test::LogCapture log("auf");
    std::filesystem::create_directory("folder.log");
    std::filesystem::create_directory("logs");
    EXPECT_EQ(open("folder.log", 2), nullptr);
    // The folder exists, but the path ends in a separator and so has no file name.
    EXPECT_EQ(open("logs\\", 2), nullptr);
    EXPECT_THAT(log.texts(), test::hasLineWith("Not a normal file for logging: "));
    EXPECT_THAT(log.texts(), test::hasLineWith("No file name for logging: "));
    EXPECT_EQ(auf::createTextFileLogAppender(qel::Path(), nullptr), nullptr);
}

TEST_F(TextFileWriter, RendersWithTheGlobalFormatterWithoutOptions) {
    const auto appender = auf::createTextFileLogAppender(pathOf("plain.log"), nullptr);
    ASSERT_NE(appender, nullptr);
    // This text has no line break; the one expected at the end comes from the default rendering.
    log(*appender, "hello");
    appender->ILogAppender_close();
    EXPECT_THAT(test::readFile("plain.log"), testing::EndsWith("] [text.test] hello\n"));
}

}  // namespace
