// The road from a log statement to the appenders, and the changes that are made to it while it is in use.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "auf/log/core/chains.hpp"
#include "auf/log/core/component_registry.hpp"
#include "auf/log/core/trace_thread.hpp"

namespace auf {
class Call;
}

namespace auf::internal {

// The part of a LogFactory that its appenders and filters belong to; see there for what the functions do.
//
// Logging threads take no lock of this class. Changes are made under its mutex, which is never held while
// waiting or logging, since whatever is waited for may need it.
class LogRouter {
public:
    LogRouter(ComponentRegistry& components, bool detached) : components_(components), detached_(detached) {}

    void dispatch(const LogLine& line);
    void setObjectName(const void* object, const char* name);
    void clearObjectName(const void* object);
    void flush();

    InstalledLogAppender* installAppender(const IntrusivePtr<ILogAppender>& appender, unsigned flags,
                                          const char* component);
    InstalledLogFilter* installFilter(const IntrusivePtr<ILogFilter>& filter, unsigned flags,
                                      const char* component);
    void remove(const InstalledLogAppender* installed);
    void remove(const InstalledLogFilter* installed);

    // At the library's start: starts the log thread if anything is waiting for it.
    void startDelivery();
    // Nothing if there is one, the library is stopped, or the log is synchronous.
    void startTraceThread();
    // Returns once the starts that are under way have ended. False if the time ran out.
    [[nodiscard]] bool awaitTraceThreadStarts();
    // At the library's stop: stops the log thread, and removes what is not permanent.
    void teardown();
    // Removes everything. False if a thread that would not stop may still be using this.
    [[nodiscard]] bool shutDown();

    // Whether shutDown could work without help from any other thread.
    bool isIdle();

    // Returns once the calls that are in the chains now have ended. False if that cannot be waited for.
    bool quiesce();

    // Runs `work` as the normal chain's appenders run, and returns when it has: on the log thread, for which
    // a caller on any other thread waits, or else on the caller's thread under the synchronous log's lock. At
    // once when the caller is in the normal chain already.
    void runAsNormalChain(Call& work);

    // Calls `use` with the log thread, which stays for as long as that takes. False if there is none.
    template <typename Use>
    bool withThread(Use use) {
        const InFlightCalls::Scope inFlight(chains_.inFlight);
        AsyncTraceThread* const thread = thread_;
        if (thread) use(*thread);
        return thread != nullptr;
    }

private:
    // Out of the chains, but perhaps still in use.
    struct Retired {
        std::vector<std::unique_ptr<InstalledLogAppender>> appenders;
        std::vector<std::unique_ptr<InstalledLogFilter>> filters;
    };

    template <typename Matches>
    void retire(Matches matches, bool pendingToo);
    bool releaseRetired();

    LogChain& chainFor(unsigned flags) {
        return (flags & kLogInstallLockFree) != 0 ? chains_.lockFree : chains_.normal;
    }
    void warnIfBlocking(unsigned flags, bool isLockFree) const;
    void recomputeMinimumThresholds(const char* prefix);
    bool wouldWaitForItself(const AsyncTraceThread& thread) const;
    void awaitQueuedLines();
    void stopTraceThread();

    ComponentRegistry& components_;
    const bool detached_;
    LogChains chains_;
    std::atomic<LogLevel> lockFreeThreshold_ = kLogNothing;
    std::atomic<AsyncTraceThread*> thread_ = nullptr;  // with one reference
    InFlightCalls startingThreads_;

    CheckedMutex mutex_{"LogFactory"};
    bool sawLegacyAppender_ = false;
    Retired retired_;
};

}  // namespace auf::internal
