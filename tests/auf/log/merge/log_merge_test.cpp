#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "auf/log/merge.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::IntrusivePtr;
using auf::LogFactory;
using auf::makeIntrusive;
using test::RecordingAppender;
using testing::ElementsAre;

using Times = std::vector<std::uint64_t>;

constexpr std::uint64_t kEpochUs = 1'700'000'000'000'000;

Times timesIn(const RecordingAppender& target) {
    Times times;
    for (const RecordingAppender::Line& line : target.lines()) {
        times.push_back(qel::usFromLocalTime(line.metadata.timestamp) - kEpochUs);
    }
    return times;
}

// Lines with those times into the input, which it then closes, through a factory of its own as a replay
// would.
void feed(const IntrusivePtr<auf::ILogAppender>& input, const Times& times) {
    LogFactory* const factory = LogFactory::createDetachedInstance();
    factory->addAppender(input, auf::kLogInstallLockFree);
    auf::LogComponent* const component = factory->component("stream");
    for (const std::uint64_t us : times) {
        auf::LogLineMetaData line(component, nullptr, auf::LL_Warning, auf::LogLineMetaData::kLiteralFormat,
                                  0);
        line.timestamp = qel::localTimeFromUs(kEpochUs + us);
        factory->dispatch(line, 1, "line", auf::LogArgs());
    }
    input->ILogAppender_close();
    LogFactory::destroyDetachedInstance(factory);
}

IntrusivePtr<auf::LogMergeOperation> mergeInto(const IntrusivePtr<RecordingAppender>& target, int inputs,
                                               bool newestFirst) {
    const auto options = auf::LogMergeOptions::create();
    options->setNewestFirst(newestFirst);
    return auf::createLogMergeOperation(inputs, target, options);
}

// Each stream on a thread of its own.
Times merged(const std::vector<Times>& streams, bool newestFirst) {
    const auto target = makeIntrusive<RecordingAppender>();
    const auto merge = mergeInto(target, static_cast<int>(streams.size()), newestFirst);
    std::vector<IntrusivePtr<auf::ILogAppender>> inputs(streams.size());
    for (IntrusivePtr<auf::ILogAppender>& input : inputs) input = merge->appender();
    test::onThreads(static_cast<int>(streams.size()), [&](int i) { feed(inputs[i], streams[i]); });
    EXPECT_TRUE(merge->wait(0));
    return timesIn(*target);
}

using LogMerge = test::RuntimeTest;

TEST_F(LogMerge, GivesTheLinesOfAllStreamsInTimeOrder) {
    EXPECT_THAT(merged({{1, 3, 5}, {2, 4, 6}}, false), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(merged({{5, 3, 1}, {6, 4, 2}}, true), ElementsAre(6, 5, 4, 3, 2, 1));
    EXPECT_THAT(merged({{1, 2, 7}, {}, {2, 3}, {0, 9}}, false), ElementsAre(0, 1, 2, 2, 3, 7, 9));
}

TEST_F(LogMerge, ThreeStreamsOfWhichOneEndsEarlyStayInOrder) {
    std::mt19937 random(7);
    for (const bool newestFirst : {false, true}) {
        std::vector<Times> streams(3);
        for (Times& stream : streams) {
            const std::size_t length = &stream == &streams[2] ? 20 : 400;
            for (std::uint64_t us = 0; stream.size() < length;) stream.push_back(us += random() % 50);
            if (newestFirst) std::ranges::reverse(stream);
        }
        Times expected;
        for (const Times& stream : streams) expected.insert(expected.end(), stream.begin(), stream.end());
        std::ranges::sort(expected, [&](auto a, auto b) { return newestFirst ? a > b : a < b; });
        EXPECT_EQ(merged(streams, newestFirst), expected) << newestFirst;
    }
}

// A closing input lets a line go on only when each input that is still open has one waiting.
TEST_F(LogMerge, AnInputThatClosesFirstLetsNoLineOvertakeOneThatIsStillToCome) {
    for (int round = 0; round < 20; ++round) {
        const auto target = makeIntrusive<RecordingAppender>();
        const auto merge = mergeInto(target, 3, false);
        const auto early = merge->appender();
        const auto late = merge->appender();
        const auto closing = merge->appender();
        auf::Event started;
        std::jthread earlyStream([&] {
            started.post();
            feed(early, {5});
        });
        started.wait();
        closing->ILogAppender_close();
        feed(late, {1, 3});
        earlyStream.join();
        EXPECT_THAT(timesIn(*target), ElementsAre(1, 3, 5)) << round;
    }
}

TEST_F(LogMerge, IsDoneWhenEachInputHasClosedOnce) {
    const auto target = makeIntrusive<RecordingAppender>();
    EXPECT_EQ(auf::createLogMergeOperation(1, nullptr), nullptr);
    EXPECT_TRUE(auf::createLogMergeOperation(0, target)->wait(0));

    const auto merge = auf::createLogMergeOperation(2, target);
    const auto first = merge->appender();
    const auto second = merge->appender();
    EXPECT_FALSE(merge->wait(1000));
    first->ILogAppender_close();
    first->ILogAppender_close();
    EXPECT_FALSE(merge->wait(0));
    feed(second, {1, 2});
    EXPECT_TRUE(merge->wait(auf::kWaitForever));
    EXPECT_TRUE(merge->wait(0));
    EXPECT_THAT(timesIn(*target), ElementsAre(1, 2));
}

}  // namespace
