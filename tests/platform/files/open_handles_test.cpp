/*
 * Checks the two aids against leaked file handles: a count that is reported when the library
 * stops, and ids that are logged at each open and listed again for handles still open. Both depend
 * on switches that are turned on before any file is opened. The tests leave a handle open on
 * purpose, read the captured log, and close it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qel/file.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::Contains;
using testing::Not;

const std::string kSeparator(65, '=');

void* openNew(const char* name) {
    qel::Path path = test::qelPath(std::filesystem::current_path());
    EXPECT_TRUE(path.appendComp(name));
    qel::FileError error = qel::FE_OTHER;
    void* const file =
        qel::fileOpen(path, qel::FS_SHARED_FILE, qel::FOM_CREATE_ALWAYS | qel::FOA_WRITEONLY, error);
    EXPECT_EQ(error, qel::FE_NONE);
    return file;
}

TEST(OpenHandles, AreCountedAndReportedAtStop) {
    const test::Override counting(qel::g_countOpenFileHandles, true);
    const test::LogCapture log;
    ASSERT_TRUE(auf::init());
    // The start may already hold files open, so the count is compared with this value and not with
    // 0.
    const int before = qel::priv::g_openFileHandles;
    void* const first = openNew("first");
    void* const second = openNew("second");
    EXPECT_EQ(qel::priv::g_openFileHandles, before + 2);
    qel::fileClose(first);
    // Closing the invalid handle must not lower the count, or it would hide a leak.
    qel::fileClose(qel::kInvalidFile);
    EXPECT_EQ(qel::priv::g_openFileHandles, before + 1);
    auf::stop();
    EXPECT_THAT(log.texts(), hasLineWith("qel::fileStop: 1 leaked handles"));

    // A handle may be closed after the stop and still be counted off, so the second run reports no
    // leaks.
    qel::fileClose(second);
    ASSERT_TRUE(auf::init());
    auf::stop();
    EXPECT_THAT(log.texts(), hasLineWith("qel::fileStop: no handle leaks"));
}

TEST(OpenHandles, CarryIdsWhileDebugged) {
    const test::Override debugging(qel::g_debugOpenFileHandles, true);
    ASSERT_TRUE(auf::init());
    const test::LogCapture log("qel");
    qel::traceFileOpenIDs();
    EXPECT_THAT(log.texts(), hasLineWith("qel::traceFileOpenIDs() no open file handles."));

    void* const first = openNew("first");
    void* const second = openNew("second");
    const std::vector<std::string> opened = log.texts();
    std::vector<std::string> ids;
    for (const std::string& line : opened) {
        // Keeps the text from the bracket to the end of the line, which is how the report repeats
        // an id.
        if (line.starts_with("qel::fileOpen() ID [")) ids.push_back(line.substr(line.find('[')));
    }
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_THAT(opened, Contains(kSeparator));

    // Only the handles that are open, each once, in the order of their values.
    qel::fileClose(first);
    // Writes the report at a moment when the second handle alone is open. Its id must be there and
    // the first one's must not.
    auf::consistencyCheck();
    qel::fileClose(second);
    const std::vector<std::string> lines = log.texts();
    const auto report = std::ranges::find(lines, "IDs of qel::fileOpen() calls that leaked file handles:");
    ASSERT_NE(report, lines.end());
    // The report is a separator, the heading, one line for each id with a blank after it, an empty
    // line and a separator.
    EXPECT_EQ(*(report - 1), kSeparator);
    EXPECT_EQ(*(report + 1), ids[1] + " ");
    EXPECT_EQ(*(report + 2), "");
    EXPECT_EQ(*(report + 3), kSeparator);
    EXPECT_THAT(lines, Not(Contains(ids[0] + " ")));
    auf::stop();
}

}  // namespace
