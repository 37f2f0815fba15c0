/*
 * Checks a log buffer, which keeps recent lines in a chain of fixed-size stores, by logging into
 * it and visiting what is left. Most tests install a buffer for the component "buffertest", log
 * through the components below it and compare the events that a Visitor collected. A line enters
 * at the first store and, when pushed out, moves to the next one if its level is high enough
 * there. Visits can run oldest or newest first, and names of objects are replayed along with the
 * lines. Tests in the fixture have their appenders removed in TearDown, while the last test does
 * this itself.
 */
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "auf/log/buffer.hpp"
#include "auf/log/convert.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::ILogBuffer;
using auf::IntrusivePtr;
using auf::LogFactory;
using auf::makeIntrusive;
using testing::ElementsAre;

// The buffers are installed for the first, so that they get no other lines.
auf::LogComponent* g_testsLog = auf::createLogComponent("buffertest", "", true);
// The names form a tree by their dots: "buffertest.a.sub" lies below "buffertest.a", but
// "buffertest.ab" does not, although its text starts the same. Filters must tell the two apart.
auf::LogComponent* g_log = auf::createLogComponent("buffertest.a", "", true);
auf::LogComponent* g_subLog = auf::createLogComponent("buffertest.a.sub", "", true);
auf::LogComponent* g_otherLog = auf::createLogComponent("buffertest.ab", "", true);
// The last argument is false here and true above, which makes this the one component whose lines
// count as unsafe.
auf::LogComponent* g_unsafeLog = auf::createLogComponent("buffertest.a.unsafe", "", false);

// Objects whose names are their first letter.
constexpr char kAlpha = 'a';
constexpr char kBeta = 'b';

// Reads a character at the object's address, so it works for kAlpha and kBeta but not for made-up
// pointers.
std::string letterOf(const void* object) { return {static_cast<const char*>(object), 1}; }

struct Line {
    auf::LogLevel level;
    // Empty when the buffer gave no format, as it does for lines that have a key.
    std::optional<std::string> format;
    std::string text;
    // A counted reference, which keeps the name alive after the visit. The test of reference
    // counts relies on that.
    IntrusivePtr<auf::LogInstanceName> name;
};

// What a visitor was given: each line as its arguments with its object's name in brackets, and the names.
struct Visited {
    // Lines and naming events share this list, so that their order relative to each other can be
    // checked.
    std::vector<std::string> events;
    std::vector<Line> lines;
    unsigned thread = 0;
};

class Visitor final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned /*key*/, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        char text[2048];
        // A line without a format is shown as its arguments joined by spaces.
        format ? args.render(text, sizeof text, format) : args.appendToString(text, sizeof text);
        std::string event = text;
        // The name is looked up while the line is being visited, so it is the one that the
        // replayed namings give at this point.
        const auto* const name =
            line.object ? static_cast<const char*>(context.lookup(line.object)) : nullptr;
        if (name) event += " [" + std::string(name) + "]";
        got.events.push_back(event);
        got.lines.push_back({line.level, format ? std::optional<std::string>(format) : std::nullopt, text,
                             line.object ? context.objectName(line.object) : nullptr});
        // Tells on which thread the visit ran; the last line decides.
        got.thread = threadCurrentId();
    }

    void ILogAppender_setObjectName(const void* object, const char* name) override {
        got.events.push_back("name " + letterOf(object) + "=" + name);
    }

    void ILogAppender_clearObjectName(const void* object) override {
        got.events.push_back("clear " + letterOf(object));
    }

    void ILogAppender_flush() override {}

    Visited got;
};

// Gives out memory that ends at an inaccessible page, and counts what has not come back.
class GuardedAllocator final : public auf::ILogBufferAllocator, public auf::ReferenceCounted {
public:
    // The number of the call that fails, counted from 0. The default of -1 is never reached, so no
    // call fails.
    explicit GuardedAllocator(int failing = -1) : failing_(failing) {}

