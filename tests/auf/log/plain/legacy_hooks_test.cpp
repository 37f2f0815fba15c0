/*
 * Installs hooks, wrappers and filters of the legacy log interface, logs a few marked lines and
 * compares what arrived with what was sent. A Hooked is the usual receiver: its static callbacks
 * get a pointer to it back as their last argument, keep() stores the matching lines under a mutex,
 * and lines() flushes the log before it copies them. Hooks hold plain pointers to objects on the
 * test's stack, so a test removes its hooks before those objects go. Other tests cover the start
 * and stop hooks, the decoration of single texts, and assertion failures.
 */
#include "auf/log/legacy_hooks.hpp"

#include <cinttypes>
#include <ctime>
#include <list>

#include "qel/thread.hpp"
#include "tests/support/runtime.hpp"

namespace {

// What a hook was given for one line.
struct Seen {
    std::string text;
    unsigned facility = 0;
    int lineFlag = -1;  // -1 for an old-style hook, which has no record
    std::intptr_t userData = 0;
    std::string prefix;
    unsigned threadId = 0;

    // Compares threadId as well, which the printer below leaves out, so two records can be unequal
    // and still print alike.
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& seen) {
        return out << '{' << testing::PrintToString(seen.text) << ", " << seen.facility << ", "
                   << seen.lineFlag << ", " << seen.userData << ", \"" << seen.prefix << "\"}";
    }
};

// Keeps the lines of the hooks that it is given to, or those that contain its marker.
class Hooked {
public:
    explicit Hooked(std::string marker) : marker_(std::move(marker)) {}

    // The hook's last argument is the pointer given at installation, so it must be a Hooked that
    // outlives the hook.
    static void onLine(const char* text, const AufLogLineMetadata* metadata, void* self) {
        auto& hooked = *static_cast<Hooked*>(self);
        // A null text announces a flush, not a line. It comes without a record, so it is counted
        // and must not reach the accessors below.
        if (!text) {
            EXPECT_EQ(metadata, nullptr);
            ++hooked.flushes;
            return;
        }
        // The accessor gives a pointer to const, while generateCore() is called without it, hence
        // the const_cast below. A line without a prefix is kept with an empty one.
        const auf::ILogLinePrefix* const prefix = auf::logLineMetadataGetLogLinePrefix(metadata);
        hooked.keep({text, auf::logLineMetadataGetFacilityBitmask(metadata), metadata->lineFlag,
                     auf::logLineMetadataGetUserData(metadata),
                     prefix ? const_cast<auf::ILogLinePrefix*>(prefix)->generateCore() : "",
                     auf::logLineMetadataGetThreadId(metadata)});
    }

    // Old-style hooks get the thread and facility as plain arguments and no record, so the line
    // flag, user data and prefix are filled with fixed values.
    static void onOldLine(unsigned threadId, const qel::HidingSystemTime& /*time*/, unsigned facility,
                          const char* text, void* self) {
        static_cast<Hooked*>(self)->keep({text, facility, -1, 0, "", threadId});
    }

    std::vector<Seen> lines() const {
        // Lines may still be queued when a test asks for them. The flush comes before the lock
        // because keep() takes the same mutex for the lines that the flush delivers.
        auf::logFlush();
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const Seen& seen : lines()) texts.push_back(seen.text);
        return texts;
    }

    // Atomic because a hook may be called on another thread than the one that reads the count.
    // Flushes are counted whatever the marker is.
    std::atomic<int> flushes = 0;

private:
    void keep(Seen seen) {
        // Hooks also see lines that the test did not log, and this drops them. The marker is
        // const, so it can be read before the lock is taken.
        if (seen.text.find(marker_) == std::string::npos) return;
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(seen));
    }

    const std::string marker_;
    mutable std::mutex mutex_;
    std::vector<Seen> lines_;
};

