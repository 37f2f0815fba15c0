// The logging set-up that a host keeps in the file "ul.conf", and the triggers that dump the log buffer.
//
//     auf::log_config::g_enableLogConfig = 1;  // before auf::init
//     auf::init();                             // reads the file and installs what it describes
//     ...
//     auf::log_config::setLogFileConfig(auf::log_config::kLogFileText, path, options);  // applied and saved
//
// While the module is enabled, library start reads the file and installs its component levels, log file, log
// buffer, logmap filter and triggers. Each call below that changes something applies the change at once and
// writes the whole file again, together with the dumps that the host has not yet marked processed. While the
// module is not running (it was disabled at start, or the library is stopped) every call does nothing and
// returns an empty result. Any thread may call these, but not from within an appender or a filter.
//
// A trigger watches the lines for a set of conditions. When all of them have been met, the log buffer is
// dumped into a new binary log in the folder "orvane_logs" of the temporary folder, and the listeners are
// told on their transports. That folder is kept down to 10 dumps, sparing those not yet processed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "auf/log/buffer.hpp"
#include "auf/log/options.hpp"
#include "auf/transport.hpp"
#include "qel/clock.hpp"
#include "qel/path.hpp"

namespace auf::log_config {

// Set before the library starts. Unless it is nonzero, the module reads and writes nothing.
extern VANTREL_API char g_enableLogConfig;
// The configuration file's full name; null for "ul.conf" in the folder "Vantrel" of the user's roaming
// folder.
extern VANTREL_API const char* g_logConfigLocation;

// A component and a level for it.
struct ComponentLevel {
    LogComponent* component;
    LogLevel level;
    friend bool operator==(const ComponentLevel&, const ComponentLevel&) = default;
};

// Any value but these two means a text log file.
using LogFileType = int;
inline constexpr LogFileType kLogFileNone = 0;
inline constexpr LogFileType kLogFileText = 1;
inline constexpr LogFileType kLogFileBinary = 2;

// How a matcher compares an argument of the line with its value.
enum MatchingOperation : int {
    kMatchEqual = 0,
    kMatchNotEqual = 1,
    kMatchLess = 2,
    kMatchLessOrEqual = 3,
    kMatchGreater = 4,
    kMatchGreaterOrEqual = 5,
    kMatchContains = 6,  // only a string argument, which holds the value
};

// A test on the argument at position `arg` (from 0) of a line. Numbers compare with the value read as a
// number, strings byte by byte; a null string is greater than any value.
class ArgMatcher {
public:
    ArgMatcher(int arg, MatchingOperation op, std::string value)
        : arg_(arg), op_(op), value_(std::move(value)) {}
    friend bool operator==(const ArgMatcher&, const ArgMatcher&) = default;

    int arg() const { return arg_; }
    MatchingOperation op() const { return op_; }
    const std::string& value() const { return value_; }

private:
    int arg_;
    MatchingOperation op_;
    std::string value_;
};

// Met by a line with that message key whose arguments pass every matcher. A key of 0 is never met.
class Condition {
public:
    Condition() = default;
    explicit Condition(unsigned logId) : logId_(logId) {}
    friend bool operator==(const Condition&, const Condition&) = default;

    unsigned logId() const { return logId_; }
    const std::string& name() const { return name_; }
    unsigned numMatchers() const { return static_cast<unsigned>(matchers_.size()); }
    const ArgMatcher& matcher(unsigned index) const { return matchers_[index]; }

    void setName(std::string name) { name_ = std::move(name); }
    void addMatcher(ArgMatcher matcher) { matchers_.push_back(std::move(matcher)); }

private:
    unsigned logId_ = 0;
    std::string name_;
    std::vector<ArgMatcher> matchers_;
};

// What a trigger waits for and what its dump holds. Not thread-safe: build it, then hand it over and leave
// it.
class VANTREL_API TriggerConfig : public ReferenceCounted {
public:
    static IntrusivePtr<TriggerConfig> create();

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    // A namespace of the host's own, which is only kept.
    void setKivNs(std::string kivNs) { kivNs_ = std::move(kivNs); }
    const std::string& kivNs() const { return kivNs_; }
    // Whether the dump holds lines of components that are not safe.
    void setIncludeUnsafe(bool includeUnsafe) { includeUnsafe_ = includeUnsafe; }
    bool includeUnsafe() const { return includeUnsafe_; }
    // Whether the trigger waits for its conditions again once it has fired.
    void setReenableAfterTriggering(bool reenable) { reenableAfterTriggering_ = reenable; }
    bool reenableAfterTriggering() const { return reenableAfterTriggering_; }

    // The trigger fires once each of these has been met, in any order. The name and the matchers go to the
    // last condition added, and nowhere while there is none.
    void addCondition(unsigned logId) { conditions_.emplace_back(logId); }
    void setConditionName(std::string name);
    void addArgMatcher(int arg, MatchingOperation op, std::string value);
    unsigned numConditions() const { return static_cast<unsigned>(conditions_.size()); }
    const Condition& condition(unsigned index) const { return conditions_[index]; }