    void* allocate(std::size_t size) override {
        if (calls_++ == failing_) return nullptr;
        std::shared_ptr<void> memory = test::allocateGuarded(size);
        // The shared pointer in the map owns the memory, and the raw pointer handed out is the key
        // that finds it again.
        blocks_.emplace(memory.get(), std::pair(memory, size));
        return memory.get();
    }

    void deallocate(void* memory, std::size_t size) override {
        const auto block = blocks_.find(memory);
        ASSERT_NE(block, blocks_.end());
        // The buffer must give back the size that it asked for, not just the right address.
        EXPECT_EQ(block->second.second, size);
        blocks_.erase(block);
    }

    std::size_t outstanding() const {
        std::size_t bytes = 0;
        for (const auto& [memory, block] : blocks_) bytes += block.second;
        return bytes;
    }

private:
    const int failing_;
    int calls_ = 0;
    std::map<void*, std::pair<std::shared_ptr<void>, std::size_t>> blocks_;
};

struct Store {
    unsigned size;
    auf::LogLevel level;
};

IntrusivePtr<ILogBuffer> createBuffer(
    std::initializer_list<Store> stores, bool storeUnsafe = false,
    const IntrusivePtr<auf::ILogBufferAllocator>& allocator = makeIntrusive<GuardedAllocator>()) {
    const auto options = ILogBuffer::createBufferOptions();
    // The order counts: the first store added is the one that takes new lines.
    for (const Store& store : stores) options->addStore(store.size, store.level);
    options->setStoreUnsafe(storeUnsafe);
    options->setAllocator(allocator);
    // Null when the allocator cannot provide a store.
    return auf::createLogBuffer(options);
}

struct Level {
    auf::LogComponent* component;
    auf::LogLevel level;
};

IntrusivePtr<ILogBuffer::FilterOptions> filterOf(const std::vector<Level>& levels, bool reverse = false,
                                                 bool includeUnsafe = false) {
    auto filter = ILogBuffer::createFilterOptions();
    for (const Level& level : levels) filter->addComponentLevel(level.component, level.level);
    filter->setReverseOrder(reverse);
    filter->setIncludeUnsafe(includeUnsafe);
    return filter;
}

// Every kept line, oldest first or newest first.
IntrusivePtr<ILogBuffer::FilterOptions> all(bool reverse = false) {
    // Level 0 for the root of the test components takes in all that lie below it, and unsafe lines
    // are let through as well.
    return filterOf({{g_testsLog, 0}}, reverse, true);
}

IntrusivePtr<ILogBuffer> installForTests(IntrusivePtr<ILogBuffer> buffer,
                                         std::vector<auf::InstalledLogAppender*>& installed) {
    // The returned record is what removeAppender needs later, so it goes on the caller's list.
    installed.push_back(LogFactory::instance().addAppender(buffer, 0, "buffertest"));
    return buffer;
}

// For lines that start with a number; std::stoi throws on other text.
int numberIn(const Line& line) { return std::stoi(line.text); }

class LogBuffer : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Opens the components under test for all levels, so that the buffer's stores alone decide
        // what is kept.
        g_testsLog->setLevel(0);
    }

    void TearDown() override {
        // Appenders come out while the factory still runs. A test that removes them itself has to
        // empty the list first.
        for (auf::InstalledLogAppender* installed : installed_) {
            LogFactory::instance().removeAppender(installed);
        }
        RuntimeTest::TearDown();
    }

    IntrusivePtr<ILogBuffer> install(std::initializer_list<Store> stores, bool storeUnsafe = false) {
        return installForTests(createBuffer(stores, storeUnsafe), installed_);
    }

    static Visited visit(ILogBuffer& buffer, const IntrusivePtr<ILogBuffer::FilterOptions>& filter) {
        Visitor visitor;
        ILogBuffer::VisitStatistics statistics;
        buffer.visit(filter, visitor, statistics);
        // The statistics count lines, not naming events, and are checked on each visit made
        // through this helper.
        EXPECT_EQ(statistics.matched, visitor.got.lines.size());
        return visitor.got;
    }

    std::vector<auf::InstalledLogAppender*> installed_;
};

