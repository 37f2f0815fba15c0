// A log statement only copies its arguments into the log thread's ring, so a real-time thread may log: the
// calling thread touches no heap, whatever the log thread then does with the line.
#include <string>
#include <thread>

#include "auf/auf_log2.hpp"
#include "tests/support/heap_allocations.hpp"
#include "tests/support/runtime.hpp"

namespace {

auf::LogComponent* const g_log = auf::createLogComponent("media.capture", "A host's capture");

constexpr int kLines = 20;

// Logs kLines lines and returns how many heap allocations that made on this thread.
unsigned logLines(const char* device) {
    const test::HeapAllocations counted;
    for (int frame = 0; frame < kLines; ++frame) {
        AUF_LOG(g_log, auf::LL_Warning, "Frame %d of %u from %s was late by %.1f ms (%lld)", frame, 480U,
                device, frame * 0.5, static_cast<long long>(frame) << 40);
    }
    return counted.count();
}

using LogCall = test::RuntimeTest;

TEST_F(LogCall, AllocatesNothingOnTheCallingThread) {
    const test::LogCapture log("media");
    EXPECT_EQ(logLines("the initial thread"), 0U);
    // A thread that the library has never seen, as a host's audio callback may be.
    std::jthread([] { EXPECT_EQ(logLines("a new thread"), 0U); }).join();
    EXPECT_EQ(test::HeapAllocations::skippedSlots(), 0U);

    // The lines were enabled and arrived whole.
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(texts.size(), 2U * kLines);
    EXPECT_THAT(texts,
                test::hasLineWith("Frame 19 of 480 from a new thread was late by 9.5 ms (20890720927744)"));
    EXPECT_THAT(texts, test::hasLineWith("Frame 0 of 480 from the initial thread was late by 0.0 ms (0)"));
}

TEST_F(LogCall, IsCountedWhereItsAppenderAllocatesOnTheCallingThread) {
    // The same statements, delivered on the calling thread to an appender that keeps their text in strings.
    const auto appender = auf::makeIntrusive<test::RecordingAppender>();
    auf::InstalledLogAppender* const installed = auf::LogFactory::instance().addAppender(
        appender, auf::kLogInstallPermanent | auf::kLogInstallLockFree, "media");
    EXPECT_GE(logLines("the initial thread"), static_cast<unsigned>(kLines));
    auf::LogFactory::instance().removeAppender(installed);
    EXPECT_EQ(appender->lines().size(), static_cast<std::size_t>(kLines));
}

}  // namespace
