/*
 * Checks how levels are named, how they spread through the tree of component names, and how they
 * combine with appenders into the threshold that a log statement tests. The `Components` fixture
 * has a detached factory, so its tests can set levels freely. The remaining component tests work
 * on the process-wide factory, where components made by one test stay for the next, and read the
 * library's own output through a capture.
 */
#include <memory>

#include "tests/support/runtime.hpp"

namespace {

using auf::LogComponent;
using auf::LogFactory;
using auf::makeIntrusive;
using auf::internal::instantiateLogComponent;
using test::RecordingAppender;
using testing::ElementsAre;

class Components : public testing::Test {
protected:
    ~Components() override { LogFactory::destroyDetachedInstance(&factory_); }

    // The getter is a parameter so that the same helper reads thresholds. Asking for an unknown
    // name creates the component, which then takes its level from its nearest ancestor.
    std::vector<int> levelsOf(std::initializer_list<const char*> names,
                              int (LogComponent::*getter)() const = &LogComponent::level) {
        std::vector<int> levels;
        for (const char* name : names) levels.push_back((factory_.component(name)->*getter)());
        return levels;
    }

    LogFactory& factory_ = *LogFactory::createDetachedInstance();
};

TEST(Levels, AreNamedByTheNextBound) {
    // A level takes the name of the first bound that is not below it: 11 is past 10 and so DEBUG6,
    // 55 is past 50 and so WARN. Values beyond either end get the outermost name.
    const std::pair<int, const char*> cases[] = {{-5, "TRACE"}, {10, "TRACE"}, {11, "DEBUG6"}, {18, "DEBUG5"},
                                                 {55, "WARN"},  {80, "FATAL"}, {81, "META"},   {500, "META"}};
    for (const auto& [level, name] : cases) EXPECT_STREQ(LogFactory::levelToString(level), name);
    for (const int level : {10, 16, 18, 20, 30, 40, 50, 60, 70, 80, 90}) {
        EXPECT_EQ(LogFactory::levelFromString(LogFactory::levelToString(level)), level);
    }
    // Names are case-sensitive and an unknown one gives 0, whereas a numeral is taken as it is.
    EXPECT_EQ(LogFactory::levelFromString("warn"), 0);
    EXPECT_EQ(LogFactory::levelFromString("25"), 25);
}

TEST_F(Components, ALevelReachesExactlyTheComponentsBelow) {
    const auto names = {"", "a", "a#1", "a-x", "a.b", "a.b.c", "ab"};
    EXPECT_THAT(levelsOf(names), testing::Each(0));
    factory_.component("a")->setLevel(30);
    // Set after "a", it replaces the 30 that had just reached "a.b.c". Both "." and "#" separate a
    // child from its parent, but "-" does not, so "a-x" and "ab" stay at 0.
    factory_.component("a.b.c")->setLevel(40);
    EXPECT_THAT(levelsOf(names), ElementsAre(0, 30, 30, 0, 30, 40, 0));
    EXPECT_THAT(levelsOf({"a.new.x", "a.b.c.d", "z.a"}), ElementsAre(30, 40, 0));
    // Setting a level overwrites those set further down, so the earlier 30 and 40 are gone.
    factory_.rootComponent()->setLevel(50);
    EXPECT_THAT(levelsOf(names), testing::Each(50));

    const LogComponent* const a = factory_.component("a");
    EXPECT_TRUE(a->isSameOrAncestorOf(a) && a->isSameOrAncestorOf(factory_.component("a.b.c")) &&
                factory_.rootComponent()->isSameOrAncestorOf(a));
    EXPECT_FALSE(a->isSameOrAncestorOf(factory_.component("ab")) ||
                 a->isSameOrAncestorOf(factory_.rootComponent()));
}

TEST_F(Components, AThresholdIsTheLowestLevelThatAnAppenderWouldTake) {
    factory_.component("low")->setLevel(20);
    factory_.component("high")->setLevel(70);
    const auto thresholds = [&] { return levelsOf({"low", "high", "high.new"}, &LogComponent::threshold); };
    EXPECT_THAT(thresholds(), testing::Each(auf::kLogNothing));

    auto* const plain = factory_.addAppender(makeIntrusive<RecordingAppender>(60));
    // The higher of the component level and the appender threshold counts: 60 for "low" with its
    // 20, and 70 for "high".
    EXPECT_THAT(thresholds(), ElementsAre(60, 70, 70));
    auto* const forcing = factory_.addAppender(makeIntrusive<RecordingAppender>(0, 10), 0, "high");
    // The force level undercuts the component level, so "high" falls from 70 to 10, and "high.new"
    // with it. "low" keeps 60, since the appender is installed for "high" alone.
    EXPECT_THAT(thresholds(), ElementsAre(60, 10, 10));
    factory_.removeAppender(forcing);
    EXPECT_THAT(thresholds(), ElementsAre(60, 70, 70));
    factory_.removeAppender(plain);
    EXPECT_THAT(thresholds(), testing::Each(auf::kLogNothing));
}

TEST(ProcessComponents, AnInstanceShowsItsBaseNameAndFollowsIt) {
    LogFactory& factory = LogFactory::instance();
    LogComponent* const base = auf::createLogComponent("x", "base");
    LogComponent* const seventh =
        instantiateLogComponent(std::string("x").c_str(), "instance", std::string("7").c_str(), 1);
    EXPECT_EQ(factory.component("x.#.7"), seventh);
    EXPECT_EQ(std::string(seventh->name()) + seventh->instanceName() + seventh->description(), "x7instance");
    seventh->setLevel(60);
    EXPECT_EQ(base->level(), 60);
    // An instance shares its base's level, yet is not below it in the tree.
    EXPECT_FALSE(base->isSameOrAncestorOf(seventh));

    const LogComponent* const qualified = instantiateLogComponent("y#8", "", "shown", 0);
    EXPECT_EQ(std::string(qualified->name()) + qualified->instanceName(), "shown8");
    const std::vector<const char*> names = factory.componentNames();
    // The match is exact and sorted: instances are left out, and a component registered in this
    // process before this point would have to be added.
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.end()),
                ElementsAre("auf", "auf.log_config", "legacy", "qel", "vtnet", "x"));

    const test::LogCapture log;
    const test::Override verbose(auf::g_logLogLevelChange, 1);
    base->setLevel(70);
    factory.dumpLogLevels();
    EXPECT_THAT(log.texts(), testing::IsSupersetOf({"Log level change x: WARN -> ERROR",
                                                    "Backtrace:", "  <root>: DEBUG4", "  x: ERROR"}));
}