TEST_F(LogBuffer, LinesPushedOutOfTheFirstStoreStayInTheNextOneIfTheyAreImportantEnough) {
    const auto buffer = install({{2048, auf::LL_Trace}, {2048, auf::LL_Warning}});
    constexpr int kLines = 400;
    // Two of four levels reach the second store. The 300 is no named level and is too large for a
    // byte, so it comes back intact just if the buffer keeps levels in something wider.
    constexpr auf::LogLevel kLevels[] = {auf::LL_Trace, auf::LL_Warning, auf::LL_Debug3, 300};
    for (int i = 0; i < kLines; ++i) AUF_LOG(g_log, kLevels[i % 4], "%d", i);

    const Visited normal = visit(*buffer, all());
    ASSERT_FALSE(normal.lines.empty());
    EXPECT_EQ(numberIn(normal.lines.back()), kLines - 1);
    // The first store keeps the latest lines, all of them.
    auto latest = normal.lines.end() - 1;
    while (latest != normal.lines.begin() && numberIn(latest[-1]) == numberIn(*latest) - 1) --latest;
    // The run of consecutive numbers may start one line before the first store does. If that store
    // began at 380, the second would hold 377 and 379: 379 joins the run, and the walk stops at
    // 377 because 378 was dropped.
    EXPECT_LT(kLines - numberIn(*latest), kLines / 2);
    EXPECT_GT(normal.lines.end() - latest, 8);
    // The second store the warnings before those.
    ASSERT_NE(latest, normal.lines.begin());
    // The second store is full as well, so the earliest warnings are gone.
    EXPECT_GT(numberIn(normal.lines.front()), 0);
    std::vector<auf::LogLevel> earlierLevels;
    for (auto line = normal.lines.begin(); line != latest; ++line) {
        if (line != normal.lines.begin()) {
            // Strictly rising numbers also rule out a line that is given twice, once from each
            // store.
            EXPECT_LT(numberIn(line[-1]), numberIn(*line));
        }
        earlierLevels.push_back(line->level);
    }
    EXPECT_THAT(earlierLevels, testing::Each(testing::AnyOf(auf::LL_Warning, 300)));
    EXPECT_THAT(earlierLevels, testing::Contains(300));

    // No objects are involved here, so the reversed visit must be the exact mirror of the normal
    // one.
    std::vector<std::string> reversed = visit(*buffer, all(true)).events;
    std::ranges::reverse(reversed);
    EXPECT_EQ(reversed, normal.events);
}

TEST_F(LogBuffer, KeepsOnlyLinesThatTheFirstStoreTakesAndOfSafeComponentsUnlessToldOtherwise) {
    // The second store would take a Debug1 line, but lines get there through the first, which
    // wants at least a warning. So "low" is lost.
    const auto safeOnly = install({{4096, auf::LL_Warning}, {4096, auf::LL_Trace}});
    const auto unsafeToo = install({{4096, auf::LL_Debug3}}, true);
    AUF_LOG(g_log, auf::LL_Debug1, "%s", "low");
    AUF_LOG(g_log, auf::LL_Warning, "%s", "high");
    AUF_LOG(g_unsafeLog, auf::LL_Warning, "%s", "unsafe");

    EXPECT_THAT(visit(*safeOnly, all()).events, ElementsAre("high"));
    EXPECT_THAT(visit(*unsafeToo, all()).events, ElementsAre("low", "high", "unsafe"));
    Visitor visitor;
    ILogBuffer::VisitStatistics statistics;
    // This filter does not include unsafe lines. The unsafe component lies below g_log, so its
    // line matches otherwise and is counted as skipped.
    unsafeToo->visit(filterOf({{g_log, 0}}), visitor, statistics);
    EXPECT_THAT(visitor.got.events, ElementsAre("low", "high"));
    EXPECT_EQ(statistics.skipped, 1U);
}

