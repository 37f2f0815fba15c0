// The appender that watches the lines for one trigger's conditions.
#pragma once

#include <vector>

#include "auf/log/config.hpp"
#include "auf/log/factory.hpp"
#include "auf/mutex.hpp"

namespace auf::log_config::internal {

// Runs inside the delivery of each line, on the log thread or under the synchronous-log lock. It only keeps
// its own state, under a lock that is never held while waiting for anything else, and hands a firing to
// `onFired`, which must not wait either: the module's mutex may be held by a thread that waits for this
// delivery to end.
class LogTrigger final : public ILogAppender, public ReferenceCounted {
public:
    using FiredHandler = void (*)(const IntrusivePtr<LogTrigger>& trigger, const qel::HidingSystemTime& time);

    LogTrigger(IntrusivePtr<TriggerConfig> config, FiredHandler onFired)
        : config_(std::move(config)), onFired_(onFired) {}

    const IntrusivePtr<TriggerConfig>& config() const { return config_; }

    // Every condition is needed again. False, with nothing changed, for a configuration without conditions.
    bool arm();

    // Owned by whoever holds the module's mutex.
    InstalledLogAppender* installed = nullptr;

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override;
    void ILogAppender_flush() override {}
    void ILogAppender_setObjectName(const void* /*object*/, const char* /*name*/) override {}
    void ILogAppender_clearObjectName(const void* /*object*/) override {}
    LogLevel ILogAppender_threshold() const override { return 0; }
    bool ILogAppender_isLockFree() const override { return false; }

private:
    void armLocked();

    const IntrusivePtr<TriggerConfig> config_;
    const FiredHandler onFired_;
    UncheckedMutex mutex_{"auf::log_config::LogTrigger"};
    std::vector<unsigned> pending_;  // indices of the conditions not yet met
    bool armed_ = false;
};

}  // namespace auf::log_config::internal
