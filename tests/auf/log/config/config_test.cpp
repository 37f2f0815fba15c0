/*
 * Drives the log configuration end to end: a test may write "ul.conf", start the runtime, change
 * settings through the config calls, log the lines that triggers wait for, and then look at
 * levels, saved text, dumps and listener calls. Settings are read while the runtime starts, so the
 * file must be written before start(), and a restart shows what was really saved. Dumps land in a
 * folder under the temp directory and are read back by replaying them into a recording appender.
 * Listener calls arrive on another thread and are collected under a lock until the test has enough
 * of them.
 */
#include "auf/log/config.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auf/log/file.hpp"
#include "auf/thread_pool.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace config = auf::log_config;
using auf::IntrusivePtr;
using auf::LogFactory;
using auf::makeIntrusive;
using test::hasLineWith;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Both components live as long as the process, so a level set in one test is still there in the
// next. "cfgtest.net" lies below "cfgtest", and a level set on the parent goes to the child too.
auf::LogComponent* g_log = auf::createLogComponent("cfgtest", "", true);
auf::LogComponent* g_netLog = auf::createLogComponent("cfgtest.net", "", true);

// The statements that the triggers wait for, and their keys.
void logStep(const char* step, int value) { AUF_LOG(g_log, auf::LL_Warning, "step %s %d", step, value); }
void logReset() { AUF_LOG(g_log, auf::LL_Warning, "start over"); }
// A key is made from the file name and the format text, so each format here must equal the one in
// its log statement letter for letter, and both must stay in the same source file. Otherwise the
// triggers would wait for lines that are not logged.
constexpr unsigned kStepKey = auf::internal::messageKey(__FILE__, "step %s %d");
constexpr unsigned kResetKey = auf::internal::messageKey(__FILE__, "start over");

fs::path dumpFolder() {
    qel::Path folder;
    EXPECT_EQ(qel::pathInitFromLocation(folder, qel::PL_TEMP_DIR), qel::FE_NONE);
    EXPECT_TRUE(folder.appendComp("orvane_logs"));
    return folder.stringValue();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted to give a stable result.
    std::ranges::sort(names);
    return names;
}

qel::Path pathOf(const std::string& text) {
    qel::Path path;
    EXPECT_TRUE(qel::pathFromFilename(path, text.c_str()));
    return path;
}

// The vector first offers room for 16 entries, and is then cut to the number that the call
// reports.
std::vector<config::LogFile> recordedDumps() {
    std::vector<config::LogFile> files(16);
    files.resize(config::internal::listLogFiles(files.data(), static_cast<unsigned>(files.size())));
    return files;
}

// Builds a trigger that fires once both "step a" and "step b" have been logged. The name and
// matcher calls apply to the condition added last, so their order matters: moving both
// addCondition calls to the front would put both matchers on the second one. Argument 0 is the %s
// of "step %s %d", so logStep("b", 4) matches "b" whatever its number. "start over" discards the
// matches made so far.
IntrusivePtr<config::TriggerConfig> stepTrigger(const char* name, bool reenable = false) {
    auto trigger = config::TriggerConfig::create();
    trigger->setName(name);
    trigger->setReenableAfterTriggering(reenable);
    trigger->addCondition(kStepKey);
    trigger->setConditionName("a");
    trigger->addArgMatcher(0, config::kMatchEqual, "a");
    trigger->addCondition(kStepKey);
    trigger->setConditionName("b");
    trigger->addArgMatcher(0, config::kMatchEqual, "b");
    trigger->setResetCondition(kResetKey);
    trigger->addFilter(g_log, auf::LL_Trace);
    return trigger;
}

// Hands over the whole list of triggers, which takes the place of the previous one. The default
// file options passed with it are what the saved file shows as its "Trigger.File." lines.
void setTriggers(std::initializer_list<IntrusivePtr<config::TriggerConfig>> triggers) {
    const std::vector<IntrusivePtr<config::TriggerConfig>> list(triggers);
    config::internal::setLogTriggerConfig(list.data(), static_cast<unsigned>(list.size()),
                                          auf::LogFileOptions::create());
}

void setBuffer(unsigned size) {
    const auto options = auf::ILogBuffer::createBufferOptions();
    if (size != 0) options->addStore(size, auf::LL_Trace);
    config::setLogBufferConfig(options);
}

