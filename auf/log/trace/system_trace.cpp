#include "auf/log/trace/system_trace.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/log/core/delivery.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/trace.hpp"

static_assert(offsetof(AufTraceChannel, extraSize) == sizeof(void*) &&
              offsetof(AufTraceChannel, enabled) == sizeof(void*) + 4 &&
              offsetof(AufTraceChannel, reserved) == sizeof(void*) + 8 &&
              (sizeof(void*) != 4 || sizeof(AufTraceChannel) == 24));

constinit AufTraceChannel g_aufLogChannel = {
    .registration = nullptr, .extraSize = 48, .enabled = 0, .reserved = {0xFFFFFFFF, 0xFFFFFFFF, 0}};

namespace auf {

// Hooks are changed under the mutex and read by the log thread without it: each change publishes a new list,
// and the one it replaces goes once no call can be reading it.
class SystemTrace {
public:
    SystemTrace() = default;
    SystemTrace(const SystemTrace&) = delete;
    SystemTrace& operator=(const SystemTrace&) = delete;

    // False if calls might still be reading it; it must then be left alone.
    [[nodiscard]] bool close();

    void registerChannel(AufTraceChannel* channel);
    void installHook(AufTraceHook callback, void* userData);
    void removeHook(AufTraceHook callback, const void* const* userData);

    // The log thread's trace hook.
    static void deliver(const void* data, std::size_t size);

private:
    struct Hook {
        AufTraceHook callback;
        void* userData;
    };
    using Hooks = std::vector<Hook>;

    // Under the mutex.
    void publish(std::unique_ptr<const Hooks> hooks);
    void releaseRetired();

    void call(const AufTraceChannel* channel, const void* data, unsigned size, const void* extra) const {
        if (const Hooks* const hooks = hooks_.load(std::memory_order_acquire)) {
            for (const auto& [callback, userData] : *hooks) callback(channel, data, size, extra, userData);
        }
    }

