// One listener for the whole process, which owns the power event source and fans its events out to every
// listening operation.
//
// The source is made and stopped through the window-message reactor, whose thread calls back here under
// "PowerEventListener". So nothing holds that lock while it waits for the reactor: a manager is made and
// stopped outside it, and the lock only records that one is on its way (`changing`), for which later callers
// wait. Two managers never overlap, since the reactor allows one registration per message number.
#include <condition_variable>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "apal/power_event_manager.hpp"
#include "auf/call.hpp"
#include "auf/lifecycle.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/mutex.hpp"
#include "auf/power/lifecycle.hpp"
#include "auf/power_events.hpp"

namespace auf {
namespace {

constinit LogSubComponent g_powerListenerLog(&g_aufLog, "PowerEventListener");

class SharedPowerEventListener;
class PowerEventOperation;

// What "PowerEventListener" guards. Library start makes it and stop lets go of it; each listener holds it, so
// that operations which outlive the stop still find their lock.
struct ListenerState final : ReferenceCounted {
    CheckedMutex mutex{"PowerEventListener", true};
    std::condition_variable_any changed;  // a manager has been made or stopped
    // The listener as long as it lives or is being destroyed, and the way to share it while it lives.
    SharedPowerEventListener* current = nullptr;
    WeakIntrusivePtr<SharedPowerEventListener> listener;
    PowerSourceEvent source = PowerSourceEvent::kUndetermined;
    int changing = 0;  // managers being made or stopped outside the lock
};

// Start and stop replace the state while callbacks and listen calls read it.
UncheckedMutex g_stateGuard("PowerEventListener state");
IntrusivePtr<ListenerState> g_state;

IntrusivePtr<ListenerState> currentState() {
    const std::lock_guard guard(g_stateGuard);
    return g_state;
}

const char* nameOf(PowerEvent event) {
    switch (event) {
    case PowerEvent::kSuspendQuery: return "Suspend Query";
    case PowerEvent::kSuspending: return "Suspending";
    case PowerEvent::kResuming: return "Resuming (wakeup)";
    }
    return "Unknown";
}

const char* nameOf(PowerSourceEvent event) {
    switch (event) {
    case PowerSourceEvent::kBattery: return "Battery";
    case PowerSourceEvent::kAC: return "AC";
    case PowerSourceEvent::kUndetermined: break;
    }
    return "Unknown";
}

// One listen call. It is in its listener's set from its start until its terminal callout.
class PowerEventOperation final : public AsyncOperation, public ManagedObject {
public:
    PowerEventOperation(IntrusivePtr<SharedPowerEventListener> listener,
                        IntrusivePtr<IPowerEventsDelegate> events,
                        IntrusivePtr<IPowerSourceEventsDelegate> sources,
                        const IntrusivePtr<ThreadPoolTransport>& transport)
        : AsyncOperation(nullptr, nullptr, transport),
          listener_(std::move(listener)),
          events_(std::move(events)),
          sources_(std::move(sources)) {}

    void start() override;
    void onTerminalStateReached() override;

    // Under "PowerEventListener". Each posts the call inside the operation's progress guard, and the call
    // runs inside it again, so that a cancelled operation hears nothing more.
    void deliver(PowerEvent event) {
        if (const ProgressScope progress{*this}; progress && events_) {
            post(transport(), [self = IntrusivePtr(this), event] {
                if (const ProgressScope delivering{*self}; delivering && self->events_) {
                    self->events_->powerEvent(event);
                }
            });
        }
    }

    void deliver(PowerSourceEvent event) {
        if (const ProgressScope progress{*this}; progress && sources_) {
            post(transport(), [self = IntrusivePtr(this), event] {
                if (const ProgressScope delivering{*self}; delivering && self->sources_) {
                    self->sources_->powerSourceEvent(event);
                }
            });
        }
    }

private:
    const IntrusivePtr<SharedPowerEventListener> listener_;
    IntrusivePtr<IPowerEventsDelegate> events_;
    IntrusivePtr<IPowerSourceEventsDelegate> sources_;
};

class SharedPowerEventListener final : public ManagedObject {
public:
    SharedPowerEventListener(IntrusivePtr<ListenerState> state, IntrusivePtr<apal::PowerEventManager> manager)
        : state_(std::move(state)), manager_(std::move(manager)) {
        AUF_LOG_OBJECT(g_powerListenerLog, this, LL_Trace, "SharedPowerEventListener::ctor");
    }

    // Stops the manager outside the lock, as its making was.
    ~SharedPowerEventListener() override {
        AUF_LOG_OBJECT(g_powerListenerLog, this, LL_Trace, "SharedPowerEventListener::dtor");
        std::unique_lock lock(state_->mutex);
        if (state_->current == this) {
            state_->current = nullptr;
            state_->listener.reset();
        }
        ++state_->changing;
        lock.unlock();
        if (manager_) manager_->stop();
        manager_.reset();
        lock.lock();
        --state_->changing;
        state_->changed.notify_all();
    }