IntrusivePtr<auf::ILogBuffer::FilterOptions> everyLine() {
    auto filter = auf::ILogBuffer::createFilterOptions();
    filter->addComponentLevel(LogFactory::instance().rootComponent(), 0);
    return filter;
}

// What a dump replays to: the lines of the test's component, newest first, as "reset" or their arguments (the
// dump has no formats).
std::vector<std::string> replayed(const qel::Path& dump) {
    // The lines go through a detached factory, which keeps them apart from the shared instance
    // whose buffer and triggers the test is using. The recorder is held here by its own pointer,
    // so its lines can still be read after the factory is destroyed.
    const auto recorder = makeIntrusive<test::RecordingAppender>();
    LogFactory* const factory = LogFactory::createDetachedInstance();
    factory->addAppender(recorder, auf::kLogInstallLockFree);
    EXPECT_EQ(factory->replayLogFile(dump, auf::ReplayLogOptions::create()), qel::FE_NONE);
    LogFactory::destroyDetachedInstance(factory);
    std::vector<std::string> texts;
    for (const auto& line : recorder->lines()) {
        if (line.key == kResetKey) texts.emplace_back("reset");
        // The text is cut after the first ": ", which leaves the arguments alone, as in "b 4".
        // Lines with other keys, such as those of other components caught in the same dump, are
        // dropped.
        if (line.key == kStepKey) texts.push_back(line.text.substr(line.text.find(": ") + 2));
    }
    return texts;
}

// One call to a listener. The file is empty for "triggered", and the thread is the one that the
// call ran on, taken inside the call itself.
struct Told {
    std::string what;
    std::string trigger;
    std::string file;
    qel::HidingSystemTime time;
    unsigned thread;
};

// Records calls made on the transport's thread for a test that waits on its own thread, so the
// list is touched only under the mutex. The list is not emptied between waits: counts run from the
// listener's creation, and await(2) after await(1) waits for one more call.
class Listener final : public config::ITriggerListener, public auf::ReferenceCounted {
public:
    void triggered(const IntrusivePtr<config::TriggerConfig>& trigger,
                   const qel::HidingSystemTime& time) override {
        add({"triggered", trigger->name(), "", time, threadCurrentId()});
    }
    void logDumped(const IntrusivePtr<config::TriggerConfig>& trigger, const qel::Path& file,
                   const qel::HidingSystemTime& time) override {
        add({"logDumped", trigger->name(), file.stringValue(), time, threadCurrentId()});
    }

    // The first `count` calls, once they have come.
    std::vector<Told> await(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate covers calls that came before the wait as well as spurious wakeups. On a
        // timeout the expectation fails but the list is still returned, possibly shorter than
        // asked, so callers check its size or use at() before they index it. It can also be
        // longer, if more calls have come.
        EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::microseconds(test::kPatienceUs),
                                      [&] { return told_.size() >= count; }));
        return told_;
    }

private:
    void add(Told told) {
        const std::lock_guard lock(mutex_);
        told_.push_back(std::move(told));
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Told> told_;
};

// A transport with a thread of its own, and that thread's id.
struct ListenerThread {
    // The default initializers below run before this body, so the transport exists by the time it
    // is asked to run the lambda. Tests compare the id with that of each call, to see that
    // listeners are called on their own transport and not on the thread that logged.
    ListenerThread() {
        test::runOn(transport, [&] { id = threadCurrentId(); });
    }
    IntrusivePtr<auf::ThreadPoolTransport> transport =
        auf::createSingleThreadedThreadPoolTransport("cfgtest listener", nullptr);
    unsigned id = 0;
};

// Each test has the module on, "ul.conf" in the program's own folder and an empty dump folder, which only
// this program uses while it runs.
class LogConfigTest : public testing::Test {
protected:
    // Removes what an earlier test or run left behind; removing a missing file or creating an
    // existing folder is no error. The level is set again because a test may have left another one
    // on the shared component, which could hold back the lines that the triggers need.
    void SetUp() override {
        fs::remove(file_);
        fs::create_directories(dumps_);
        for (const auto& entry : fs::directory_iterator(dumps_)) fs::remove(entry.path());
        g_log->setLevel(auf::LL_Trace);
    }
    void TearDown() override {
        if (started_) auf::stop();
    }