    CheckedMutex mutex_{"SystemTrace"};
    std::vector<AufTraceChannel*> channels_;
    std::unique_ptr<const Hooks> current_;
    std::vector<std::unique_ptr<const Hooks>> retired_;  // perhaps still being read
    std::atomic<const Hooks*> hooks_ = nullptr;
};

namespace {

constinit internal::UserCountedPtr<SystemTrace> g_systemTrace;

// A record is its data, the channel's extra block and the channel's address, unaligned.
constexpr std::size_t kChannelSize = sizeof(const AufTraceChannel*);

void* allocRecord(const AufTraceChannel& channel, unsigned size, void*& handle) {
    const std::size_t extraSize = channel.extraSize;
    // A size that wraps around would reserve a small record and write far beyond it.
    if (extraSize > SIZE_MAX - kChannelSize || size > SIZE_MAX - kChannelSize - extraSize) return nullptr;
    auto* const record =
        static_cast<char*>(internal::traceAllocMessage(size + extraSize + kChannelSize, handle));
    if (!record) return nullptr;
    const AufTraceChannel* const address = &channel;
    std::memcpy(record + size + extraSize, static_cast<const void*>(&address), kChannelSize);
    return record;
}

}  // namespace

void SystemTrace::registerChannel(AufTraceChannel* channel) {
    const std::lock_guard lock(mutex_);
    channels_.push_back(channel);
    channel->registration = this;
}

void SystemTrace::installHook(AufTraceHook callback, void* userData) {
    const std::lock_guard lock(mutex_);
    auto hooks = std::make_unique<Hooks>(current_ ? *current_ : Hooks());
    if (hooks->empty()) internal::setTraceHook(deliver);
    hooks->push_back({callback, userData});
    publish(std::move(hooks));
}

void SystemTrace::removeHook(AufTraceHook callback, const void* const* userData) {
    {
        const std::lock_guard lock(mutex_);
        if (!current_) return;
        auto hooks = std::make_unique<Hooks>(*current_);
        const auto found = std::ranges::find_if(*hooks, [&](const Hook& hook) {
            return hook.callback == callback && (!userData || hook.userData == *userData);
        });
        if (found == hooks->end()) return;
        hooks->erase(found);
        // Only the form that ignores the user data lets the log thread's hook go with the last one.
        if (hooks->empty() && !userData) internal::setTraceHook(nullptr);
        publish(std::move(hooks));
    }
    // Not under the mutex, since a hook that is being waited for may want it.
    if (internal::quiesceLogDispatch()) {
        const std::lock_guard lock(mutex_);
        releaseRetired();
    }
}

void SystemTrace::publish(std::unique_ptr<const Hooks> hooks) {
    hooks_.store(hooks.get(), std::memory_order_release);
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(hooks);
}

void SystemTrace::releaseRetired() { retired_.clear(); }

bool SystemTrace::close() {
    {
        const std::lock_guard lock(mutex_);
        if (current_ && !current_->empty()) {
            AUF_LOG(g_aufLog, LL_Warning,
                    "SystemTrace::~SystemTrace: Disposing system trace and still trace hooks left.Leaking "
                    "these.");
            [[maybe_unused]] const Hooks* const leaked = current_.release();
        }
        channels_.clear();
        internal::setTraceHook(nullptr);
        hooks_ = nullptr;
    }
    return internal::quiesceLogDispatch();
}

void SystemTrace::deliver(const void* data, std::size_t size) {
    // Destruction clears the log thread's hook and waits for this call, so the registry outlives it.
    const SystemTrace* const trace = g_systemTrace.peek();
    if (!trace) return;
    if (!data) return trace->call(nullptr, nullptr, 0, nullptr);

    const AufTraceChannel* channel = nullptr;
    if (size < kChannelSize) return;
    std::memcpy(static_cast<void*>(&channel), static_cast<const char*>(data) + size - kChannelSize,
                kChannelSize);
    const std::size_t extraSize = channel->extraSize;
    if (size - kChannelSize < extraSize) return;
    const std::size_t dataSize = size - kChannelSize - extraSize;
    trace->call(channel, data, static_cast<unsigned>(dataSize), static_cast<const char*>(data) + dataSize);
}

void internal::createSystemTrace() { g_systemTrace.publish(new SystemTrace); }

void internal::destroySystemTrace() {
    // A record that is committed from now on finds no hook. One that was reserved before holds up the log
    // thread's queue, and so its stop, until then.
    SystemTrace* const trace = g_systemTrace.withdraw();
    if (trace && trace->close()) delete trace;
}

bool trace(const AufTraceChannel& channel, const void* data, unsigned size, const void* extra) {
    if (!g_systemTrace.peek() || channel.enabled == 0) return false;
    void* handle = nullptr;
    auto* const record = static_cast<char*>(allocRecord(channel, size, handle));
    if (!record) return false;
    if (data) std::memcpy(record, data, size);
    if (extra) std::memcpy(record + size, extra, channel.extraSize);
    internal::traceCommitMessage(handle);
    return true;
}

void* traceAlloc(const AufTraceChannel& channel, unsigned size, void*& handle, void*& extra) {
    if (!g_systemTrace.peek()) return nullptr;
    auto* const record = static_cast<char*>(allocRecord(channel, size, handle));
    if (record) extra = record + size;
    return record;
}

void traceCommit(void* handle) {
    if (handle) internal::traceCommitMessage(handle);
}

void traceFlush() {
    if (g_systemTrace.peek()) logFlush();
}

Dispatcher* traceDispatcher() { return nullptr; }

}  // namespace auf

using auf::g_systemTrace;

bool aufTraceRegisterChannel(AufTraceChannel* channel, const char* /*name*/) {
    const auto trace = g_systemTrace.use();
    if (trace) trace->registerChannel(channel);
    return static_cast<bool>(trace);
}

bool aufTrace(const AufTraceChannel& channel, const void* data, unsigned size, const void* extra) {
    return auf::trace(channel, data, size, extra);
}

void* aufTraceAlloc(const AufTraceChannel& channel, unsigned size, void*& handle, void*& extra) {
    return auf::traceAlloc(channel, size, handle, extra);
}

void aufTraceCommit(void* handle) { auf::traceCommit(handle); }

void aufTraceAbandon(void* handle) {
    if (handle) auf::internal::traceAbandonMessage(handle);
}

void aufTraceFlush() { auf::traceFlush(); }

int aufTraceReadResetAllocFails() {
    const auf::LogFactory* const factory = auf::internal::currentLogFactory();
    return factory && factory->overflow() ? 1 : 0;
}

bool aufTraceInstallHook(AufTraceHook hook, void* userData) {
    const auto trace = g_systemTrace.use();
    if (trace) trace->installHook(hook, userData);
    return static_cast<bool>(trace);
}

void aufTraceRemoveHook(AufTraceHook hook) {
    if (const auto trace = g_systemTrace.use()) trace->removeHook(hook, nullptr);
}

void aufTraceRemoveHookEx(AufTraceHook hook, void* userData) {
    if (const auto trace = g_systemTrace.use()) trace->removeHook(hook, &userData);
}
