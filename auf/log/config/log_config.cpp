// The process's logging configuration: what "ul.conf" holds, what of it is installed, and the dumps.
//
// Every operation holds the module's mutex, also while it installs and removes appenders, and removing an
// appender waits for the deliveries in progress. A trigger decides inside such a delivery that it has fired,
// so it only queues the firing here and leaves it to a worker of the normal pool, which takes the mutex
// there. The log thread therefore never waits for the mutex, and no holder of the mutex waits for anything
// that does.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auf/lockfree/global_pool.hpp"
#include "auf/log/config.hpp"
#include "auf/log/config/config_text.hpp"
#include "auf/log/config/dump_names.hpp"
#include "auf/log/config/lifecycle.hpp"
#include "auf/log/config/log.hpp"
#include "auf/log/config/log_trigger.hpp"
#include "auf/log/core/options.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/file.hpp"
#include "auf/log/logmap.hpp"
#include "auf/log/merge.hpp"
#include "auf/mutex.hpp"
#include "auf/thread_pool.hpp"
#include "platform/files/temporary_file.hpp"
#include "qel/file.hpp"

namespace auf::log_config {

// Read once, by initLogConfig. While it is 0 no module is made, and the host operations below
// return empty results without doing anything.
char g_enableLogConfig = 0;
// The full name of the configuration file, or null for the default place. It is read during start,
// so the text it points to must still exist then.
const char* g_logConfigLocation = nullptr;

namespace internal {

LogComponent* const g_logConfigLog = createLogComponent("auf.log_config", "Unified Logging config API", true);

namespace {

constexpr unsigned kReadChunk = 1024;
// The root component's level when the configuration has no entry for it.
constexpr LogLevel kDefaultRootLevel = LL_Debug4;

// The listener is called through its own transport and not on the thread that handles the firing.
struct Listener {
    IntrusivePtr<ThreadPoolTransport> transport;
    IntrusivePtr<ITriggerListener> listener;
};

// Holds a reference, so a trigger that is replaced while its firing waits in the queue still
// exists when the firing is handled.
struct Firing {
    IntrusivePtr<LogTrigger> trigger;
    qel::HidingSystemTime time;
};

std::string pathText(const qel::Path& path) {
    const char* const text = path.stringValue();
    return text ? text : "";
}

// Empty text gives a default path without a conversion, the counterpart of pathText, which turns a
// path without text into "".
qel::Path pathFromText(const std::string& text) {
    qel::Path path;
    if (!text.empty()) qel::pathFromFilename(path, text.c_str());
    return path;
}

ThreadTransport& normalPool() { return globalThreadPoolTransport(qel::ThreadPoolPriority::kNormal); }

// "[size:LEVEL,...]"
std::string storesText(const std::vector<auf::internal::LogBufferStore>& stores) {
    std::string text = "[";
    for (const auto& store : stores) {
        // The opening bracket is the one character present before the first store, so a longer
        // text means that a store precedes this one.
        if (text.size() > 1) text += ",";
        text += std::to_string(store.size) + ":" + LogFactory::levelToString(store.level);
    }
    return text + "]";
}

// Compares pairwise and in order, so the same stores listed in another order count as a change and
// lead to a new buffer.
bool sameStores(const std::vector<auf::internal::LogBufferStore>& a,
                const std::vector<auf::internal::LogBufferStore>& b) {
    return std::ranges::equal(
        a, b, [](const auto& x, const auto& y) { return x.size == y.size && x.level == y.level; });
}

ConfigValues defaultValues() {
    ConfigValues values;
    const auf::internal::LogOptionValues dumpDefaults;
    // The dump settings start from the option defaults and not from the zeros of DumpFileSettings,
    // so that a text that names none gets the same values as default options.
    values.dumpFile = {dumpDefaults.maxSize, dumpDefaults.encoding, dumpDefaults.encryption};
    return values;
}

// The installed state beside the values it was made from. An operation changes `values` first,
// then calls the matching apply method, then save. Counted references let an operation or a posted
// worker that still holds the object outlive stop; such a latecomer takes the mutex and finds
// `running` false.
class LogConfig final : public ReferenceCounted {
public:
    CheckedMutex mutex{"auf::log_config::LogConfig"};

    // All below are guarded by the mutex.
    void start();
    void stop();
    void save();
    void applyLevels();
    void applyLogFile();
    void applyBuffer();
    void applyLogmapFilter();
    void applyTriggers();
    qel::Path dump(const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                   const IntrusivePtr<LogFileOptions>& fileOptions, const char* data, unsigned size,
                   bool merge);

    // Goes from true to false once, in stop. A new start makes a new object and does not revive
    // this one.
    bool running = true;
    ConfigValues values = defaultValues();
    std::vector<Listener> listeners;
    // Kept beside the installed appender because dumps read the stored lines through it. Null
    // means that no buffer is on, and a firing then reaches the listeners without a dump.
    IntrusivePtr<ILogBuffer> buffer;