    void start() {
        // A failed assertion leaves only this function, not the test that called it. The flag then
        // stays false, so TearDown does not stop a runtime that did not start.
        ASSERT_TRUE(auf::init());
        started_ = true;
    }
    void stop() {
        auf::stop();
        started_ = false;
    }
    // A file that does not exist yet reads as an empty text, which some tests rely on.
    std::string savedFile() const { return test::readFile(file_); }

    const std::string file_ = (fs::current_path() / "ul.conf").string();
    const fs::path dumps_ = dumpFolder();
    bool started_ = false;

private:
    const test::Override<char> enable_{config::g_enableLogConfig, 1};
    // This holds a pointer into the characters of file_, so file_ has to be declared before it:
    // members are built in the order of declaration and destroyed in reverse.
    const test::Override<const char*> location_{config::g_logConfigLocation, file_.c_str()};
};

TEST_F(LogConfigTest, DoesNothingWhileDisabled) {
    const test::Override<char> disabled(config::g_enableLogConfig, 0);
    test::writeFile(file_, "ComponentLevels=cfgtest.net:ERROR\n");
    // 33 is a level that neither the file nor the later call asks for, so finding it unchanged
    // after both shows that both were ignored.
    g_netLog->setLevel(33);
    start();
    EXPECT_EQ(g_netLog->level(), 33);
    const config::ComponentLevel levels[] = {{g_netLog, auf::LL_Warning}};
    config::internal::setLogLevelConfig(levels, 1);
    EXPECT_EQ(g_netLog->level(), 33);
    EXPECT_EQ(savedFile(), "ComponentLevels=cfgtest.net:ERROR\n");
}

TEST_F(LogConfigTest, AFileOfCommentsSetsTheRootLevelAndInstallsNothing) {
    test::writeFile(file_, "# nothing\n\n   \n#ComponentLevels=TRACE\n");
    // Set to something else first, so that Debug4 afterwards can only come from the start. A file
    // without any root level still gives the root this default.
    LogFactory::instance().rootComponent()->setLevel(auf::LL_Error);
    start();
    EXPECT_EQ(LogFactory::instance().rootComponent()->level(), auf::LL_Debug4);
    // With no buffer there is nothing to dump, and the returned path has no text.
    EXPECT_TRUE(config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create()).stringValue() == nullptr);
    EXPECT_EQ(savedFile(), "# nothing\n\n   \n#ComponentLevels=TRACE\n");  // not written at start
}

TEST_F(LogConfigTest, ComponentLevelsSetTheirComponentsAndTheRoot) {
    test::writeFile(file_, "ComponentLevels=cfgtest.net:WARN\n");
    start();
    EXPECT_EQ(g_netLog->level(), auf::LL_Warning);
    EXPECT_EQ(LogFactory::instance().rootComponent()->level(), auf::LL_Debug4);
    stop();
    // A level without a component name belongs to the root, and takes the place of the Debug4 that
    // the first half of the test expects.
    test::writeFile(file_, "ComponentLevels=DEBUG2\n");
    start();
    EXPECT_EQ(LogFactory::instance().rootComponent()->level(), auf::LL_Debug2);
}

TEST_F(LogConfigTest, ABadFileChangesNothingAndSaysWhy) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Each text has a fault after or among lines that are good by themselves, which shows that
    // nothing is applied until the whole file has been read. 8589934592 is 2^33, which does not
    // fit in 32 bits and would become 0 if cut to them. The last two cases set a property of a
    // trigger or a dump before any line has opened one, as "Trigger.Name" and "LogFile.Path" do.
    const Case cases[] = {
        {"ComponentLevels=ERROR\nComponentLevels=cfgtest.net:ERROR\nBuffer.Buffer=4096:TRACE\n# ok so far\n"
         "Appender.Colour=blue\n",
         "Bad config in ul.conf: Appender.Colour=blue"},
        {"ComponentLevels=cfgtest.net:ERROR\nAppender.MaxSize=abc\n",
         "Bad config in ul.conf: Appender.MaxSize=abc"},
        {"Buffer.Buffer=4096:TRACE\nAppender.MaxSize=8589934592\n",
         "Bad config in ul.conf: Appender.MaxSize=8589934592"},
        {"ComponentLevels=ERROR\nTrigger.Condition.LogId=1\n", "Expected !m_triggerConfigs.empty()"},
        {"Buffer.Buffer=4096:TRACE\nLogFile.Created=5\n", "Expected !m_logFiles.empty()"},
    };
    for (const Case& c : cases) {
        test::writeFile(file_, c.text);
        // The root goes first, because its level also reaches the components below it and would
        // overwrite the 34.
        LogFactory::instance().rootComponent()->setLevel(33);
        g_netLog->setLevel(34);
        // Made anew for each case and before the start, because the message comes while the file
        // is loaded, and one from an earlier case must not count.
        const test::LogCapture capture("auf.log_config");
        start();
        EXPECT_EQ(LogFactory::instance().rootComponent()->level(), 33) << c.text;
        EXPECT_EQ(g_netLog->level(), 34) << c.text;
        EXPECT_THAT(capture.texts(), hasLineWith(c.says)) << c.text;
        // No buffer was installed, and the file stays as it was.
        EXPECT_EQ(config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create()).stringValue(), nullptr);
        EXPECT_EQ(savedFile(), c.text);
        stop();
    }
}