TEST_F(LogBuffer, AVisitGivesTheLinesOfTheFiltersComponentsFromTheirLevelsOn) {
    const auto buffer = install({{4096, 0}});
    AUF_LOG(g_log, auf::LL_Debug3, "%s", "a");
    AUF_LOG(g_subLog, auf::LL_Debug3, "%s", "b");
    AUF_LOG(g_otherLog, auf::LL_Debug3, "%s", "c");
    AUF_LOG(g_log, auf::LL_Warning, "%s", "d");

    // A filter without components gives nothing. Where two entries apply, the closer component
    // decides: "b" passes through the entry for g_subLog at 0, although g_log asks for Debug1. A
    // level includes lines of exactly that level, as the last case shows.
    const struct {
        std::vector<Level> levels;
        std::vector<std::string> visited;
    } kCases[] = {
        {{}, {}},
        {{{g_log, 0}}, {"a", "b", "d"}},
        {{{g_subLog, 0}}, {"b"}},
        {{{g_log, auf::LL_Debug2}}, {"d"}},
        {{{g_subLog, 0}, {g_log, auf::LL_Debug1}}, {"b", "d"}},
        {{{g_testsLog, auf::LL_Debug3}}, {"a", "b", "c", "d"}},
    };
    for (const auto& tested : kCases) {
        // The number printed on failure is how many events the case expects, as a hint to which
        // one it was.
        EXPECT_EQ(visit(*buffer, filterOf(tested.levels)).events, tested.visited) << tested.visited.size();
    }
}

TEST_F(LogBuffer, ALineKeepsItsFormatOnlyWithoutAKeyEvenWhenItMovesOn) {
    const auto buffer = install({{512, auf::LL_Trace}, {8192, auf::LL_Trace}});
    std::string plain = "plain %s";
    const void* const none = nullptr;
    // Without a key nothing else could supply the format later, so the buffer has to keep it. This
    // one lies in a string that is overwritten right after, so keeping the pointer would show
    // "changed".
    g_log->log(none, auf::LL_Warning, auf::kNoLogKey, plain.c_str(),
               auf::internal::packLogArgs("one").args());
    plain = "changed";
    g_log->log(none, auf::LL_Warning, auf::kNoLogKey, auf::string_literal("literal %s"),
               auf::internal::packLogArgs(std::string("two")).args());
    AUF_LOG(g_log, auf::LL_Warning, "keyed %s", std::string("three"));
    // 40 lines of 20 characters are 800 bytes of text alone, more than the 512 of the first store,
    // so the three lines have moved to the second by the time of the visit.
    for (int i = 0; i < 40; ++i) AUF_LOG(g_otherLog, auf::LL_Trace, "%s", std::string(20, 'x'));

    const std::vector<Line> lines = visit(*buffer, filterOf({{g_log, 0}})).lines;
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].format, "plain %s");
    EXPECT_EQ(lines[0].text, "plain one");
    EXPECT_EQ(lines[1].format, "literal %s");
    EXPECT_EQ(lines[1].text, "literal two");
    EXPECT_EQ(lines[2].format, std::nullopt);
    EXPECT_EQ(lines[2].text, "three");
}