    // From any thread, the log thread too: never waits for the mutex.
    void queueFiring(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time);

private:
    void load(std::string& text);
    void dropForeignDumps();
    void fire(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time);
    qel::Path dumpForTrigger(const IntrusivePtr<TriggerConfig>& config, const qel::HidingSystemTime& time);
    void finishDump(ILogAppender& appender, const qel::Path& path,
                    const ILogBuffer::VisitStatistics& statistics);
    void runFirings();
    std::string dumpFolder();
    qel::Path makeDumpPath(const qel::HidingSystemTime& time, const IntrusivePtr<TriggerConfig>& config);
    void forgetDump(const qel::Path& path);
    IntrusivePtr<LogFileOptions> dumpFileOptions() const;

    // Set by start. While it is not a good path, save does nothing and changes last only as long
    // as the process.
    qel::Path file_;
    // The three handles below come from the factory and are what it needs to remove the entry
    // again. They are set to null as they are handed back, so that none is removed twice.
    InstalledLogAppender* fileAppender_ = nullptr;
    InstalledLogAppender* bufferAppender_ = nullptr;
    InstalledLogFilter* logmapFilter_ = nullptr;
    // After applyTriggers it has one trigger per entry of values.triggers, in the same order,
    // including triggers that could not be armed.
    std::vector<IntrusivePtr<LogTrigger>> triggers_;