TEST_F(LogConfigTest, SurvivesSaveStopAndStartInItsFixedOrder) {
    start();
    EXPECT_EQ(savedFile(), "");  // none yet
    const fs::path logFile = fs::current_path() / "calls.log";
    const auto fileOptions = auf::LogFileOptions::create();
    fileOptions->setMaxSize(1 << 20);
    fileOptions->setMaxRotations(2);
    fileOptions->setThreshold(auf::LL_Debug3);
    config::setLogFileConfig(config::kLogFileText, pathOf(logFile.string()), fileOptions);
    setTriggers({stepTrigger("steps")});
    setBuffer(1 << 16);
    // In order: a component's level also goes to those below it.
    const config::ComponentLevel levels[] = {{g_log, 35}, {g_netLog, auf::LL_Error}};
    config::internal::setLogLevelConfig(levels, 2);
    const std::string saved = savedFile();
    // The whole text is compared, which fixes the order of the sections: levels, appender, buffer,
    // triggers, although the calls above came as appender, triggers, buffer, levels. Levels with a
    // name are written by name and others as numbers, hence "ERROR" but "35". Sizes are plain
    // bytes, so 1 << 20 becomes 1048576, and keys are hexadecimal. Settings that the test leaves
    // alone are written with their defaults.
    EXPECT_EQ(saved,
              "ComponentLevels=cfgtest:35\n"
              "ComponentLevels=cfgtest.net:ERROR\n"
              "Appender.Type=1\n"
              "Appender.Location=" +
                  logFile.string() +
                  "\n"
                  "Appender.Encryption=0\n"
                  "Appender.MaxSize=1048576\n"
                  "Appender.MaxRotations=2\n"
                  "Appender.Threshold=DEBUG3\n"
                  "Appender.ForceThreshold=2147483647\n"
                  "Buffer.Buffer=65536:TRACE\n"
                  "Buffer.StoreUnsafe=0\n"
                  "Trigger.Name=steps\n"
                  "Trigger.KivNs=\n"
                  "Trigger.IncludeUnsafe=0\n"
                  "Trigger.ReenableAfterTriggering=0\n"
                  "Trigger.Condition.LogId=" +
                  (std::stringstream() << std::hex << kStepKey).str() +
                  "\n"
                  "Trigger.Condition.Name=a\n"
                  "Trigger.Condition.Matcher=0==a\n"
                  "Trigger.Condition.LogId=" +
                  (std::stringstream() << std::hex << kStepKey).str() +
                  "\n"
                  "Trigger.Condition.Name=b\n"
                  "Trigger.Condition.Matcher=0==b\n"
                  "Trigger.ResetCondition.LogId=" +
                  (std::stringstream() << std::hex << kResetKey).str() +
                  "\n"
                  "Trigger.ResetCondition.Name=\n"
                  "Trigger.Filter=cfgtest:TRACE\n"
                  "Trigger.File.MaxSize=104857600\n"
                  "Trigger.File.Encoding=0\n"
                  "Trigger.File.Encryption=0\n");
    stop();

    // Moves the level away from the saved one, so that Error after the restart must have come from
    // the file.
    g_netLog->setLevel(auf::LL_Trace);
    start();
    EXPECT_EQ(g_netLog->level(), auf::LL_Error);
    EXPECT_EQ(g_log->level(), 35);
    AUF_LOG(g_netLog, auf::LL_Error, "into the file again");
    // The same settings change nothing, so the file is not written.
    fs::remove(file_);
    config::internal::setLogLevelConfig(levels, 2);
    config::setLogFileConfig(config::kLogFileText, pathOf(logFile.string()), fileOptions);
    setBuffer(1 << 16);
    EXPECT_FALSE(fs::exists(file_));
    // The trigger and the buffer came back too.
    const auto listener = makeIntrusive<Listener>();
    const ListenerThread thread;
    config::addLogTriggerListener(thread.transport, listener);
    logStep("a", 1);
    logStep("b", 2);
    // "logDumped" needs both a trigger that fires and a buffer to dump; with the trigger alone the
    // call would be "triggered".
    EXPECT_EQ(listener->await(1).at(0).what, "logDumped");
    stop();
    EXPECT_THAT(test::readFile(logFile), HasSubstr("into the file again"));
}