// A converter hands on a format of its own making, which lasts only for its call: the buffer copies it.
TEST_F(LogBuffer, ALineKeepsTheFormatThatAConverterGaveIt) {
    const auto buffer = install({{4096, auf::LL_Trace}});
    // The converter rewrites formats to fit the types of the arguments, for the lines logged while
    // it is installed.
    auf::InstalledLogFilter* const converter =
        LogFactory::instance().addFilter(auf::createFormatStringConverterFilter(), 0, "buffertest");
    const void* const none = nullptr;
    g_log->log(none, auf::LL_Warning, auf::kNoLogKey, auf::string_literal("first %d"),
               auf::internal::packLogArgs(1LL << 40).args());
    g_log->log(none, auf::LL_Warning, auf::kNoLogKey, auf::string_literal("second %ld"),
               auf::internal::packLogArgs(2).args());
    // Taken out before the first ASSERT, which could leave the test early and the filter
    // installed.
    LogFactory::instance().removeFilter(converter);

    const std::vector<Line> lines = visit(*buffer, filterOf({{g_log, 0}})).lines;
    ASSERT_EQ(lines.size(), 2U);
    // The argument is a long long, so %d becomes %I64d, and 2 to the power of 40 is printed whole.
    // Below, %ld is given an int and becomes %d.
    EXPECT_EQ(lines[0].format, "first %I64d");
    EXPECT_EQ(lines[0].text, "first 1099511627776");
    EXPECT_EQ(lines[1].format, "second %d");
    EXPECT_EQ(lines[1].text, "second 2");
}

TEST_F(LogBuffer, ObjectsKeepTheirNamesInBothOrdersAfterTheNamingIsPushedOut) {
    const auto buffer = install({{1024, auf::LL_Trace}});
    LogFactory& factory = LogFactory::instance();
    factory.setObjectName(&kAlpha, "alpha");
    AUF_LOG_OBJECT(g_log, &kAlpha, auf::LL_Warning, "%s", "first");
    // These push out both the naming of alpha and the line "first". They belong to g_otherLog, so
    // the filter keeps them out of the results.
    for (int i = 0; i < 100; ++i) AUF_LOG(g_otherLog, auf::LL_Trace, "%d", i);
    AUF_LOG_OBJECT(g_log, &kAlpha, auf::LL_Warning, "%s", "second");
    factory.setObjectName(&kBeta, "beta");
    AUF_LOG_OBJECT(g_log, &kBeta, auf::LL_Warning, "%s", "third");
    factory.clearObjectName(&kAlpha);
    AUF_LOG_OBJECT(g_log, &kAlpha, auf::LL_Warning, "%s", "fourth");

    // The record of the naming is gone, yet the visit starts by giving the name that was in force
    // when the oldest kept line was logged.
    EXPECT_THAT(
        visit(*buffer, filterOf({{g_log, 0}})).events,
        ElementsAre("name a=alpha", "second [alpha]", "name b=beta", "third [beta]", "clear a", "fourth"));
    // Backwards, the visit starts from the names in force at the end, which is beta alone. Passing
    // the clearing of alpha gives the name back, and passing the naming of beta clears it. Alpha
    // is not cleared at the end, as its naming is no longer in the buffer.
    EXPECT_THAT(
        visit(*buffer, filterOf({{g_log, 0}}, true)).events,
        ElementsAre("name b=beta", "fourth", "name a=alpha", "third [beta]", "clear b", "second [alpha]"));
}

TEST_F(LogBuffer, GivesTheNamesBackWhenItGoes) {
    auto buffer = install({{512, auf::LL_Trace}, {512, auf::LL_Trace}});
    LogFactory& factory = LogFactory::instance();
    factory.setObjectName(&kAlpha, "alpha");
    AUF_LOG_OBJECT(g_log, &kAlpha, auf::LL_Warning, "%s", "first");
    factory.setObjectName(&kBeta, "beta");
    AUF_LOG_OBJECT(g_log, &kBeta, auf::LL_Warning, "%s", "second");
    std::vector<IntrusivePtr<auf::LogInstanceName>> names;
    // From here on this vector holds one reference to each name. The visit's own copies end with
    // the loop.
    for (const Line& line : visit(*buffer, all()).lines) names.push_back(line.name);
    ASSERT_EQ(names.size(), 2U);
    ASSERT_TRUE(names[0] && names[1]);
    EXPECT_STREQ(names[0]->text(), "alpha");
    EXPECT_STREQ(names[1]->text(), "beta");

    // The namings move on to the second store and out of it; the clearings stay in the first.
    for (int i = 0; i < 40; ++i) AUF_LOG(g_otherLog, auf::LL_Trace, "%d", i);
    // This also makes the factory let go of the names, so that the buffer is the one other holder
    // left.
    factory.clearObjectName(&kAlpha);
    factory.clearObjectName(&kBeta);
    AUF_LOG(g_otherLog, auf::LL_Trace, "%s", "last");
    EXPECT_THAT(visit(*buffer, all()).events, testing::Contains("last"));
    // The exchange leaves installed_ empty, so TearDown does not remove the same records again.
    for (auf::InstalledLogAppender* installed : std::exchange(installed_, {})) {
        factory.removeAppender(installed);
    }
    buffer = nullptr;
    // The one reference left is the vector's. A higher count would mean that the buffer kept a
    // reference when namings or clearings moved on or when it was destroyed.
    EXPECT_EQ(names[0]->refCount(), 1);
    EXPECT_EQ(names[1]->refCount(), 1);
}