    ListenerState& state() const { return *state_; }

    // The set changes under "PowerEventListener".
    void add(PowerEventOperation& operation) {
        const std::lock_guard lock(state_->mutex);
        operations_.insert(&operation);
        operation.deliver(state_->source);
    }

    void remove(PowerEventOperation& operation) {
        const std::lock_guard lock(state_->mutex);
        operations_.erase(&operation);
    }

    // Under the lock. The operations stay held until the caller has let go of it, since the last release of
    // one may destroy the listener, which takes the lock again to stop the manager.
    template <typename Event>
    void deliverToAll(Event event, std::vector<IntrusivePtr<PowerEventOperation>>& reached) {
        for (PowerEventOperation* const operation : operations_) {
            reached.emplace_back(operation);
            operation->deliver(event);
        }
    }

private:
    const IntrusivePtr<ListenerState> state_;
    IntrusivePtr<apal::PowerEventManager> manager_;
    std::set<PowerEventOperation*> operations_;  // by address; each leaves the set before it goes
};

void PowerEventOperation::start() {
    startOperationCore();
    if (const ProgressScope progress{*this}) listener_->add(*this);
}

void PowerEventOperation::onTerminalStateReached() {
    listener_->remove(*this);
    events_.reset();
    sources_.reset();
}

// From the reactor's thread. The listener and the operations are released after the lock.
template <typename Event, typename Log>
void fanOut(Event event, Log log) {
    const IntrusivePtr<ListenerState> state = currentState();
    if (!state) return;
    IntrusivePtr<SharedPowerEventListener> listener;
    std::vector<IntrusivePtr<PowerEventOperation>> reached;
    const std::lock_guard lock(state->mutex);
    if constexpr (std::is_same_v<Event, PowerSourceEvent>) state->source = event;
    listener = state->listener.lock();
    if (!listener) return;
    log();
    listener->deliverToAll(event, reached);
}

void onPowerEvent(PowerEvent event) {
    fanOut(event, [event] { AUF_LOG(g_powerListenerLog, LL_Debug2, "Power Event: %s", nameOf(event)); });
}

void onPowerSourceEvent(PowerSourceEvent event) {
    fanOut(event, [event] {
        AUF_LOG(g_powerListenerLog, LL_Debug2, "Power Event: Power source changed to %s", nameOf(event));
    });
}

// The process's listener, made when there is none.
IntrusivePtr<SharedPowerEventListener> sharedListener(const IntrusivePtr<ListenerState>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->current) {
            if (IntrusivePtr<SharedPowerEventListener> listener = state->listener.lock()) return listener;
        } else if (state->changing == 0) {
            break;
        }
        // One that is being made, or the one that is going with its manager.
        state->changed.wait(lock);
    }
    ++state->changing;
    state->source = PowerSourceEvent::kUndetermined;
    lock.unlock();

    IntrusivePtr<apal::PowerEventManager> manager =
        apal::PowerEventManager::create(onPowerEvent, onPowerSourceEvent);
    const PowerSourceEvent source =
        manager && manager->isGood() ? manager->powerSource() : PowerSourceEvent::kUndetermined;
    auto listener = makeIntrusive<SharedPowerEventListener>(state, std::move(manager));

    lock.lock();
    state->source = source;
    state->current = listener.get();
    state->listener = listener;
    --state->changing;
    state->changed.notify_all();
    return listener;
}

IntrusivePtr<AsyncOperation> listen(const IntrusivePtr<ThreadPoolTransport>& transport,
                                    IntrusivePtr<IPowerEventsDelegate> events,
                                    IntrusivePtr<IPowerSourceEventsDelegate> sources) {
    const IntrusivePtr<ListenerState> state = transport ? currentState() : nullptr;
    if (!state || (!events && !sources)) return internal::createCancelledOperation(transport, nullptr);
    auto operation = makeIntrusive<PowerEventOperation>(sharedListener(state), std::move(events),
                                                        std::move(sources), transport);
    operation->start();
    return operation;
}

}  // namespace

IntrusivePtr<AsyncOperation> listenPowerEventsAsync(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                    const IntrusivePtr<IPowerEventsDelegate>& delegate) {
    if (g_aufInitShutdown) return internal::createCancelledOperation(transport, nullptr);
    return listen(transport, delegate, nullptr);
}

IntrusivePtr<AsyncOperation> listenPowerSourceEventsAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IPowerSourceEventsDelegate>& delegate) {
    return listen(transport, nullptr, delegate);
}

void internal::startPowerEventListener() {
    auto state = makeIntrusive<ListenerState>();
    const std::lock_guard guard(g_stateGuard);
    g_state = std::move(state);
}

void internal::stopPowerEventListener() {
    IntrusivePtr<ListenerState> state;
    {
        const std::lock_guard guard(g_stateGuard);
        state = std::move(g_state);
    }
    if (!state) return;
    const std::lock_guard lock(state->mutex);
    state->current = nullptr;
    state->listener.reset();
}

}  // namespace auf