TEST_F(LogConfigTest, ASaveThatCannotFinishKeepsTheOldFile) {
    test::writeFile(file_, "ComponentLevels=cfgtest.net:ERROR\n");
    start();
    const test::LogCapture capture("auf.log_config");
    const config::ComponentLevel levels[] = {{g_netLog, auf::LL_Warning}};
    {
        // Nobody may replace the file while this is open.
        const std::wstring wide = fs::path(file_).wstring();
        // A share mode of 0 keeps others from opening, replacing or deleting the file while the
        // handle is open. It keeps them from reading too, so the handle is closed before
        // savedFile() is called.
        const HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        config::internal::setLogLevelConfig(levels, 1);
        CloseHandle(held);
    }
    EXPECT_THAT(capture.texts(), hasLineWith("Could not write to ul.conf"));
    EXPECT_EQ(savedFile(), "ComponentLevels=cfgtest.net:ERROR\n");
    // The new text goes to a temporary file first, and a save that fails must not leave that
    // behind.
    EXPECT_THAT(namesIn(fs::current_path()), Not(testing::Contains(testing::EndsWith(".tmp"))));
    EXPECT_EQ(g_netLog->level(), auf::LL_Warning);  // applied all the same, and saved with the next change
    stop();

    // Here the folder itself is missing. Starting copes with that, as with any missing file, and
    // the trouble shows when a change has to be saved. The message differs from the one above, so
    // the same capture can serve both halves.
    const std::string missing = (fs::current_path() / "gone" / "ul.conf").string();
    const test::Override<const char*> elsewhere(config::g_logConfigLocation, missing.c_str());
    start();
    config::internal::setLogLevelConfig(levels, 1);
    EXPECT_THAT(capture.texts(), hasLineWith("Could not open ul.conf"));
}

TEST_F(LogConfigTest, EqualSettingsAreNoChange) {
    start();
    const test::LogCapture capture("auf.log_config");
    const config::ComponentLevel levels[] = {{g_netLog, auf::LL_Error}};
    const std::vector<qel::Path> maps{pathOf(fs::current_path().string())};
    const auto fileOptions = auf::LogFileOptions::create();
    const qel::Path logPath = pathOf((fs::current_path() / "calls.blog").string());
    // Pairs each message with a change that can be made twice. The buffer options are built anew
    // on each call, so they have to be compared by content and not by pointer.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"Log levels updated, no change", [&] { config::internal::setLogLevelConfig(levels, 1); }},
        {"Log file updated, no change",
         [&] { config::setLogFileConfig(config::kLogFileBinary, logPath, fileOptions); }},
        {"Buffer updated, no change", [] { setBuffer(4096); }},
        {"LogMap filter search paths updated, no change", [&] { config::setLogMapFilterConfig(maps); }},
    };
    for (const auto& [says, change] : changes) {
        change();
        // The first call must have written the file; otherwise its absence after the second call
        // would prove nothing.
        ASSERT_TRUE(fs::exists(file_)) << says;
        fs::remove(file_);
        change();
        EXPECT_FALSE(fs::exists(file_)) << says;
        EXPECT_THAT(capture.texts(), hasLineWith(says));
    }
}