TEST_F(LogBuffer, ALineThatCannotFitLeavesTheStoreAsItWasAndOneThatCanPushesAllOthersOut) {
    const auto buffer = install({{512, auf::LL_Trace}});
    for (int i = 0; i < 13; ++i) AUF_LOG(g_log, auf::LL_Trace, "%d", i);
    const std::vector<std::string> before = visit(*buffer, all()).events;
    ASSERT_GT(before.size(), 2U);
    // The text alone is as large as the store, so no room could be made for it. The older lines
    // must not be pushed out in a vain attempt.
    AUF_LOG(g_log, auf::LL_Trace, "%s", std::string(512, 'x'));
    EXPECT_EQ(visit(*buffer, all()).events, before);

    // More than half of the store, wherever the others end.
    const std::string large(350, 'y');
    AUF_LOG(g_log, auf::LL_Trace, "%s", large);
    // The 350 characters leave at most 162 of the 512 bytes, and none of the earlier lines may
    // remain there.
    EXPECT_THAT(visit(*buffer, all()).events, ElementsAre(large));
}

TEST_F(LogBuffer, AStoreThatCannotBeHadMakesNoBufferAndGivesTheOthersBack) {
    // Two stores need two allocations, so 0 and 1 fail on the first and on the second, while call
    // 2 never comes and the buffer is made.
    for (const int failing : {0, 1, 2}) {
        const auto allocator = makeIntrusive<GuardedAllocator>(failing);
        {
            const auto buffer = createBuffer({{1024, 0}, {2048, 0}}, false, allocator);
            EXPECT_EQ(buffer == nullptr, failing < 2) << failing;
            if (buffer) {
                // The stores are allocated at exactly the sizes asked for, with nothing extra
                // taken from this allocator.
                EXPECT_EQ(allocator->outstanding(), 1024U + 2048U);
            }
        }
        // Checked after the buffer's scope has ended. For a failure on call 1, it shows that the
        // first store of 1024 bytes was returned.
        EXPECT_EQ(allocator->outstanding(), 0U) << failing;
    }
}

