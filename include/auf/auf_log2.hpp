// Log statements. Any thread may make one at any time, a real-time thread too.
//
//     auf::LogComponent* g_log = auf::createLogComponent("phone.audio", "Capture and playback");
//
//     AUF_LOG(g_log, auf::LL_Warning, "Lost %u of %u frames from %s", lost, total, deviceName);
//
// A statement below its component's threshold costs one comparison, and does not evaluate its arguments. Any
// other copies them into the log thread's queue, without formatting, locking or allocating. Nothing is logged
// until an appender is installed: see auf/log/factory.hpp.
//
// The format is a literal in printf's notation, which the compiler checks against the arguments. Each
// argument is printed at its own width, so "%u" suits a size_t and "%x" a pointer. Enumerations and whatever
// has a c_str() are accepted as they are. A string must be terminated, even under a precision.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "auf/log/args.hpp"
#include "auf/log/format.hpp"

// `component` is a LogComponent*, which may still be null, or a LogSubComponent.
#define AUF_LOG(component, level, ...) AUF_LOG_OBJECT(component, nullptr, level, __VA_ARGS__)

// A statement about one object, whose address and name (see LogFactory::setObjectName) the line shows.
#define AUF_LOG_OBJECT(component, object, level, format, ...)                             \
    do {                                                                                  \
        const ::auf::LogLevel aufLogLevel = (level);                                      \
        if (::auf::LogComponent* const aufLogTarget =                                     \
                ::auf::internal::enabledTarget(component, aufLogLevel)) [[unlikely]] {    \
            ::auf::internal::logStatement(*aufLogTarget, object, aufLogLevel, __LINE__,   \
                                          {format, __FILE__} __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                 \
    } while (false)

namespace auf {

class LogComponent;
class LogFactory;

// Higher is more severe. Any number may be used; it is named after the first of these that it does not
// exceed.
using LogLevel = int;
inline constexpr LogLevel LL_Trace = 10;
inline constexpr LogLevel LL_Debug6 = 16;
inline constexpr LogLevel LL_Debug5 = 18;
inline constexpr LogLevel LL_Debug4 = 20;
inline constexpr LogLevel LL_Debug3 = 30;
inline constexpr LogLevel LL_Debug2 = 40;
inline constexpr LogLevel LL_Debug1 = 50;
inline constexpr LogLevel LL_Warning = 60;
inline constexpr LogLevel LL_Error = 70;
inline constexpr LogLevel LL_Fatal = 80;  // Only a level: the statement does not end the process.
inline constexpr LogLevel LL_MetaData = 90;

// A threshold that no line reaches.
inline constexpr LogLevel kLogNothing = INT_MAX;

// Two message keys that no statement has: for a line without one, and for one that is just its arguments.
inline constexpr unsigned kNoLogKey = 0;
inline constexpr unsigned kArgumentsOnlyLogKey = 0xFFFFFFFF;

// A text that stays valid for as long as the library is loaded, and so is never copied. It may be null.
struct string_literal {
    constexpr explicit string_literal(const char* literal) : text(literal) {}
    const char* text;
};

namespace internal {

class ComponentRegistry;
struct LogLegacyInfo;

// Find or make a component of the process's factory; see createLogComponent. With an instance, it is the
// component "name.#.instance", whose lines show the name and, as their object's name, the instance.
VANTREL_API LogComponent* instantiateLogComponent(const char* name, const char* description,
                                                  const char* instance, int safe);
VANTREL_API LogComponent* instansiateLogComponent(const char* name, const char* description, int safe);

// See LogSubComponent.
VANTREL_API LogComponent* instantiateLogComponent(LogComponent** parentSlot, const char* subName);

}  // namespace internal

// The source of a module's lines. Components form a tree by their dotted names, and belong to their factory.
class VANTREL_API LogComponent {
public:
    LogComponent(const LogComponent&) = delete;
    LogComponent& operator=(const LogComponent&) = delete;

    // Lines below this would reach no appender.
    LogLevel threshold() const { return threshold_.load(std::memory_order_relaxed); }
    bool isEnabled(LogLevel level) const { return threshold() <= level; }

    // Setting it also sets that of every component below. A new one starts with its nearest ancestor's.
    LogLevel level() const { return level_.load(std::memory_order_relaxed); }
    void setLevel(LogLevel level);

    const char* name() const { return name_.load(std::memory_order_acquire); }
    bool isSameOrAncestorOf(const LogComponent* other) const;

    // Whether its lines are free of personal data.
    bool isSafe() const { return safe_.load(std::memory_order_relaxed); }

    // These may be null. The texts are not copied.
    const char* description() const { return description_.load(std::memory_order_acquire); }
    const char* instanceName() const { return instanceName_.load(std::memory_order_acquire); }
    void setInstanceName(const char* name) { instanceName_.store(name, std::memory_order_release); }

    // Send a line on its way without testing its level. A plain format is copied, and records no object.
    void log(const void* object, LogLevel level, int line, unsigned key, string_literal format,
             const LogArgs& args);
    void log(const void* object, LogLevel level, unsigned key, string_literal format, const LogArgs& args);
    void log(const void* object, LogLevel level, unsigned key, const char* format, const LogArgs& args);
    void log(const internal::LogLegacyInfo* legacy, LogLevel level, unsigned key, const char* format,
             const LogArgs& args);

private:
    friend class LogFactory;
    friend class internal::ComponentRegistry;

    LogComponent(LogFactory& factory, const char* name, LogLevel level)
        : level_(level), name_(name), factory_(&factory) {}
    void followParent();

    std::atomic<LogLevel> threshold_ = kLogNothing;
    std::atomic<LogLevel> level_;
    std::atomic<const char*> name_;
    std::atomic<const char*> description_ = nullptr;
    std::atomic<bool> safe_ = false;
    LogFactory* const factory_;
    LogComponent** parentSlot_ = nullptr;
    std::atomic<const char*> instanceName_ = nullptr;
};

// Finds or makes a component, usually to initialise a global. The description is not copied.
inline LogComponent* createLogComponent(const char* name, const char* description, bool safe = false) {
    return internal::instantiateLogComponent(name, description, nullptr, safe);
}

// Logs as its parent does, but names the objects of its lines, usually after their class. Its first line that
// is not skipped takes a lock.
//
//     constinit auf::LogSubComponent g_mixerLog(&g_log, "Mixer");
class LogSubComponent {
public:
    constexpr LogSubComponent(LogComponent** parent, const char* name) : parent_(parent), name_(name) {}

    LogComponent* parent() const { return *parent_; }

    LogComponent* get() {
        LogComponent* component = component_.load(std::memory_order_acquire);
        if (!component) component_ = component = internal::instantiateLogComponent(parent_, name_);
        return component;
    }

private:
    LogComponent** const parent_;
    const char* const name_;
    std::atomic<LogComponent*> component_ = nullptr;
};

// Returns when the lines logged so far have reached their appenders, and those have been flushed.
VANTREL_API void logFlush();

namespace internal {

inline LogComponent* enabledTarget(LogComponent* component, LogLevel level) {
    return component && component->isEnabled(level) ? component : nullptr;
}

inline LogComponent* enabledTarget(LogSubComponent& component, LogLevel level) {
    return enabledTarget(component.parent(), level) ? component.get() : nullptr;
}

// A statement's key stands for its format in binary logs: the FNV-1a hash of its file's name and the format.
constexpr unsigned messageKey(const char* file, const char* format) {
    std::uint32_t hash = 0x811C9DC5;
    for (const char* text : {file, format}) {
        do {
            hash = (hash ^ static_cast<unsigned char>(*text)) * 0x01000193;
        } while (*text++ != '\0');
    }
    return hash == kNoLogKey || hash == kArgumentsOnlyLogKey ? 1 : hash;
}

template <typename... Args>
struct Statement : CheckedFormat<Args...> {
    consteval Statement(const char* format, const char* file)
        : CheckedFormat<Args...>(format), key(messageKey(file, format)) {}
    unsigned key;
};

template <typename... Args>
void logStatement(LogComponent& component, const void* object, LogLevel level, int line,
                  std::type_identity_t<Statement<Args...>> statement, const Args&... args) {
    component.log(object, level, line, statement.key, string_literal(statement.text),
                  packLogArgs(args...).args());
}

}  // namespace internal
}  // namespace auf