TEST_F(LogConfigTest, RefusesTextsThatWouldAddLinesToTheFile) {
    start();
    const test::LogCapture capture("auf.log_config");
    // Written as it is, this name would end its own line and start another, which the next load
    // would take for a real setting of the root level. Metadata values and component names below
    // carry the same kind of break. Nothing is saved before or between these attempts, so the file
    // must stay absent throughout.
    auto trigger = stepTrigger("steps\nComponentLevels=TRACE");
    setTriggers({trigger});
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_THAT(capture.texts(), hasLineWith("refused a text with a line break"));
    trigger = stepTrigger("steps");
    trigger->addMetadata("note", "one\ntwo");
    setTriggers({trigger});
    EXPECT_FALSE(fs::exists(file_));
    auf::LogComponent* const odd = LogFactory::instance().component("cfgtest.odd\nAppender.Type=1");
    const config::ComponentLevel levels[] = {{odd, auf::LL_Error}};
    config::internal::setLogLevelConfig(levels, 1);
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(LogConfigTest, ATriggerDumpsTheBufferAndTellsItsListeners) {
    start();
    setBuffer(1 << 16);
    setTriggers({stepTrigger("steps")});
    const auto listener = makeIntrusive<Listener>();
    const ListenerThread thread;
    config::addLogTriggerListener(thread.transport, listener);
    const test::LogCapture capture("cfgtest");

    // The first "b" is undone by the reset, so "a 3" does not complete the trigger and "b 4" does.
    // "x 2" matches neither condition but is in the buffer, and so in the dump.
    logStep("b", 1);
    logStep("x", 2);
    logReset();  // b is needed again
    logStep("a", 3);
    logStep("b", 4);  // fires here

    const std::vector<Told> told = listener->await(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, "logDumped");
    EXPECT_EQ(told[0].trigger, "steps");
    EXPECT_EQ(told[0].thread, thread.id);
    const auto lines = capture.lines();
    const auto fired =
        std::ranges::find_if(lines, [](const auto& line) { return line.text.ends_with("b 4"); });
    ASSERT_NE(fired, lines.end());
    // The time told is the timestamp of the line that completed the trigger, not the time of the
    // dump or of the call.
    EXPECT_EQ(told[0].time.value, fired->metadata.timestamp.value);
    EXPECT_THAT(replayed(pathOf(told[0].file)), ElementsAre("b 1", "x 2", "reset", "a 3", "b 4"));
    EXPECT_THAT(savedFile(), HasSubstr("LogFile.Path=" + told[0].file + "\nLogFile.Created="));
    EXPECT_THAT(savedFile(), HasSubstr("LogFile.Config.Name=steps\n"));

    // Fired once, it waits for a new configuration: the next listener call is that of another trigger.
    auto sentinel = config::TriggerConfig::create();
    sentinel->setName("sentinel");
    sentinel->addCondition(kResetKey);
    // The equal "steps" trigger keeps its fired state although the list has changed. To show that
    // something does not happen without waiting for a timeout, the sentinel fires last: had "a 5"
    // and "b 6" fired "steps" again, the second call would name "steps".
    setTriggers({stepTrigger("steps"), sentinel});
    logStep("a", 5);
    logStep("b", 6);
    logReset();
    const std::vector<Told> later = listener->await(2);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].trigger, "sentinel");
}

TEST_F(LogConfigTest, WithoutABufferListenersAreToldThatATriggerFired) {
    start();
    setTriggers({stepTrigger("again", true)});
    const auto listener = makeIntrusive<Listener>();
    const ListenerThread thread;
    config::addLogTriggerListener(thread.transport, listener);
    config::addLogTriggerListener(thread.transport, listener);  // told twice
    const auto other = makeIntrusive<Listener>();
    config::addLogTriggerListener(thread.transport, other);
    config::removeLogTriggerListener(other);
    // It waits again once its listeners have been told.
    logStep("a", 0);
    logStep("b", 0);
    // The second pair is logged after both calls for the first have come, since lines logged while
    // the trigger is not yet waiting again would not count. Two firings, told twice each, make the
    // four calls below.
    listener->await(2);
    logStep("a", 1);
    logStep("b", 1);
    const std::vector<Told> told = listener->await(4);
    ASSERT_EQ(told.size(), 4u);
    for (const Told& call : told) {
        EXPECT_EQ(call.what, "triggered");
        EXPECT_EQ(call.thread, thread.id);
    }
    EXPECT_TRUE(recordedDumps().empty());
}