// The format must take exactly one unsigned long long, such as "%llx" or "%08llx". Sixteen digits
// and the terminator fit the buffer easily.
std::string hex(const void* address, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

using LegacyHooks = test::RuntimeTest;

TEST_F(LegacyHooks, SeeTheFacilityAndWhetherALineEnds) {
    Hooked hooked("m-");
    void* const hook = aufLogHookInstallEx(Hooked::onLine, &hooked);
    ASSERT_NE(hook, nullptr);
    // A number in angle brackets at the start is the facility and is cut from the text: "<3>m-1
    // %d" arrives as "m-1 1" with facility 3.
    auf::log(false, "<3>m-1 %d", 1);
    // Without the closing bracket nothing is cut, and the facility is 1, as for a text with no
    // tag. Empty brackets, as in the next call, are cut and give 0.
    auf::log(false, "<3m-2");
    auf::log(false, "<>m-3");
    auf::log(false, "m-4");
    // Only logln sets the line flag, and it adds the newline itself. The newline written into the
    // text of m-6 leaves the flag at 0.
    auf::logln(false, "m-5");
    auf::log(false, "m-6\n");
    // The 42 is the user data that the hook reads back from the record.
    auf::logEx(false, nullptr, nullptr, false, 42, "<12>m-7 %s", "x");
    // Read before lines(), whose own flush has to raise the count for the last check to hold.
    const int flushes = hooked.flushes;
    const std::vector<Seen> lines = hooked.lines();
    aufLogHookRemove(hook);

    // A line carries the id of the thread that logged it, here the test's own.
    const unsigned self = threadCurrentId();
    EXPECT_THAT(lines,
                testing::ElementsAre(Seen{"m-1 1", 3, 0, 0, "", self}, Seen{"<3m-2", 1, 0, 0, "", self},
                                     Seen{"m-3", 0, 0, 0, "", self}, Seen{"m-4", 1, 0, 0, "", self},
                                     Seen{"m-5\n", 1, 1, 0, "", self}, Seen{"m-6\n", 1, 0, 0, "", self},
                                     Seen{"m-7 x", 12, 0, 42, "", self}));
    EXPECT_GT(hooked.flushes, flushes);
}

// The component is set to Error, yet its Warning line reaches both kinds of hook, while Debug5
// reaches neither.
TEST_F(LegacyHooks, OfTheOldStyleAndUninstalledOnesSeeComponentLinesWhateverTheirLevel) {
    auf::LogComponent* const quiet = auf::createLogComponent("legacyhooks.quiet", "A component set high");
    quiet->setLevel(auf::LL_Error);
    Hooked old("c-");
    // Both receivers have the same marker, so any difference between them comes from where they
    // are installed.
    Hooked wrapped("c-");
    void* const hook = aufLogHookInstall(Hooked::onOldLine, &old);
    ASSERT_NE(hook, nullptr);
    const auf::IntrusivePtr<auf::ILogAppender> wrapper =
        auf::createLegacyLogHookWrapper(Hooked::onLine, &wrapped);
    auf::InstalledLogAppender* const installed =
        auf::LogFactory::instance().addAppender(wrapper, 0, "legacyhooks.quiet");

    AUF_LOG(quiet, auf::LL_Warning, "c-warning");
    AUF_LOG(quiet, auf::LL_Debug5, "c-below the hooks");
    auf::log(false, "<3>c-legacy");
    const unsigned self = threadCurrentId();
    // The component's line arrives with a newline that its text did not have, and with facility 1.
    // The tagged line keeps its own 3 and gets no newline.
    EXPECT_THAT(old.lines(), testing::ElementsAre(Seen{"c-warning\n", 1, -1, 0, "", self},
                                                  Seen{"c-legacy", 3, -1, 0, "", self}));
    // The wrapper is an appender of this one component, so it does not get "c-legacy".
    EXPECT_THAT(wrapped.texts(), testing::ElementsAre("c-warning\n"));

    auf::LogFactory::instance().removeAppender(installed);
    aufLogHookRemove(hook);
    // Both calls below flush first, so this line would have been counted by then if either
    // receiver were still installed.
    AUF_LOG(quiet, auf::LL_Warning, "c-after");
    EXPECT_EQ(old.lines().size(), 2U);
    EXPECT_EQ(wrapped.lines().size(), 1U);
}

TEST_F(LegacyHooks, CountTheInstalledOnes) {
    // The checks are relative, since other hooks may already be installed.
    const int before = g_aufLogNumHooks;
    Hooked hooked("");
    void* const first = aufLogHookInstallEx(Hooked::onLine, &hooked);
    void* const second = aufLogHookInstall(Hooked::onOldLine, &hooked);
    EXPECT_EQ(g_aufLogNumHooks, before + 2);
    // Removing null changes nothing: the count goes from two more to one more through the removal
    // of the first hook alone.
    aufLogHookRemove(nullptr);
    aufLogHookRemove(first);
    EXPECT_EQ(g_aufLogNumHooks, before + 1);
    aufLogHookRemove(second);
    EXPECT_EQ(g_aufLogNumHooks, before);
    // Without a function nothing is installed, and the count stays as it was.
    EXPECT_EQ(aufLogHookInstallEx(nullptr, nullptr), nullptr);
    EXPECT_EQ(g_aufLogNumHooks, before);
}

struct SelfRemoving {
    // Must be set before the first "s-" line is logged, because onLine passes it on for removal.
    void* hook = nullptr;
    std::atomic<int> calls = 0;

    static void onLine(const char* text, const AufLogLineMetadata* /*metadata*/, void* self) {
        auto& removing = *static_cast<SelfRemoving*>(self);
        // Flush notices and foreign lines must not trigger the removal, or the hook would be gone
        // before "s-0".
        if (!text || !std::strstr(text, "s-")) return;
        ++removing.calls;
        // The exchange leaves null behind, so a further call could not remove the same hook twice.
        aufLogHookRemove(std::exchange(removing.hook, nullptr));
    }
};

TEST_F(LegacyHooks, MayRemoveThemselvesWhileTheyAreCalled) {
    SelfRemoving removing;
    removing.hook = aufLogHookInstallEx(SelfRemoving::onLine, &removing);
    // Installed after the hook that removes itself, and it must still get all three lines,
    // including the one during which the removal happens.
    Hooked later("s-");
    void* const hook = aufLogHookInstallEx(Hooked::onLine, &later);
    for (int i = 0; i < 3; ++i) auf::logln(false, "s-%d", i);
    EXPECT_THAT(later.texts(), testing::ElementsAre("s-0\n", "s-1\n", "s-2\n"));
    // Read after texts() has flushed, so a second or third call would show here.
    EXPECT_EQ(removing.calls, 1);
    aufLogHookRemove(hook);
}

TEST_F(LegacyHooks, SeeTheLibrarysObjectsByName) {
    auf::LogComponent* const runtime = auf::createLogComponent("auf.legacyhooks", "A part of the runtime");
    auf::LogComponent* const network = auf::createLogComponent("vtnet.legacyhooks", "A part of networking");
    Hooked hooked("p-");
    void* const hook = aufLogHookInstallEx(Hooked::onLine, &hooked);
    // Only the addresses of these two matter; the values are never logged.
    int named = 0;
    int unnamed = 0;
    auf::LogFactory::instance().setObjectName(&named, "mixer");
    AUF_LOG_OBJECT(runtime, &named, auf::LL_Warning, "p-named");
    AUF_LOG_OBJECT(runtime, &unnamed, auf::LL_Warning, "p-unnamed");
    AUF_LOG(runtime, auf::LL_Warning, "p-plain");
    AUF_LOG_OBJECT(network, &named, auf::LL_Warning, "p-network");
    std::vector<std::string> prefixes;
    // lines() returns a copy, which the loop keeps alive until it ends.
    for (const Seen& seen : hooked.lines()) prefixes.push_back(seen.prefix);
    aufLogHookRemove(hook);
    // The name belongs to an address on the stack that a later variable may reuse, so it must not
    // stay registered.
    auf::LogFactory::instance().clearObjectName(&named);

    // The first part of the component's name comes in capitals, so "auf.legacyhooks" gives "AUF".
    // A named object adds its name and address, an unnamed one its address alone, and no object
    // adds nothing.
    EXPECT_THAT(prefixes, testing::ElementsAre("AUF.mixer (0x" + hex(&named, "%llx") + ")",
                                               "AUF (0x" + hex(&unnamed, "%llx") + ")", "AUF",
                                               "VTNET.mixer (0x" + hex(&named, "%llx") + ")"));
}

TEST_F(LegacyHooks, SeeThePrefixesThatFiltersChoose) {
    struct Case {
        const char* text;
        // A sum of 1 for the text, 2 for the component, 4 for the object's name and 8 for its
        // address. So 12 gives "obj (0xO)", and the brackets vanish when the address stands alone,
        // as with 8.
        unsigned parts;
        bool withObject;
        std::string expected;  // with K for the component, and O for the address
    };
    // With parts 3 the component should follow the text, but the prefix ends after 255 characters,
    // so only x's are left.
    static const std::string longText(300, 'x');
    const Case cases[] = {
        {"T", 0, true, ""},
        {"T", 1, true, "T"},
        {"T", 2, true, "K"},
        {"T", 3, true, "T.K"},
        {"T", 4, true, "obj"},
        {"T", 6, true, "K.obj"},
        {"T", 7, true, "T.K.obj"},
        {"T", 8, true, "0xO"},
        {"T", 9, true, "T (0xO)"},
        {"T", 12, true, "obj (0xO)"},
        {"T", 15, true, "T.K.obj (0xO)"},
        {"T", 15, false, "T.K"},
        {nullptr, 9, true, "0xO"},
        {longText.c_str(), 3, true, std::string(255, 'x')},
    };
    Hooked hooked("f-");
    void* const hook = aufLogHookInstallEx(Hooked::onLine, &hooked);
    int object = 0;
    int unnamed = 0;
    auf::LogFactory::instance().setObjectName(&object, "obj");
    std::vector<std::string> expected;
    // A list never moves its elements, so the pointers from c_str() stay valid while more names
    // are added.
    static std::list<std::string> names;  // Components keep their names.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& test = cases[i];
        // A component for each case keeps its filter away from the lines of the others.
        const std::string& name = names.emplace_back("legacyprefix.case" + std::to_string(i));
        auf::LogComponent* const component = auf::createLogComponent(name.c_str(), "A test case");
        auf::InstalledLogFilter* const filter = auf::LogFactory::instance().addFilter(
            auf::createLegacyLogLinePrefixInjector(test.text, test.parts), 0, component->name());
        AUF_LOG_OBJECT(component, test.withObject ? &object : nullptr, auf::LL_Warning, "f-line");
        // The line has to pass its filter before the filter is removed, so the queue is emptied
        // here.
        auf::logFlush();
        auf::LogFactory::instance().removeFilter(filter);

        std::string prefix = test.expected;
        // Case 10 turns "T.K.obj (0xO)" into "T.legacyprefix.case10.obj (0x...)". The inserted
        // name has no capital O, so the next search still finds the placeholder.
        if (const auto at = prefix.find('K'); at != std::string::npos) {
            prefix.replace(at, 1, name);
        }
        if (const auto at = prefix.find('O'); at != std::string::npos) {
            // This injector pads the address to at least eight digits; the one used after the loop
            // does not pad.
            prefix.replace(at, 1, hex(&object, "%08llx"));
        }
        expected.push_back(prefix);
    }
    // The filter of case 0 was removed in the loop, so this one alone shapes the next line.
    auf::InstalledLogFilter* const filter = auf::LogFactory::instance().addFilter(
        auf::createLegacyLogLineObjectNamePrefixInjector(nullptr), 0, "legacyprefix.case0");
    AUF_LOG_OBJECT(auf::createLogComponent("legacyprefix.case0", "A test case"), &unnamed, auf::LL_Warning,
                   "f-unnamed");
    expected.push_back("(0x" + hex(&unnamed, "%llx") + ")");

    std::vector<std::string> prefixes;
    // Lines arrive in the order in which they were logged, so each prefix is compared with the
    // expectation at its own position.
    for (const Seen& seen : hooked.lines()) prefixes.push_back(seen.prefix);
    auf::LogFactory::instance().removeFilter(filter);
    aufLogHookRemove(hook);
    auf::LogFactory::instance().clearObjectName(&object);
    EXPECT_EQ(prefixes, expected);
}