    // Where both are held, this one is taken after the module's mutex. It covers just the two
    // members below and is held for list operations, which is why the log thread may take it.
    UncheckedMutex firingMutex_{"auf::log_config::LogConfig firings"};
    std::vector<Firing> firings_;  // guarded by firingMutex_
    // True from the moment a worker is to be posted until that worker has taken the list, so that
    // a burst of firings shares one worker.
    bool firingsPosted_ = false;   // guarded by firingMutex_
};

// Taken only for a moment, never around a wait.
UncheckedMutex g_instanceMutex("auf::log_config::instance");
IntrusivePtr<LogConfig> g_instance;

// Hands out a counted reference, so the object stays alive for the caller after the lock is
// released, even if stopLogConfig runs in between.
IntrusivePtr<LogConfig> instance() {
    const std::lock_guard lock(g_instanceMutex);
    return g_instance;
}

// Runs `body` under the mutex of the running module; without one the result is empty.
template <typename Result = void, typename Body>
Result withConfig(Body body) {
    const IntrusivePtr<LogConfig> config = instance();
    if (!config) return Result();
    const std::lock_guard lock(config->mutex);
    // The module may have been stopped between the lookup and the lock, so this has to be asked
    // again under the mutex. The empty result is 0 for a count and a path that is not good for a
    // dump.
    if (!config->running) return Result();
    return body(*config);
}

void removeTrigger(LogTrigger& trigger) {
    // A trigger that did not arm was not installed and has null here. The exchange also makes a
    // second call do nothing.
    if (trigger.installed) LogFactory::instance().removeAppender(std::exchange(trigger.installed, nullptr));
}

// Runs inside a delivery, so it takes no lock but the two short ones. After stopLogConfig there is
// no instance and the firing is dropped.
void onTriggerFired(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time) {
    if (const IntrusivePtr<LogConfig> config = instance()) config->queueFiring(trigger, time);
}

// ---- Start, stop, the file ----

void logFailure(const ParseFailure& failure) {
    switch (failure.error) {
    case ParseError::kNone: break;
    case ParseError::kBadLine:
        AUF_LOG(g_logConfigLog, LL_Warning, "Bad config in ul.conf: %s", failure.line);
        break;
    case ParseError::kNoTrigger:
        AUF_LOG(g_logConfigLog, LL_Error, "Expected !m_triggerConfigs.empty()");
        break;
    case ParseError::kNoDump: AUF_LOG(g_logConfigLog, LL_Error, "Expected !m_logFiles.empty()"); break;
    case ParseError::kDumpHasTrigger:
        AUF_LOG(g_logConfigLog, LL_Error, "Expected !m_logFiles.back().config");
        break;
    }
}

bool configFile(qel::Path& file) {
    // A location given by the host is used as it stands, and no folder is made for it.
    if (g_logConfigLocation) return qel::pathFromFilename(file, g_logConfigLocation);
    if (qel::pathInitFromLocation(file, qel::PL_APP_DATA_DIR) != qel::FE_NONE ||
        !file.appendComp("Vantrel")) {
        return false;
    }
    const qel::FileError error = qel::directoryCreateRecursive(file, 0);
    // A folder that already exists is the normal case after the first run and counts as success.
    return (error == qel::FE_NONE || error == qel::FE_ALREADY_EXISTS) && file.appendComp("ul", "conf");
}

// A file that cannot be opened leaves `text` empty, and start goes on to parse the empty text.
void LogConfig::load(std::string& text) {
    qel::FileError error = qel::FE_NONE;
    void* const file =
        qel::fileOpen(file_, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, error);
    if (file == qel::kInvalidFile) {
        AUF_LOG(g_logConfigLog, LL_Warning, "File not found: %s", pathText(file_));
        return;
    }
    char chunk[kReadChunk];
    int read = 0;
    // The loop ends with 0 at the end of the file and with a negative number on failure, which the
    // check after the close tells apart.
    while ((read = qel::fileRead(file, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(read));
    }
    qel::fileClose(file);
    if (read < 0) {
        AUF_LOG(g_logConfigLog, LL_Error, "Failed to read from ul.conf");
        // What was read before the failure is thrown away, because a text cut off in the middle
        // could still parse and install half a configuration.
        text.clear();
    }
}

void LogConfig::start() {
    if (!configFile(file_)) AUF_LOG(g_logConfigLog, LL_Error, "auf::log_config: no place for ul.conf");
    std::string text;
    if (file_.isGood()) load(text);
    // Parsed into a separate object, so that a refused text leaves `values` at the defaults and
    // installs nothing. The module still runs after that, and the next operation that saves writes
    // its own values over the refused file.
    ConfigValues parsed = defaultValues();
    ParseFailure failure;
    if (!parseConfig(text, parsed, failure)) {
        logFailure(failure);
        return;
    }
    values = std::move(parsed);
    // Done before any use of the recorded dumps. The dropped entries leave the file itself with
    // the next save, since start writes nothing.
    dropForeignDumps();
    applyLevels();
    applyLogFile();
    applyBuffer();
    applyLogmapFilter();
    applyTriggers();
}

void LogConfig::stop() {
    // Set under the mutex before anything is taken down, so a worker or host operation waiting for
    // the mutex finds the module stopped and leaves.
    running = false;
    if (bufferAppender_) LogFactory::instance().removeAppender(std::exchange(bufferAppender_, nullptr));
    buffer.reset();
    fileAppender_ = nullptr;  // The factory removes it when logging stops, after the closing lines.
    // Just forgotten, not removed: the filter goes on working until logging stops.
    logmapFilter_ = nullptr;
    // Removing waits for deliveries in progress, so after this loop these triggers can queue no
    // more firings. That is why the queue is emptied after it.
    for (const auto& trigger : triggers_) removeTrigger(*trigger);
    triggers_.clear();
    listeners.clear();
    const std::lock_guard lock(firingMutex_);
    firings_.clear();
}

// Writes the whole configuration anew each time. A failure is logged and does not undo the change
// in memory, which stays in force until the module stops.
void LogConfig::save() {
    if (!file_.isGood()) return;
    qel::internal::TemporaryFile temporary(file_);
    if (!temporary.isOpen()) {
        AUF_LOG(g_logConfigLog, LL_Error, "Could not open ul.conf");
        return;
    }
    // The commit is reached only when the whole text has been written, so a failed write does not
    // put a partial text in place.
    if (!temporary.write(writeConfig(values)) || !temporary.commit()) {
        AUF_LOG(g_logConfigLog, LL_Error, "Could not write to ul.conf");
    }
}

// ---- Applying ----

void LogConfig::applyLevels() {
    LogComponent* const root = LogFactory::instance().rootComponent();
    if (std::ranges::find(values.levels, root, &ComponentLevel::component) == values.levels.end()) {
        root->setLevel(kDefaultRootLevel);
    }
    for (const ComponentLevel& entry : values.levels) {
        AUF_LOG(g_logConfigLog, LL_Debug2, "Log levels updated, setting %s->%s", entry.component->name(),
                LogFactory::levelToString(entry.level));
        entry.component->setLevel(entry.level);
    }
}

void LogConfig::applyLogFile() {
    LogFactory& factory = LogFactory::instance();
    if (fileAppender_) {
        AUF_LOG(g_logConfigLog, LL_Debug2, "Log file updated, removing existing log file");
        // The old file is taken out before a new one is created, because both may have the same
        // path.
        factory.removeAppender(std::exchange(fileAppender_, nullptr));
    }
    const LogFileSettings& settings = values.logFile;
    if (settings.type == kLogFileNone) return;
    const auto options = LogFileOptions::create();
    options->setMaxSize(settings.maxSize);
    options->setMaxRotations(settings.maxRotations);
    options->setEncryption(settings.encryption);
    options->setThreshold(settings.threshold);
    options->setForceThreshold(settings.forceThreshold);
    const qel::Path path = pathFromText(settings.path);
    // Any type other than binary and none gives a text file.
    const IntrusivePtr<ILogAppender> appender = settings.type == kLogFileBinary
                                                    ? createBinaryFileLogAppender(path, options)
                                                    : createTextFileLogAppender(path, options);
    // The settings stay in `values` although no file is open, so the next start tries them again.
    if (!appender) return;
    fileAppender_ = factory.addAppender(appender, 0, nullptr);
    AUF_LOG(g_logConfigLog, LL_Debug2,
            "Log file updated, adding log file MaxSize=%u MaxRotations=%d Encryption=%d File=%s",
            settings.maxSize, settings.maxRotations, settings.encryption, settings.path);
}

// Always builds a new buffer, so the lines held by the old one are lost. Callers therefore check
// for an unchanged configuration first.
void LogConfig::applyBuffer() {
    LogFactory& factory = LogFactory::instance();
    if (bufferAppender_ || buffer) {
        AUF_LOG(g_logConfigLog, LL_Debug2, "Buffer updated, removing existing buffer");
        // Uninstalled before the reference is dropped, so no line is still on its way to the old
        // buffer from here on.
        if (bufferAppender_) factory.removeAppender(std::exchange(bufferAppender_, nullptr));
        buffer.reset();
    }
    // No stores means that the buffer is turned off.
    if (values.buffers.empty()) return;
    AUF_LOG(g_logConfigLog, LL_Debug2, "Buffer updated, adding new buffer (storeUnsafe=%d,levels=%s)",
            values.storeUnsafe ? 1 : 0, storesText(values.buffers));
    const auto options = ILogBuffer::createBufferOptions();
    for (const auto& store : values.buffers) options->addStore(store.size, store.level);
    options->setStoreUnsafe(values.storeUnsafe);
    buffer = createLogBuffer(options);
    if (buffer) bufferAppender_ = factory.addAppender(buffer, 0, nullptr);
}

void LogConfig::applyLogmapFilter() {
    LogFactory& factory = LogFactory::instance();
    if (logmapFilter_) {
        AUF_LOG(g_logConfigLog, LL_Debug2, "LogMap filter updated, removing existing filter");
        factory.removeFilter(std::exchange(logmapFilter_, nullptr));
    }
    // Without search paths there is no filter at all, and the old one is already gone by now.
    if (values.logmapPaths.empty()) return;
    AUF_LOG(g_logConfigLog, LL_Debug2, "LogMap filter updated, adding new filter");
    std::vector<qel::Path> paths;
    paths.reserve(values.logmapPaths.size());
    for (const std::string& text : values.logmapPaths) paths.push_back(pathFromText(text));
    if (const auto filter = createLogmapFilter(paths, kLogmapSkipHidden)) {
        logmapFilter_ = factory.addFilter(filter, 0, nullptr);
    }
}

// Changes as little as possible: a trigger whose configuration is still wanted stays installed
// with the progress it has made. With A and B installed and B and C wanted, B moves to the first
// place of `wanted`, A is removed and C is made for the second place.
void LogConfig::applyTriggers() {
    std::vector<IntrusivePtr<LogTrigger>> previous = std::exchange(triggers_, {});
    // One per configuration, in its order: a kept trigger, or null until one is made.
    std::vector<IntrusivePtr<LogTrigger>> wanted(values.triggers.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const TriggerConfig& config = *values.triggers[i];
        // A trigger that has been taken is null in `previous` and is passed over, so two equal
        // configurations get two triggers and not one shared.
        const auto kept = std::ranges::find_if(
            previous, [&](const auto& trigger) { return trigger && trigger->config()->sameTrigger(config); });
        if (kept == previous.end()) continue;
        AUF_LOG(g_logConfigLog, LL_Debug2, "Triggers updated, keeping trigger %s", config.name());
        wanted[i] = std::move(*kept);
    }
    for (const auto& trigger : previous) {
        if (!trigger) continue;
        AUF_LOG(g_logConfigLog, LL_Debug2, "Triggers updated, removing trigger %s",
                trigger->config()->name());
        // What is left in `previous` matched nothing. These go before new ones are added.
        removeTrigger(*trigger);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i]) continue;
        const IntrusivePtr<TriggerConfig>& config = values.triggers[i];
        AUF_LOG(g_logConfigLog, LL_Debug2, "Triggers updated, adding trigger %s", config->name());
        const auto trigger = makeIntrusive<LogTrigger>(config, onTriggerFired);
        // Armed before it is installed, so that its conditions are ready for the first line. One
        // that cannot be armed stays out of the factory but keeps its place in the list.
        if (trigger->arm()) trigger->installed = LogFactory::instance().addAppender(trigger, 0, nullptr);
        wanted[i] = trigger;
    }
    triggers_ = std::move(wanted);
}

// ---- Triggers firing ----

void LogConfig::queueFiring(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time) {
    {
        const std::lock_guard lock(firingMutex_);
        // Queued before the check below, so a firing that posts no worker is still handled by the
        // one already posted or by a later one.
        firings_.push_back({trigger, time});
        // Until the library's pools exist the firing waits for the next one.
        if (firingsPosted_ || !auf::internal::shareGlobalPool()) return;
        firingsPosted_ = true;
    }
    // Posted after the lock is released. The captured reference keeps the module alive until the
    // worker has run, even past stopLogConfig.
    post(normalPool(), [self = IntrusivePtr(this)] { self->runFirings(); });
}

void LogConfig::runFirings() {
    // This may wait for a long operation to finish, which a pool worker can afford and the log
    // thread cannot.
    const std::lock_guard lock(mutex);
    std::vector<Firing> firings;
    {
        const std::lock_guard firingLock(firingMutex_);
        // The list is taken and the flag cleared under one lock. A firing that comes before is in
        // this batch, and one that comes after posts a new worker; with two locks, one in between
        // could be left without a worker.
        firings = std::exchange(firings_, {});
        firingsPosted_ = false;
    }
    // After a stop the batch is simply dropped, along with its references to the triggers.
    if (!running) return;
    for (const Firing& firing : firings) fire(firing.trigger, firing.time);
}

// The trigger waits again, if it is to, before its listeners hear of it, so that a listener that answers with
// new lines can set it off again.
void LogConfig::fire(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time) {
    const IntrusivePtr<TriggerConfig>& config = trigger->config();
    // Without a buffer the path stays empty, and the listeners hear of the firing through
    // `triggered` instead of `logDumped`.
    const qel::Path dumped = buffer ? dumpForTrigger(config, time) : qel::Path();
    // A trigger that has been replaced meanwhile stays as it is.
    if (config->reenableAfterTriggering() && std::ranges::find(triggers_, trigger) != triggers_.end()) {
        AUF_LOG(g_logConfigLog, LL_Debug1, "LogTrigger %s: resetting conditions", config->name());
        trigger->arm();
    }
    // With a buffer on, a dump that failed is not reported: the listeners get neither call.
    if (buffer && !dumped.isGood()) return;
    // Posted and not called directly, because the mutex is held here and a listener may call an
    // operation that takes it. A call already posted still arrives after its listener has been
    // removed.
    for (const Listener& entry : listeners) {
        if (dumped.isGood()) {
            post(entry.transport, [listener = entry.listener, config, dumped, time] {
                listener->logDumped(config, dumped, time);
            });
        } else {
            post(entry.transport,
                 [listener = entry.listener, config, time] { listener->triggered(config, time); });
        }
    }
}

// Needs a buffer, which fire checks. On success the dump is recorded, closed and saved before the
// path is returned.
qel::Path LogConfig::dumpForTrigger(const IntrusivePtr<TriggerConfig>& config,
                                    const qel::HidingSystemTime& time) {
    qel::Path path = makeDumpPath(time, config);
    if (!path.isGood()) return path;
    const auto appender = createBinaryFileLogAppender(path, dumpFileOptions());
    if (!appender) {
        // makeDumpPath has already recorded the path, so the entry must be taken back when no file
        // came of it.
        forgetDump(path);
        return {};
    }
    const auto filter = ILogBuffer::createFilterOptions();
    filter->setIncludeUnsafe(config->includeUnsafe());
    // Has to agree with the reverse order set in dumpFileOptions, so that lines arrive in the
    // order the file is marked with.
    filter->setReverseOrder(true);
    for (unsigned i = 0; i < config->numFilters(); ++i) {
        filter->addComponentLevel(config->filter(i).component, config->filter(i).level);
    }
    ILogBuffer::VisitStatistics statistics;
    buffer->visit(filter, *appender, statistics);
    finishDump(*appender, path, statistics);
    return path;
}

void LogConfig::finishDump(ILogAppender& appender, const qel::Path& path,
                           const ILogBuffer::VisitStatistics& statistics) {
    // Closed before the configuration is saved and the path handed on, so that whoever reads of
    // the dump finds a finished file.
    appender.ILogAppender_close();
    save();
    AUF_LOG(g_logConfigLog, LL_Debug2,
            "Log file dumped to %s (matched lines: %u, skipped lines: %u, other: %u)", pathText(path),
            statistics.matched, statistics.skipped, statistics.other);
}

// ---- Dumps ----

IntrusivePtr<LogFileOptions> LogConfig::dumpFileOptions() const {
    // Size, encoding and encryption follow the configuration, where setLogTriggerConfig puts them.
    // The rest is the same for every triggered dump; dumps made on demand use the caller's options
    // instead.
    const auto options = LogFileOptions::create();
    options->setReverseOrder(true);
    options->setCompression(1);
    options->setMaxRotations(0);
    options->setFormatStringMode(kLogFormatStringsNever);
    options->setLineNumbers(true);
    options->setMaxSize(values.dumpFile.maxSize);
    options->setEncoding(values.dumpFile.encoding);
    options->setEncryption(values.dumpFile.encryption);
    return options;
}

// Empty when there is no temporary folder.
std::string LogConfig::dumpFolder() {
    // The text has no separator at its end, so users add one before a file name. The folder need
    // not exist yet; makeDumpPath creates it.
    qel::Path folder;
    if (qel::pathInitFromLocation(folder, qel::PL_TEMP_DIR) != qel::FE_NONE ||
        !folder.appendComp("orvane_logs")) {
        return {};
    }
    return pathText(folder);
}

// A recorded path that is not a dump of the folder would let the file name any file for the host to send.
void LogConfig::dropForeignDumps() {
    const std::string folder = dumpFolder() + "\\";
    std::erase_if(values.dumps, [&](const RecordedDump& dump) {
        // Without a temporary folder the prefix is a lone separator of size 1, and every entry is
        // dropped. The rest after the prefix must be a dump name and nothing more:
        // "sub\20240131T093005.007_00.blog" fails, since a key has to begin with digits, and so
        // does anything that starts with "..".
        const bool inFolder = folder.size() > 1 && dump.path.starts_with(folder) &&
                              dumpKey(std::string_view(dump.path).substr(folder.size())).has_value();
        if (!inFolder) {
            AUF_LOG(g_logConfigLog, LL_Warning, "Ignored a recorded log file outside the dump folder: %s",
                    dump.path);
        }
        return !inFolder;
    });
}

// Takes back the entry that makeDumpPath added. An older entry that was pushed out to make room
// for it does not return.
void LogConfig::forgetDump(const qel::Path& path) {
    const std::string text = pathText(path);
    std::erase_if(values.dumps, [&](const RecordedDump& dump) { return dump.path == text; });
}

// Cleans the folder, picks a free name and records it, in that order. The file itself is made by
// the caller, which must call forgetDump if that fails. Nothing is saved here; finishDump does
// that.
qel::Path LogConfig::makeDumpPath(const qel::HidingSystemTime& time,
                                  const IntrusivePtr<TriggerConfig>& config) {
    const std::string folderText = dumpFolder();
    if (folderText.empty()) return {};
    const qel::Path folder = pathFromText(folderText);

    struct Found {
        std::string name;
        DumpFileEntry entry;
    };
    std::vector<Found> found;
    qel::FileError error = qel::FE_NONE;
    // A folder that cannot be opened, such as one not yet made, counts as having no dumps.
    if (qel::OpaqueOpenDir* const dir = qel::directoryOpen(folder, error)) {
        const char* name = nullptr;
        while (qel::directoryRead(dir, error, &name, nullptr)) {
            const auto key = dumpKey(name);
            // Other files in the folder are neither counted nor deleted.
            if (!key) continue;
            const std::string path = folderText + "\\" + name;
            // Works by comparing text, so the path has to be put together in the form in which it
            // was recorded: folder, separator, name.
            const bool recorded =
                std::ranges::any_of(values.dumps, [&](const auto& dump) { return dump.path == path; });
            found.push_back({name, {*key, recorded}});
        }
        qel::directoryClose(dir);
    }

    std::vector<DumpFileEntry> entries;
    entries.reserve(found.size());
    for (const Found& file : found) entries.push_back(file.entry);
    std::vector<std::uint64_t> keys;
    // The new dump is not counted yet, so the folder can hold one more than kKeptDumps once it is
    // written.
    std::vector<std::size_t> doomed = dumpsToDelete(entries);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::ranges::find(doomed, i) == doomed.end()) {
            // The dumps that stay are the ones whose sequence numbers the new name has to avoid.
            keys.push_back(found[i].entry.key);
            continue;
        }
        qel::Path old = folder;
        if (!old.appendComp(found[i].name.c_str())) continue;
        qel::fileDelete(old);
        AUF_LOG(g_logConfigLog, LL_Debug2, "Old log file removed: %s", pathText(old));
    }