TEST_F(LogConfigTest, TwoDumpsOfOneMillisecondAreNumbered) {
    start();
    setBuffer(1 << 16);
    auto first = stepTrigger("first");
    auto second = stepTrigger("second");
    second->setIncludeUnsafe(true);  // not the same trigger
    setTriggers({first, second});
    const auto listener = makeIntrusive<Listener>();
    const ListenerThread thread;
    config::addLogTriggerListener(thread.transport, listener);
    logStep("a", 1);
    // Both triggers take their time from this one line, so their dumps would have the same name
    // without the number at the end.
    logStep("b", 2);  // completes both, with one time
    std::vector<Told> told = listener->await(2);
    ASSERT_EQ(told.size(), 2u);
    // The test does not depend on which trigger is dumped or told first; sorting by file puts
    // "_00" before "_01".
    std::ranges::sort(told, {}, &Told::file);
    EXPECT_TRUE(told[0].file.ends_with("_00.blog")) << told[0].file;
    EXPECT_TRUE(told[1].file.ends_with("_01.blog")) << told[1].file;
    // The first 19 characters are the time stamp, as in "20240102T030405.006": 8 for the date, 1
    // for the "T", 6 for the time, 1 for the dot and 3 for the milliseconds.
    EXPECT_EQ(fs::path(told[0].file).filename().string().substr(0, 19),
              fs::path(told[1].file).filename().string().substr(0, 19));
}

TEST_F(LogConfigTest, CleaningTheFolderSparesRecordedDumpsAndOtherFiles) {
    start();
    setBuffer(1 << 16);
    const qel::Path recorded = config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create());
    ASSERT_TRUE(recorded.isGood());
    // Older than the recorded one, and all older than any new dump.
    for (int i = 0; i < 11; ++i) {
        // Adding 10 keeps the seconds at two digits, from 10 to 20, so the order of the names is
        // also the order of their times.
        test::writeFile(dumps_ / ("20000101T0000" + std::to_string(10 + i) + ".000_00.blog"), "old");
    }
    // One has a time stamp but another ending, the other has the ending but no time stamp. Neither
    // counts as a dump, so both stay and use up none of the places.
    test::writeFile(dumps_ / "20000101T000000.000.txt", "someone else's");
    test::writeFile(dumps_ / "notes.blog", "someone else's");
    const qel::Path made = config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create());
    ASSERT_TRUE(made.isGood());

    std::vector<std::string> expected{"20000101T000000.000.txt", "notes.blog",
                                      fs::path(recorded.stringValue()).filename().string(),
                                      fs::path(made.stringValue()).filename().string()};
    // Starts at 2 because the two oldest, with seconds 10 and 11, are the ones removed; 2 to 10
    // are the nine that stay.
    for (int i = 2; i < 11; ++i) {
        expected.push_back("20000101T0000" + std::to_string(10 + i) + ".000_00.blog");
    }
    std::ranges::sort(expected);
    // Of the 12 dumps then there, the recorded one and the newest 9 others stay; the new one is the eleventh.
    EXPECT_THAT(namesIn(dumps_), testing::UnorderedElementsAreArray(expected));
}

TEST_F(LogConfigTest, MarkingADumpProcessedForgetsIt) {
    start();
    setBuffer(1 << 16);
    const qel::Path first = config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create());
    const qel::Path second = config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create());
    ASSERT_TRUE(first.isGood() && second.isGood());
    std::vector<config::LogFile> listed = recordedDumps();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, first);
    // There is no trigger configuration because the host asked for this dump itself.
    EXPECT_EQ(listed[0].config, nullptr);

    // Takes the dump off the list and out of the saved file, but leaves the dump itself on disk.
    config::markLogFileProcessed(first);
    listed = recordedDumps();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, second);
    EXPECT_THAT(savedFile(), Not(HasSubstr(std::string("LogFile.Path=") + first.stringValue())));
    EXPECT_THAT(savedFile(), HasSubstr(std::string("LogFile.Path=") + second.stringValue()));
    EXPECT_TRUE(fs::exists(first.stringValue()));

    stop();
    // After a restart the list comes from "ul.conf", so this shows that the removal was saved as
    // well.
    start();
    listed = recordedDumps();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, second);
}

