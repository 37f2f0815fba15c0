// Runs where "dbghelp.dll" cannot be loaded (see tests/CMakeLists.txt).
#include <windows.h>

#include <atomic>
#include <regex>
#include <thread>

#include "qel/backtrace.hpp"
#include "tests/support/runtime.hpp"

namespace {

using WithoutDebugHelp = test::RuntimeTest;

TEST_F(WithoutDebugHelp, FramesAreNamedByTheirModules) {
    // The rest rests on this: if the load succeeded, symbols could resolve and the lines would not
    // have to name a module's base.
    ASSERT_EQ(LoadLibraryW(L"dbghelp.dll"), nullptr);
    const test::LogCapture log("qel");
    qel::logBackTraceInfo();
    void* ours[] = {reinterpret_cast<void*>(qel::logStack)};
    qel::logBackTraceInfo(ours, 1);

    const std::regex frameLine(
        "#[0-9]{2}\t[0-9a-f]{8,}\t([^!]+!<base>|<symbol lookup failed>)\\+0x[0-9a-f]+");
    int frames = 0;
    for (const std::string& line : log.texts()) {
        if (!line.starts_with("#")) continue;
        ++frames;
        EXPECT_TRUE(std::regex_match(line, frameLine)) << line;
    }
    // The loop above would also pass on a log with no frame lines, so the number of frames is
    // checked apart.
    EXPECT_GT(frames, 3);
    EXPECT_THAT(log.texts(), test::hasLineWith("vantrel.dll!<base>+0x"));

    char name[16];
    EXPECT_FALSE(
        qel::priv::symbolFromAddress(reinterpret_cast<const void*>(qel::logStack), name, sizeof name));
    auf::Event release;
    std::atomic<unsigned> id = 0;
    // The thread blocks until it is released, so it is still alive while its stack is asked for.
    // An id of 0 means that it has not started yet.
    std::thread other([&] {
        id = threadCurrentId();
        release.wait();
    });
    ASSERT_TRUE(test::eventually([&] { return id != 0; }));
    void* captured[qel::kBackTraceDepth];
    EXPECT_EQ(qel::captureBackTraceInfoForThread(id, captured, qel::kBackTraceDepth), 0U);
    // The post must come before the join, which would otherwise wait forever.
    release.post();
    other.join();
}

}  // namespace
