/*
 * Joins a registry of components and a router of lines into a factory, and gives the process one
 * that is made at first use. Names and levels go to the registry; lines, filters, appenders and
 * object names go to the router. The process's factory is also published through an atomic
 * pointer, by which logging code finds it without making it. Detached factories are never
 * published, and whoever makes one has to destroy it.
 */
#include "auf/log/factory.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "auf/log/core/delivery.hpp"
#include "auf/log/core/router.hpp"
#include "auf/log/text.hpp"
#include "platform/core/log.hpp"
#include "qel/backtrace.hpp"

namespace auf {
namespace {

constinit std::atomic<LogFactory*> g_currentLogFactory = nullptr;

}  // namespace

unsigned g_systemTraceSynchronous = 0;
unsigned g_configTraceFifoSizeL2 = 21;
unsigned g_systemTraceFlushTimeoutUs = 15'000'000;
char g_logLogLevelChange = 0;

struct LogFactory::State {
    // Sets the root's level, which components inherit as they are made: 0 in a detached factory,
    // LL_Debug4 in that of the process.
    State(LogFactory& factory, bool detached)
        : components(factory, detached ? 0 : LL_Debug4), router(components, detached) {}

    // Declared before the router, which is given a reference to it and so must be made later and
    // destroyed earlier.
    internal::ComponentRegistry components;
    internal::LogRouter router;
    UncheckedMutex formatterMutex{"LogFactory formatter"};
    IntrusivePtr<ILogFormatter> formatter;
};

// Ties the process's factory to a static's lifetime: made on the first call of instance(), and
// taken down at exit if that is possible.
struct LogFactory::ProcessInstance {
    ProcessInstance() {
        factory->addFilter(createObjectNameFilter(), kLogInstallPermanent);
        // Published last, so that a thread that finds the factory finds the object name filter
        // installed too.
        g_currentLogFactory = factory;
    }

    // A process that exits without a stop has lost its other threads wherever they were. Then the factory
    // stays.
    ~ProcessInstance() {
        // Idleness is asked first, as shutting down might wait for ever on something that a lost
        // thread still holds. If the shutdown itself fails, the factory stays as well.
        if (!factory->router().isIdle() || !factory->router().shutDown()) return;
        // Withdrawn before the factory is deleted, so that later lines are dropped and do not
        // reach freed memory.
        g_currentLogFactory = nullptr;
        delete factory;
    }

    LogFactory* const factory = new LogFactory(false);
};

LogFactory* internal::currentLogFactory() { return g_currentLogFactory.load(std::memory_order_acquire); }

LogFactory::LogFactory(bool detached) : state_(std::make_unique<State>(*this, detached)) {}
LogFactory::~LogFactory() = default;

LogFactory& LogFactory::instance() {
    // Made once, even if several threads arrive together. Nothing that runs while it is made may
    // call instance() again; lines logged in that time are dropped, as the current factory is
    // still null.
    static const ProcessInstance kInstance;
    return *kInstance.factory;
}

LogFactory* LogFactory::createDetachedInstance() { return new LogFactory(true); }

void LogFactory::destroyDetachedInstance(LogFactory* factory) {
    // If the router cannot be shut down, the factory is left in memory, since a thread may still
    // be using it.
    if (factory && factory->router().shutDown()) delete factory;
}

internal::LogRouter& LogFactory::router() const { return state_->router; }
internal::ComponentRegistry& LogFactory::components() const { return state_->components; }

LogComponent* LogFactory::component(const char* name) { return components().component(name ? name : ""); }

SharedArray<const char*> LogFactory::componentNamesAsArray() const {
    // The array gets pointers to the components' own names, not copies, so they are good only as
    // long as the factory.
    const std::vector<const LogComponent*> named = components().namedComponents();
    const SharedArray<const char*> names(new const char*[named.size()], named.size());
    std::ranges::transform(named, names.begin(), &LogComponent::name);
    return names;
}

void LogFactory::dumpLogLevels() const {
    AUF_LOG(g_aufLog, LL_Debug3, "Log levels:");
    AUF_LOG(g_aufLog, LL_Debug3, "  <root>: %s", levelToString(components().component("")->level()));
    // Goes through a copy of the list, so the registry's lock is free while the lines are logged.
    for (const LogComponent* component : components().namedComponents()) {
        AUF_LOG(g_aufLog, LL_Debug3, "  %s: %s", component->name(), levelToString(component->level()));
    }
}

void LogFactory::changeLevel(const LogComponent& component, LogLevel level) {
    if (g_logLogLevelChange != 0) {
        // Has to come before the change, while the component still gives its old level.
        AUF_LOG(qel::g_qelLog, LL_Debug1, "Log level change %s: %s -> %s", component.name(),
                levelToString(component.level()), levelToString(level));
        void* frames[qel::kBackTraceDepth];
        qel::logBackTraceInfo(frames, qel::captureBackTraceInfo(frames, qel::kBackTraceDepth, 0), LL_Debug1);
    }
    components().changeLevel(component.name(), level);
}

IntrusivePtr<ILogFormatter> LogFactory::globalLogFormatter() {
    // Held while the formatter is made, so that threads which ask at the same time get the same
    // one. Each caller gets a reference of its own, which keeps the formatter alive after another
    // is set.
    const std::lock_guard lock(state_->formatterMutex);
    if (!state_->formatter) state_->formatter = createStandardLogFormatter(kLogFormatDefault);
    return state_->formatter;
}

void LogFactory::setGlobalLogFormatter(const IntrusivePtr<ILogFormatter>& formatter) {
    IntrusivePtr<ILogFormatter> other = formatter;  // The old one is released after the lock, as it may log.
    // Declared after the local pointer and therefore destroyed before it, which puts the unlock
    // ahead of the release.
    const std::lock_guard lock(state_->formatterMutex);
    std::swap(state_->formatter, other);
}

InstalledLogAppender* LogFactory::addAppender(const IntrusivePtr<ILogAppender>& appender, unsigned flags,
                                              const char* component) {
    if (!appender) return nullptr;
    // Creates the component if nobody has asked for it yet. A null name means the root, which is
    // there from the start.
    this->component(component);
    return router().installAppender(appender, flags, component);
}

InstalledLogFilter* LogFactory::addFilter(const IntrusivePtr<ILogFilter>& filter, unsigned flags,
                                          const char* component) {
    if (!filter) return nullptr;
    this->component(component);
    return router().installFilter(filter, flags, component);
}

void LogFactory::removeAppender(InstalledLogAppender* installed) {
    // Null is what addAppender returns for a null appender, so its result can come back here
    // untested.
    if (installed) router().remove(installed);
}

void LogFactory::removeFilter(InstalledLogFilter* installed) {
    if (installed) router().remove(installed);
}

void LogFactory::flush() { router().flush(); }

bool LogFactory::overflow() const {
    // Remains false when there is no log thread to ask.
    bool overflowed = false;
    router().withThread([&](const AsyncTraceThread& thread) { overflowed = thread.overflow(); });
    return overflowed;
}

void LogFactory::setObjectName(const void* object, const char* name) {
    // A null name sets an empty one; it does not clear the name, which takes clearObjectName.
    router().setObjectName(object, name ? name : "");
}
void LogFactory::clearObjectName(const void* object) { router().clearObjectName(object); }

void LogFactory::dispatch(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const internal::LogLegacyInfo* legacy) {
    // Nothing tells a sub-component that its parent has changed, so it catches up with each line.
    // This must come before the router, as the chains compare the line with the component's level
    // and name.
    line.component->followParent();
    router().dispatch({line, key, format, args, legacy});
}

}  // namespace auf