    std::tm local{};
    const int milliseconds = qel::localTime(time, &local);
    const std::optional<unsigned> sequence = nextDumpSequence(dumpKey(local, milliseconds, 0), keys);
    // Reached when sequence 99 is already in use for this very millisecond.
    if (!sequence) {
        AUF_LOG(g_logConfigLog, LL_Error, "Could not create any log file");
        return {};
    }
    qel::directoryCreateRecursive(folder, 0);
    qel::Path path = folder;
    if (!path.appendComp(dumpFileName(local, milliseconds, *sequence).c_str())) return {};
    // Recorded with its path as text, which is what forgetDump, markLogFileProcessed and the
    // clean-up compare. For a dump on demand `config` is null.
    values.dumps.push_back({config, qel::usFromLocalTime(time), pathText(path)});
    // New entries go to the back, so the front holds the oldest: with 11 entries the first is
    // erased. Its file stays for now but is no longer spared by the next clean-up.
    if (values.dumps.size() > kKeptDumps) {
        values.dumps.erase(values.dumps.begin(),
                           values.dumps.end() - static_cast<std::ptrdiff_t>(kKeptDumps));
    }
    return path;
}

// Runs under the mutex from start to end, so the buffer cannot be replaced while it is read.
// `data` and `size` matter only for a merge.
qel::Path LogConfig::dump(const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                          const IntrusivePtr<LogFileOptions>& fileOptions, const char* data, unsigned size,
                          bool merge) {
    if (!buffer) {
        AUF_LOG(g_logConfigLog, LL_Debug2, "Buffer not enabled, log not dumped");
        return {};
    }
    const qel::Path path = makeDumpPath(qel::localTimestamp(), nullptr);
    if (!path.isGood()) return {};
    const auto target = createBinaryFileLogAppender(path, fileOptions);
    if (!target) {
        forgetDump(path);
        return {};
    }
    ILogBuffer::VisitStatistics statistics;
    if (!merge) {
        buffer->visit(filter, *target, statistics);
    } else {
        const auto mergeOptions = LogMergeOptions::create();
        // The merge has to put out lines in the order the target file is marked with, so it
        // follows the caller's option.
        mergeOptions->setNewestFirst(auf::internal::logOptionValues(fileOptions.get()).reverseOrder);
        // The count of 2 matches the two inputs taken below, one for the buffer and one for
        // `data`.
        const auto operation = createLogMergeOperation(2, target, mergeOptions);
        // Each input is fed on a worker of its own, since a merge waits for a line from every open input.
        post(normalPool(), [input = operation->appender(), logBuffer = buffer, filter, &statistics] {
            logBuffer->visit(filter, *input, statistics);
            // Ends this input. Without it the merge would go on waiting for more lines from it.
            input->ILogAppender_close();
        });
        post(normalPool(), [input = operation->appender(), data, size] {
            // The foreign lines are replayed through a factory of their own, which keeps them
            // apart from the process's components and appenders.
            LogFactory* const detached = LogFactory::createDetachedInstance();
            InstalledLogAppender* const installed = detached->addAppender(input, kLogInstallLockFree);
            detached->replayLogBuffer(data, size, ReplayLogOptions::create());
            // The input is taken out before its factory is destroyed and closed after that, when
            // no more lines can come from it.
            detached->removeAppender(installed);
            LogFactory::destroyDetachedInstance(detached);
            input->ILogAppender_close();
        });
        // The workers use `statistics` and `data`, which belong to this call and its caller, so
        // the function must not return before both inputs are closed. The mutex is held meanwhile,
        // so neither worker may take it.
        operation->wait(0xFFFFFFFF);
    }
    finishDump(*target, path, statistics);
    return path;
}