TEST_F(LogConfigTest, ARecordedDumpOutsideTheFolderIsIgnored) {
    // Both names have the form of a dump, so only the folder sets them apart. Neither file is
    // created: an entry is listed even if its dump is not on disk.
    const std::string elsewhere = (fs::current_path() / "20240102T030405.006_00.blog").string();
    const std::string inside = (dumps_ / "20240102T030405.006_01.blog").string();
    test::writeFile(file_, "LogFile.Path=" + elsewhere + "\nLogFile.Path=" + inside + "\n");
    start();
    const std::vector<config::LogFile> listed = recordedDumps();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_STREQ(listed[0].path.stringValue(), inside.c_str());
}

TEST_F(LogConfigTest, MergesABinaryLogIntoADump) {
    // A binary log of two lines, made through a factory of its own.
    std::vector<char> log(1 << 16);
    unsigned written = 0;
    {
        const auto appender =
            auf::createBinaryBufferAppender(log.data(), static_cast<unsigned>(log.size()), &written);
        LogFactory* const factory = LogFactory::createDetachedInstance();
        factory->addAppender(appender, auf::kLogInstallLockFree);
        auf::LogComponent* const component = factory->component("cfgtest");
        for (const char* step : {"m1", "m2"}) {
            const auf::LogLineMetaData line(component, nullptr, auf::LL_Warning, 0, 0);
            // The arguments are packed in the order of "step %s %d" and sent under its key, so
            // replayed() recognises these lines like those of logStep(). The packed temporary
            // lives to the end of this statement, and thus through the dispatch.
            factory->dispatch(line, kStepKey, nullptr, auf::internal::packLogArgs(step, 0).args());
        }
        // The log is closed before its length is used. Only the written bytes are passed on later,
        // not the whole vector, whose rest holds no log data.
        appender->ILogAppender_close();
        LogFactory::destroyDetachedInstance(factory);
    }
    ASSERT_GT(written, 0u);

    start();
    setBuffer(1 << 16);
    logStep("live", 1);
    const auto options = auf::LogFileOptions::create();
    const qel::Path merged = config::mergeAndDumpLogBuffer(log.data(), written, everyLine(), options);
    ASSERT_TRUE(merged.isGood());
    // Oldest first, as the options ask.
    EXPECT_THAT(replayed(merged), ElementsAre("m1 0", "m2 0", "live 1"));
    const std::vector<config::LogFile> listed = recordedDumps();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, merged);
}

TEST_F(LogConfigTest, DumpsNeedABuffer) {
    start();
    const test::LogCapture capture("auf.log_config");
    EXPECT_FALSE(config::dumpLogBuffer(everyLine(), auf::LogFileOptions::create()).isGood());
    // Without a buffer the merge fails just as a plain dump does, here with no log to merge at
    // all.
    EXPECT_FALSE(
        config::mergeAndDumpLogBuffer(nullptr, 0, everyLine(), auf::LogFileOptions::create()).isGood());
    EXPECT_THAT(capture.texts(), hasLineWith("Buffer not enabled, log not dumped"));
}

// Firing takes the module's mutex, which the host's calls hold while they wait for deliveries, for the log
// thread and for pool workers. None of them may wait for another.
TEST_F(LogConfigTest, TriggersFiringWhileTheHostReconfiguresNeverDeadlock) {
    const auto options = auf::LogFileOptions::create();
    std::vector<char> log(4096);
    // There is no expectation in the loop: the test passes by coming to its end. Each cycle starts
    // and stops the runtime anew, so that stopping also meets triggers that are firing.
    for (int cycle = 0; cycle < 6; ++cycle) {
        start();
        setBuffer(1 << 14);
        std::atomic<bool> done = false;
        // Declared after the flag, so the thread is joined before the flag goes away. The lambda
        // takes no stop token and ends only by the flag, which must therefore be set before the
        // join at the end of the cycle.
        std::jthread logger([&] {
            for (int i = 0; !done; ++i) {
                logStep("a", i);
                logStep("b", i);
            }
        });
        for (int round = 0; round < 8; ++round) {
            // Names and sizes alternate so that one round differs from the last; equal settings
            // would be no change and would skip the work that could block. Re-enabling keeps the
            // triggers firing throughout.
            setTriggers({stepTrigger(round % 2 ? "odd" : "even", true)});
            setBuffer(round % 2 ? 1 << 15 : 1 << 14);
            config::dumpLogBuffer(everyLine(), options);
            config::mergeAndDumpLogBuffer(log.data(), 0, everyLine(), options);
        }
        stop();  // while the logger goes on
        done = true;
    }
}

}  // namespace
