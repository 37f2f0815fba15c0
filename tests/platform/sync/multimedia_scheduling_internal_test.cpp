/*
 * Records which scheduling calls surround a thread's body, and in what order, by putting a table
 * of recording functions in place of g_avrt. Table and thread body append to the one list g_calls,
 * which is cleared before the thread is created and read after it is joined, so it needs no lock.
 */
#include "platform/sync/multimedia_scheduling.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::internal::AvrtApi;
using qel::internal::g_avrt;
using testing::ElementsAre;

std::vector<std::string> g_calls;

// The comma operator records the call first and then yields the result. The address of g_calls
// serves as a handle that is merely not null, and the task "Unknown" gets null, which stands for a
// refused registration.
const AvrtApi kRecording = {
    [](HANDLE, int priority)
        WINAPI -> BOOL { return g_calls.push_back("priority " + std::to_string(priority)), TRUE; },
    [](const char* task, DWORD*)
        WINAPI -> HANDLE { return g_calls.emplace_back(task) == "Unknown" ? nullptr : &g_calls; },
    [](HANDLE) WINAPI -> BOOL { return g_calls.emplace_back("revert"), TRUE; },
};

std::vector<std::string> callsOfThreadWith(const char* task, int priority) {
    g_calls.clear();
    qel::WinThread* const thread =
        qel::threadCreate("test", [](void*) { g_calls.emplace_back("body"); }, true);
    // Both choices are made before threadStart, while the body can't have run yet.
    EXPECT_EQ(qel::win::threadSelectMmCharacteristics(thread, task), g_avrt.isPresent());
    EXPECT_EQ(qel::win::threadSelectMmPriority(thread, priority), g_avrt.isPresent());
    threadStart(thread, nullptr);
    qel::threadJoin(thread);
    return g_calls;
}

TEST(MultimediaScheduling, SurroundsTheThreadsBody) {
    const test::Override supplied(g_avrt, kRecording);
    EXPECT_THAT(callsOfThreadWith("Pro Audio", 2), ElementsAre("Pro Audio", "priority 2", "body", "revert"));
    // Priority 3 is dropped without a call, but the task is still set and reverted.
    EXPECT_THAT(callsOfThreadWith("Pro Audio", 3), ElementsAre("Pro Audio", "body", "revert"));
    // Without a handle there is nothing to set a priority on or to revert, yet the body runs.
    EXPECT_THAT(callsOfThreadWith("Unknown", 2), ElementsAre("Unknown", "body"));
    EXPECT_FALSE(qel::win::threadSetMmPriority(1));
}

TEST(MultimediaScheduling, IsOptionalAndThereOnlyWhileThePlatformRuns) {
    EXPECT_THAT(callsOfThreadWith("Pro Audio", 2), ElementsAre("body"));
    qel::init();
    EXPECT_TRUE(qel::win::threadSetMmCharacteristics("Audio"));
    qel::win::threadRevokeMmCharacteristics();
    qel::stop();
    EXPECT_FALSE(qel::win::threadSetMmCharacteristics("Audio"));
}

}  // namespace