// Callers return through this before they change any value, so a refused call leaves the
// configuration and the file as they were.
void refused(const char* function) {
    AUF_LOG(g_logConfigLog, LL_Warning, "%s: refused a text with a line break, which the file cannot hold",
            function);
}

}  // namespace

// ---- Library start and stop ----

void initLogConfig() {
    if (g_enableLogConfig == 0) return;
    // Does nothing when there is no earlier instance.
    stopLogConfig();  // left over from a start that failed after this step
    const auto config = makeIntrusive<LogConfig>();
    {
        const std::lock_guard lock(g_instanceMutex);
        // Made known before start installs the triggers, because onTriggerFired looks the module
        // up here. A firing during start is queued and waits for the mutex.
        g_instance = config;
    }
    const std::lock_guard lock(config->mutex);
    config->start();
}

void stopLogConfig() {
    IntrusivePtr<LogConfig> config;
    {
        const std::lock_guard lock(g_instanceMutex);
        // Taken out first, so that new operations find no module, and the short lock is released
        // before the wait for the module's mutex. A second call finds null and returns.
        config = std::exchange(g_instance, nullptr);
    }
    if (!config) return;
    const std::lock_guard lock(config->mutex);
    config->stop();
}

// ---- Host operations ----

void setLogLevelConfig(const ComponentLevel* levels, unsigned count) {
    withConfig([&](LogConfig& config) {
        // The list replaces the earlier one as a whole and is not merged with it.
        std::vector<ComponentLevel> wanted(levels, levels + count);
        // Entries without a component are dropped here because the checks below and applyLevels
        // use the component's name.
        std::erase_if(wanted, [](const ComponentLevel& entry) { return !entry.component; });
        if (wanted == config.values.levels) {
            AUF_LOG(g_logConfigLog, LL_Debug2, "Log levels updated, no change");
            return;
        }
        // The names go into the line-based file, so each must read back unchanged. One bad name
        // refuses the whole list.
        if (!std::ranges::all_of(wanted, [](const ComponentLevel& entry) {
                return isStorableText(entry.component->name());
            })) {
            return refused("auf::log_config::setLogLevelConfig");
        }
        config.values.levels = wanted;
        config.applyLevels();
        config.save();
    });
}