    // When met, every condition is needed again. A key of 0 means none.
    void setResetCondition(unsigned logId) { resetCondition_ = Condition(logId); }
    void setResetConditionName(std::string name) { resetCondition_.setName(std::move(name)); }
    void addResetArgMatcher(int arg, MatchingOperation op, std::string value) {
        resetCondition_.addMatcher({arg, op, std::move(value)});
    }
    const Condition& resetCondition() const { return resetCondition_; }

    // The dump holds the lines of these components (and those below them) from these levels on.
    void addFilter(LogComponent* component, LogLevel level) { filters_.push_back({component, level}); }
    unsigned numFilters() const { return static_cast<unsigned>(filters_.size()); }
    const ComponentLevel& filter(unsigned index) const { return filters_[index]; }

    // Texts of the host's own. A key keeps its first value.
    void addMetadata(const std::string& key, const std::string& value) { metadata_.try_emplace(key, value); }
    // Null when the key is not there.
    const std::string* metadata(const std::string& key) const;
    const std::map<std::string, std::string>& allMetadata() const { return metadata_; }

    // All but the metadata.
    bool sameTrigger(const TriggerConfig& other) const;

private:
    TriggerConfig() = default;

    std::string name_;
    std::string kivNs_;
    bool includeUnsafe_ = false;
    bool reenableAfterTriggering_ = false;
    std::vector<Condition> conditions_;
    Condition resetCondition_;
    std::vector<ComponentLevel> filters_;
    std::map<std::string, std::string> metadata_;
};

// Told on its own transport, never on the log thread. The time is that of the line that completed the
// trigger. A trigger that is to fire again already waits for its conditions when its listeners are told.
class VANTREL_API ITriggerListener : public virtual IReferenceCountable {
public:
    // The trigger fired, and there is no log buffer to dump.
    virtual void triggered(const IntrusivePtr<TriggerConfig>& config, const qel::HidingSystemTime& time) = 0;
    // The trigger fired, and its dump is in `file`.
    virtual void logDumped(const IntrusivePtr<TriggerConfig>& config, const qel::Path& file,
                           const qel::HidingSystemTime& time) = 0;
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

// A dump that the host has not yet marked processed. The configuration is null for a dump made on demand.
struct LogFile {
    IntrusivePtr<TriggerConfig> config;
    qel::HidingSystemTime created{};
    qel::Path path;
};

// Each of these does nothing when the values equal those in use. With kLogFileNone the path and the size
// and rotations are dropped; otherwise the size, rotations, encryption and both thresholds of the options
// apply. A path with a line break is refused.
VANTREL_API void setLogFileConfig(LogFileType type, const qel::Path& path,
                                  const IntrusivePtr<LogFileOptions>& options);
// Only the stores and the unsafe setting count. An empty list removes the buffer.
VANTREL_API void setLogBufferConfig(const IntrusivePtr<ILogBuffer::BufferOptions>& options);
// An empty list removes the filter.
VANTREL_API void setLogMapFilterConfig(const std::vector<qel::Path>& paths);

// A listener added twice is told twice. Removing takes away its first entry.
VANTREL_API void addLogTriggerListener(const IntrusivePtr<ThreadPoolTransport>& transport,
                                       const IntrusivePtr<ITriggerListener>& listener);
VANTREL_API void removeLogTriggerListener(const IntrusivePtr<ITriggerListener>& listener);

// Writes the lines of the log buffer that pass the filter into a new dump with those options, and records it.
// The path, or an empty one when there is no buffer or no file could be made.
VANTREL_API qel::Path dumpLogBuffer(const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                                    const IntrusivePtr<LogFileOptions>& fileOptions);
// The same, with the lines of the binary log in `data` merged in by their times.
VANTREL_API qel::Path mergeAndDumpLogBuffer(const char* data, unsigned size,
                                            const IntrusivePtr<ILogBuffer::FilterOptions>& filter,
                                            const IntrusivePtr<LogFileOptions>& fileOptions);

// Forgets every record of that dump. The file stays, but the folder's clean-up may now remove it.
VANTREL_API void markLogFileProcessed(qel::Path path);

namespace internal {

// Levels of components, in order; the root gets 20 unless it is among them. A name with a line break is
// refused.
VANTREL_API void setLogLevelConfig(const ComponentLevel* levels, unsigned count);

// Replaces the triggers, keeping those whose configuration is unchanged, and takes the maximum size, encoding
// and encryption of the dumps from `dumpOptions`. A text with a line break, or a filter without a component,
// is refused.
VANTREL_API void setLogTriggerConfig(const IntrusivePtr<TriggerConfig>* configs, unsigned count,
                                     const IntrusivePtr<LogFileOptions>& dumpOptions);

// Copies up to `max` records of dumps, oldest first, and returns how many.
VANTREL_API unsigned listLogFiles(LogFile* out, unsigned max);

}  // namespace internal
}  // namespace auf::log_config