// These hooks get only an int and no pointer to an object, so the calls are collected in a static
// vector.
struct HookCalls {
    static inline std::vector<std::string> calls;
    static void onStart(int argument) { calls.push_back("start " + std::to_string(argument)); }
    static void onStop(int argument) { calls.push_back("stop " + std::to_string(argument)); }
};

TEST_F(LegacyHooks, OfStartAndStopRunOnceEachWithTheirArgument) {
    EXPECT_FALSE(aufLogStartHookInstall(nullptr, 0));
    ASSERT_TRUE(aufLogStartHookInstall(HookCalls::onStart, 7));
    // There is room for one start hook at a time, so a second is refused while the first is
    // installed.
    EXPECT_FALSE(aufLogStartHookInstall(HookCalls::onStop, 8));
    ASSERT_TRUE(aufLogStopHookInstall(HookCalls::onStop, 9));
    // A removal has to name both the function and the argument that were installed; one of the two
    // is not enough.
    EXPECT_FALSE(aufLogStopHookRemove(HookCalls::onStop, 10));
    EXPECT_FALSE(aufLogStopHookRemove(HookCalls::onStart, 9));

    // Stopping runs the stop hook and starting again runs the start hook, hence the order "stop
    // 9", "start 7".
    auf::stop();
    ASSERT_TRUE(auf::init());
    EXPECT_THAT(HookCalls::calls, testing::ElementsAre("stop 9", "start 7"));

    EXPECT_TRUE(aufLogStartHookRemove(HookCalls::onStart, 7));
    EXPECT_FALSE(aufLogStartHookRemove(HookCalls::onStart, 7));
    EXPECT_TRUE(aufLogStopHookRemove(HookCalls::onStop, 9));
    // With both hooks removed, another round must add nothing to the two calls.
    auf::stop();
    ASSERT_TRUE(auf::init());
    EXPECT_EQ(HookCalls::calls.size(), 2U);
}