TEST_F(LogBuffer, AVisitFromAnotherThreadSeesEveryLineBeforeItAndNoneHalfWritten) {
    const auto buffer = install({{16384, auf::LL_Trace}, {16384, auf::LL_Warning}});
    constexpr int kThreads = 3;
    constexpr int kEach = 1500;
    std::atomic<int> running = kThreads;
    std::vector<Visited> visits;
    test::onThreads(kThreads + 1, [&](int thread) {
        // The thread with the highest number visits while the others log. It alone adds to visits
        // during the run.
        if (thread == kThreads) {
            do {
                visits.push_back(visit(*buffer, all()));
            } while (running != 0);
            return;
        }
        for (int i = 0; i < kEach; ++i) {
            // The number is in the line twice, as an integer and as text, so a line that was half
            // overwritten would show two values that differ.
            AUF_LOG(g_log, i % 2 == 0 ? auf::LL_Trace : auf::LL_Warning, "%d %d %s", thread, i,
                    std::to_string(i));
        }
        --running;
    });
    visits.push_back(visit(*buffer, all()));

    for (const Visited& visited : visits) {
        int last[kThreads] = {-1, -1, -1};
        for (const Line& line : visited.lines) {
            int thread = 0;
            int number = 0;
            char copy[16];
            ASSERT_EQ(std::sscanf(line.text.c_str(), "%d %d %15s", &thread, &number, copy), 3) << line.text;
            ASSERT_EQ(std::to_string(number), copy);
            // Numbers may have gaps, as lines are pushed out, but within a thread they must rise.
            // Between threads no order is expected.
            ASSERT_GT(number, last[thread]);
            last[thread] = number;
        }
    }
    AUF_LOG(g_log, auf::LL_Trace, "%s", "end");
    // Lines may reach the buffer through a log thread, so this shows that a visit first waits for
    // what was logged before it.
    EXPECT_EQ(visit(*buffer, all()).events.back(), "end");
}

// Visits the buffer on each line of level ERROR.
class VisitingAppender final : public auf::AbstractLogAppender {
public:
    explicit VisitingAppender(ILogBuffer& buffer) : buffer_(buffer) {}

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned, const char*, const auf::LogArgs&,
                          const auf::ILogContext&) override {
        // The visit starts while this appender is being given a line. If it waited for pending
        // lines to be delivered, it would wait for itself.
        if (line.level == auf::LL_Error) buffer_.visit(all(), visitor);
    }
    void ILogAppender_flush() override {}

    Visitor visitor;

private:
    // A plain reference, so the buffer has to outlive this appender's use.
    ILogBuffer& buffer_;
};

TEST_F(LogBuffer, AVisitFromAnAppenderRunsAtOnce) {
    const auto buffer = install({{4096, 0}});
    const auto appender = makeIntrusive<VisitingAppender>(*buffer);
    // Installed after the buffer, which therefore already holds the line "trigger" when this
    // appender visits it.
    installed_.push_back(LogFactory::instance().addAppender(appender));
    AUF_LOG(g_log, auf::LL_Warning, "%s", "before");
    AUF_LOG(g_log, auf::LL_Error, "%s", "trigger");
    // Waits until the lines are delivered; before that the visitor's results may not be there yet.
    auf::logFlush();
    EXPECT_THAT(appender->visitor.got.events, ElementsAre("before", "trigger"));
}

// A plain TEST without the fixture, so the runtime is not started and lines are delivered on the
// thread that logs them. Level and removal, which the fixture would handle, are done here by hand.
TEST(LogBufferWithoutALogThread, VisitsOnTheCallersThread) {
    g_testsLog->setLevel(0);
    std::vector<auf::InstalledLogAppender*> installed;
    const auto buffer = installForTests(createBuffer({{4096, 0}}), installed);
    const auto appender = makeIntrusive<VisitingAppender>(*buffer);
    installed.push_back(LogFactory::instance().addAppender(appender));
    AUF_LOG(g_log, auf::LL_Warning, "%s", "before");
    AUF_LOG(g_log, auf::LL_Error, "%s", "trigger");
    // No flush is needed, because the visit was over when the macro returned.
    EXPECT_THAT(appender->visitor.got.events, ElementsAre("before", "trigger"));
    EXPECT_EQ(appender->visitor.got.thread, threadCurrentId());

    Visitor visitor;
    test::onThreads(1, [&](int) { buffer->visit(all(), visitor); });
    EXPECT_THAT(visitor.got.events, ElementsAre("before", "trigger"));
    // The second visit ran on the thread that asked for it, not on the one that had logged the
    // lines.
    EXPECT_NE(visitor.got.thread, threadCurrentId());
    for (auf::InstalledLogAppender* record : installed) LogFactory::instance().removeAppender(record);
}

}  // namespace