// There is no early return for an unchanged list: applyTriggers itself keeps the triggers that are
// the same, and the dump options may have changed on their own.
void setLogTriggerConfig(const IntrusivePtr<TriggerConfig>* configs, unsigned count,
                         const IntrusivePtr<LogFileOptions>& dumpOptions) {
    withConfig([&](LogConfig& config) {
        std::vector<IntrusivePtr<TriggerConfig>> wanted;
        for (unsigned i = 0; i < count; ++i) {
            if (configs[i]) wanted.push_back(configs[i]);
        }
        if (!std::ranges::all_of(wanted, [](const auto& trigger) { return isStorable(*trigger); })) {
            return refused("auf::log_config::setLogTriggerConfig");
        }
        const auf::internal::LogOptionValues& dump = auf::internal::logOptionValues(dumpOptions.get());
        config.values.triggers = std::move(wanted);
        config.values.dumpFile = {dump.maxSize, dump.encoding, dump.encryption};
        config.applyTriggers();
        config.save();
    });
}

unsigned listLogFiles(LogFile* out, unsigned max) {
    return withConfig<unsigned>([&](LogConfig& config) {
        // Returns how many entries were written, not how many there are. The oldest come first:
        // with 4 dumps and a `max` of 3, the newest is left out.
        const auto count = static_cast<unsigned>(std::min<std::size_t>(config.values.dumps.size(), max));
        for (unsigned i = 0; i < count; ++i) {
            const RecordedDump& dump = config.values.dumps[i];
            out[i] = {dump.config, qel::localTimeFromUs(dump.createdUs), pathFromText(dump.path)};
        }
        return count;
    });
}

}  // namespace internal