TEST(Statement, EvaluatesNothingBelowTheThresholdAndCarriesWhereItStands) {
    static LogComponent* component = nullptr;
    // Holds the address of the pointer, not its value, so it picks up the component assigned
    // further down. Until then the pointer is null and a statement through it does nothing.
    static constinit auf::LogSubComponent sub(&component, "Sub");
    int evaluated = 0;
    AUF_LOG(sub, auf::LL_Error, "%d", ++evaluated);
    component = auf::createLogComponent("statement", "");
    const test::LogCapture log(
        "statement", makeIntrusive<RecordingAppender>(0, auf::kLogNothing,
                                                      auf::kLogFormatComponent | auf::kLogFormatObject));
    AUF_LOG(component, auf::LL_Trace, "%d", ++evaluated);
    AUF_LOG(sub, auf::LL_Trace, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);

    component->setLevel(auf::LL_Trace);
    // The statement under test has to stay on the very next line, or the number compared below no
    // longer fits.
    const int line = __LINE__ + 1;
    AUF_LOG(component, auf::LL_Trace, "same %d", 1);
    AUF_LOG_OBJECT(sub, reinterpret_cast<void*>(0xAB), auf::LL_Trace, "same %d", 2);
    AUF_LOG(component, 25, "other");
    component->log(&evaluated, 30, 7, "plain", auf::LogArgs());

    EXPECT_THAT(log.texts(), ElementsAre("[statement] same 1", "[statement] Sub@000000ab: same 2",
                                         "[statement] other", "[statement] plain"));
    const auto lines = log.lines();
    EXPECT_EQ(lines.at(0).metadata.line, line);
    // Keys come from the file and the format, so two statements with the same format in one file
    // share one, whatever their arguments.
    EXPECT_EQ(lines.at(0).key, lines.at(1).key);
    EXPECT_NE(lines.at(0).key, lines.at(2).key);
    EXPECT_EQ(lines.at(2).metadata.level, 25);
    static_assert(auf::internal::messageKey("a.cpp", "same") != auf::internal::messageKey("b.cpp", "same"));
}

}  // namespace
