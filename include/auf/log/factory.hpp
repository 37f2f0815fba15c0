// Where components are kept and appenders are installed.
//
//     auf::LogFactory& factory = auf::LogFactory::instance();
//     factory.addAppender(auf::createStdoutLogAppender());
//     factory.component("phone.audio")->setLevel(auf::LL_Trace);
//
// A line first passes the filters and appenders that were installed as lock-free, on the thread that logs it.
// It then goes through a queue to the log thread, for all the others. If the queue is full the line is
// dropped, and a later one says so. While the library is stopped there is no log thread: the logging thread
// then takes a lock and calls them itself, and a line that one of them logs is dropped.
#pragma once

#include <memory>
#include <vector>

#include "auf/log/options.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/file_error.hpp"

namespace qel {
class Path;
}

namespace auf {

// The handle of an installation, until that is removed.
template <typename Handler>
struct LogInstallation;
using InstalledLogAppender = LogInstallation<ILogAppender>;
using InstalledLogFilter = LogInstallation<ILogFilter>;

namespace internal {
class LogRouter;
}

// How an appender or filter is installed; they may be combined.
enum LogInstallFlags : unsigned {
    kLogInstallLockFree = 1,   // Call it on the logging threads.
    kLogInstallPermanent = 2,  // Do not remove it when the library stops.
    kLogInstallLegacy = 4,     // Such a filter is held back until such an appender has been installed.
    kLogInstallFirst = 8,      // Put this filter before the others.
};

// Any thread may call any function at any time, but those that wait (see below) are not for real-time
// threads.
class VANTREL_API LogFactory {
public:
    // The process's factory, to which every LogComponent::log sends its lines.
    static LogFactory& instance();

    // A private factory that gets lines only through `dispatch`. Destroy it before the library stops.
    static LogFactory* createDetachedInstance();
    static void destroyDetachedInstance(LogFactory* factory);

    // "TRACE", "DEBUG6" to "DEBUG1", "WARN", "ERROR", "FATAL" and "META". Any other text is read as a number.
    static const char* levelToString(LogLevel level);
    static LogLevel levelFromString(const char* text);

    // Finds or makes it. Null and "" name the root.
    LogComponent* component(const char* name);
    LogComponent* rootComponent() { return component(nullptr); }

    // In order, without the root and those that have an instance name.
    std::vector<const char*> componentNames() const {
        const SharedArray<const char*> names = componentNamesAsArray();
        return {names.begin(), names.end()};
    }
    void dumpLogLevels() const;

    // What appenders without a formatter of their own use. After null, a standard one with every field.
    IntrusivePtr<ILogFormatter> globalLogFormatter();
    void setGlobalLogFormatter(const IntrusivePtr<ILogFormatter>& formatter);

    // Null for null. With a component's name, which is not copied, only lines of that component and those
    // below it arrive. These and the next two first wait for the lines that are queued.
    InstalledLogAppender* addAppender(const IntrusivePtr<ILogAppender>& appender, unsigned flags = 0,
                                      const char* component = nullptr);
    InstalledLogFilter* addFilter(const IntrusivePtr<ILogFilter>& filter, unsigned flags = 0,
                                  const char* component = nullptr);

    // On return nothing is calling it any more, and an appender has been flushed but not closed. When these
    // are called from within an appender or a filter, that happens at the next removal or stop instead.
    void removeAppender(InstalledLogAppender* installed);
    void removeFilter(InstalledLogFilter* installed);

    // Waits for the queued lines and flushes every appender. If that takes g_systemTraceFlushTimeoutUs, the
    // log thread counts as stuck, and gets nothing more until the library is started again.
    void flush();

    // Whether lines have been dropped and that has not been reported yet.
    bool overflow() const;

    // The name, which is copied, appears in later lines about the object. It needs the log thread.
    void setObjectName(const void* object, const char* name);
    void clearObjectName(const void* object);

    // Sends a line on its way. The format and the legacy information may be null.
    void dispatch(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                  const internal::LogLegacyInfo* legacy = nullptr);

    // Sends the lines of a binary log (see auf/log/file.hpp) on their way, on the calling thread, with the
    // times, threads, components and objects that they were logged with. Returns once all of them have been
    // dispatched; lines may still be queued for the log thread then. The error that opening the file gave, or
    // FE_OTHER when the log cannot be read to its end; the lines before that point have been dispatched.
    qel::FileError replayLogFile(const qel::Path& path, const IntrusivePtr<ReplayLogOptions>& options);
    qel::FileError replayLogBuffer(const char* data, unsigned length,
                                   const IntrusivePtr<ReplayLogOptions>& options);
    // With default options; the last two return whether the error is FE_NONE.
    void replayLog(const qel::Path& path);
    bool replayLog(const qel::Path& path, qel::FileError& error);
    bool replayLog(const qel::Path& path, const IntrusivePtr<ReplayLogOptions>& options,
                   qel::FileError& error);

    // The library's own access.
    internal::LogRouter& router() const;
    internal::ComponentRegistry& components() const;

private:
    friend class LogComponent;
    struct State;
    struct ProcessInstance;

    explicit LogFactory(bool detached);
    ~LogFactory();

    SharedArray<const char*> componentNamesAsArray() const;
    void changeLevel(const LogComponent& component, LogLevel level);

    const std::unique_ptr<State> state_;
};

// Read when the log thread starts.
extern VANTREL_API unsigned g_systemTraceSynchronous;  // Unless it is 0, there is no log thread.
extern VANTREL_API unsigned g_configTraceFifoSizeL2;   // The queue has 2^this bytes, and at least 256.

// How long, in microseconds, a flush and the end of logging wait for the log thread and for deliveries in
// flight. Read at each wait.
extern VANTREL_API unsigned g_systemTraceFlushTimeoutUs;

// Unless it is 0, each start of the library installs a standard-output appender.
extern VANTREL_API int g_configLogHookStdoutPreinstalled;

// Unless it is 0, every setLevel is logged with a backtrace.
extern VANTREL_API char g_logLogLevelChange;

}  // namespace auf