using namespace internal;

void setLogFileConfig(LogFileType type, const qel::Path& path, const IntrusivePtr<LogFileOptions>& options) {
    withConfig([&](LogConfig& config) {
        const auf::internal::LogOptionValues& given = auf::internal::logOptionValues(options.get());
        LogFileSettings& stored = config.values.logFile;
        const std::string pathString = pathText(path);
        // An equal call returns before the file is closed and reopened, and before anything is
        // saved.
        if (type == stored.type && pathString == stored.path && given.maxSize == stored.maxSize &&
            given.maxRotations == stored.maxRotations && given.encryption == stored.encryption &&
            given.threshold == stored.threshold && given.forceThreshold == stored.forceThreshold) {
            AUF_LOG(g_logConfigLog, LL_Debug2, "Log file updated, no change");
            return;
        }
        if (!isStorableText(pathString)) return refused("auf::log_config::setLogFileConfig");
        stored.type = type;
        // Turning the file off clears the path and the limits, while encryption and both
        // thresholds keep their last values.
        if (type == kLogFileNone) {
            stored.path.clear();
            stored.maxSize = 0;
            stored.maxRotations = 0;
        } else {
            stored = {type,
                      pathString,
                      given.maxSize,
                      given.maxRotations,
                      given.encryption,
                      given.threshold,
                      given.forceThreshold};
        }
        config.applyLogFile();
        config.save();
    });
}