// A record as the log thread would give a hook.
AufLogLineMetadata metadataOf(unsigned thread, unsigned pool, unsigned strand) {
    // Clears every member that is not set below, so a record starts without a prefix or renderer.
    AufLogLineMetadata metadata = {};
    metadata.context = {thread, pool, strand};
    // Static, so that all records share one time and the test can compare them with a single clock
    // text.
    static const qel::HidingSystemTime now = qel::localTimestamp();
    metadata.timestamp = now;
    metadata.facility = 1;
    metadata.lineFlag = 1;
    return metadata;
}

// Wraps whatever text it is given, newline included: "h\n" becomes "[h\n]".
class Brackets final : public auf::ILogLineRenderer {
public:
    void render(char* out, std::size_t outSize, const char* text,
                const AufLogLineMetadata* /*metadata*/) override {
        std::snprintf(out, outSize, "[%s]", text);
    }
};

TEST(LegacyLineExample, DecoratesTheTextsThatStartALine) {
    const AufLogLineMetadata plain = metadataOf(5, 0xFFFFFFFF, 0);
    std::tm time = {};
    const int milliseconds = qel::localTime(plain.timestamp, &time);
    // A text such as "12:34:56.789 " has 13 characters, so it fits with its terminator.
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d ", time.tm_hour, time.tm_min, time.tm_sec,
                  milliseconds);
    const std::string head = std::string(clock) + "T#5 ";

    EXPECT_STREQ(aufLogLineExample(nullptr, &plain), "");
    // Each call depends on the ones before it: a text without a newline leaves the line open, and
    // the next text of the same record continues it without a head. The order of these checks
    // therefore matters.
    EXPECT_EQ(aufLogLineExample("first\n", &plain), head + "first\n");
    EXPECT_EQ(aufLogLineExample("a", &plain), head + "a");
    const char* const continued = "b";
    // Both sides are pointers, so this asks for the very same pointer back, not just for equal
    // text.
    EXPECT_EQ(aufLogLineExample(continued, &plain), continued);
    EXPECT_EQ(aufLogLineExample("c\n", &plain), std::string("c\n"));
    EXPECT_EQ(aufLogLineExample("d", &plain), head + "d");  // The line before had ended.

    const AufLogLineMetadata stranded = metadataOf(5, 3, 9);
    // "d" left its line open, yet this text gets a head; its record names another pool and strand.
    // The strand is shown and pool 3 is not.
    EXPECT_EQ(aufLogLineExample("e\n", &stranded), std::string(clock) + "T#5 S.9 e\n");
    const AufLogLineMetadata pooled = metadataOf(6, 0xFFFFFFF0, 0);
    EXPECT_EQ(aufLogLineExample("f\n", &pooled), std::string(clock) + "T#6 P.? f\n");

    AufLogLineMetadata prefixed = plain;
    auf::SimpleLogLinePrefix prefix("MIX");
    auf::logLineMetadataSetLogLinePrefix(&prefixed, &prefix);
    EXPECT_EQ(aufLogLineExample("g\n", &prefixed), head + "MIX: g\n");
    Brackets brackets;
    auf::logLineMetadataSetLogLineRenderer(&prefixed, &brackets);
    // With a renderer the expected line has no "MIX: ", although the record still holds the
    // prefix.
    EXPECT_EQ(aufLogLineExample("h\n", &prefixed), head + "[h\n]");

    const std::string longLine = std::string(3000, 'x') + "\n";
    const std::string cut = aufLogLineExample(longLine.c_str(), &plain);
    // The head takes 13 characters for the clock and 4 for "T#5 ", which leaves 2027 x's before
    // the newline. The newline survives the cut.
    EXPECT_EQ(cut.size(), 2045U);
    EXPECT_EQ(cut, head + std::string(2045 - head.size() - 1, 'x') + "\n");
}