void setLogBufferConfig(const IntrusivePtr<ILogBuffer::BufferOptions>& options) {
    withConfig([&](LogConfig& config) {
        const auf::internal::LogBufferValues& given = auf::internal::logBufferValues(options.get());
        // This check also protects the stored lines, since applyBuffer would start again with an
        // empty buffer.
        if (sameStores(given.stores, config.values.buffers) &&
            given.storeUnsafe == config.values.storeUnsafe) {
            AUF_LOG(g_logConfigLog, LL_Debug2, "Buffer updated, no change");
            return;
        }
        config.values.buffers = given.stores;
        config.values.storeUnsafe = given.storeUnsafe;
        config.applyBuffer();
        config.save();
    });
}

void setLogMapFilterConfig(const std::vector<qel::Path>& paths) {
    withConfig([&](LogConfig& config) {
        std::vector<std::string> wanted;
        wanted.reserve(paths.size());
        for (const qel::Path& path : paths) wanted.push_back(pathText(path));
        // The order of the paths counts, so a reordered list installs a new filter.
        if (wanted == config.values.logmapPaths) {
            AUF_LOG(g_logConfigLog, LL_Debug2, "LogMap filter search paths updated, no change");
            return;
        }
        if (!std::ranges::all_of(wanted, isStorableText)) {
            return refused("auf::log_config::setLogMapFilterConfig");
        }
        config.values.logmapPaths = std::move(wanted);
        config.applyLogmapFilter();
        config.save();
    });
}

void addLogTriggerListener(const IntrusivePtr<ThreadPoolTransport>& transport,
                           const IntrusivePtr<ITriggerListener>& listener) {
    // Listeners are not part of the saved configuration and have to be added again after each
    // start. One added twice is called twice.
    withConfig([&](LogConfig& config) { config.listeners.push_back({transport, listener}); });
}

void removeLogTriggerListener(const IntrusivePtr<ITriggerListener>& listener) {
    withConfig([&](LogConfig& config) {
        // Removes the first match, so a listener added twice needs two calls. An unknown one is
        // ignored.
        const auto found = std::ranges::find(config.listeners, listener, &Listener::listener);
        if (found != config.listeners.end()) config.listeners.erase(found);
    });
}

qel::Path dumpLogBuffer(const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                        const IntrusivePtr<LogFileOptions>& fileOptions) {
    // The path is not good when the module is not running, no buffer is on, or the file could not
    // be made.
    return withConfig<qel::Path>(
        [&](LogConfig& config) { return config.dump(filter, fileOptions, nullptr, 0, false); });
}

qel::Path mergeAndDumpLogBuffer(const char* data, unsigned size,
                                const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                                const IntrusivePtr<LogFileOptions>& fileOptions) {
    // `data` is read in place by a worker; it must stay valid until this returns, which is after
    // the merge has ended.
    return withConfig<qel::Path>(
        [&](LogConfig& config) { return config.dump(filter, fileOptions, data, size, true); });
}

void markLogFileProcessed(qel::Path path) {
    withConfig([&](LogConfig& config) {
        const std::string text = pathText(path);
        // Only the record goes. The file stays in the folder, where it is no longer spared and a
        // later clean-up may delete it. An unknown path changes nothing.
        std::erase_if(config.values.dumps, [&](const RecordedDump& dump) { return dump.path == text; });
        config.save();
    });
}

}  // namespace auf::log_config