TEST_F(LegacyHooks, AssertionFailuresAreLoggedAndReturnFalse) {
    const test::LogCapture runtime("auf");
    const test::LogCapture legacy("legacy");
    // The expression and its place go to the "auf" component, the formatted message to "legacy".
    EXPECT_FALSE(auf::_logFail("x > 0", "mixer.cpp", 12, false, false, "x is %d", -1));
    // A null expression drops the quoted part, and a null format logs no message, so the legacy
    // capture holds one line only.
    EXPECT_FALSE(auf::_logFail(nullptr, "mixer.cpp", 13, false, false, nullptr));
    EXPECT_THAT(runtime.texts(), test::hasLineWith("expression untrue : 'x > 0' (mixer.cpp:12)"));
    EXPECT_THAT(runtime.texts(), test::hasLineWith("expression untrue (mixer.cpp:13)"));
    EXPECT_THAT(legacy.texts(), testing::ElementsAre(testing::HasSubstr("x is -1")));
}

TEST_F(LegacyHooks, AFatalAssertionFailureEndsTheProcess) {
    // The fourth argument is true here and false in the test above, where the call returns.
    EXPECT_FATAL(auf::_logFailBacktrace("ready", "mixer.cpp", 14, true, false, "not %s", "ready"), 0,
                 "expression untrue : 'ready' (mixer.cpp:14)");
}

}  // namespace
