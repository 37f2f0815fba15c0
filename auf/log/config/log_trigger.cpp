#include "auf/log/config/log_trigger.hpp"

#include <mutex>
#include <numeric>

#include "auf/log/config/log.hpp"
#include "auf/log/config/matching.hpp"

namespace auf::log_config::internal {

bool LogTrigger::arm() {
    if (config_->numConditions() == 0) return false;
    const std::lock_guard lock(mutex_);
    armLocked();
    return true;
}

void LogTrigger::armLocked() {
    pending_.resize(config_->numConditions());
    std::iota(pending_.begin(), pending_.end(), 0u);
    armed_ = true;
}

void LogTrigger::ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* /*format*/,
                                  const LogArgs& args, const ILogContext& /*context*/) {
    {
        const std::lock_guard lock(mutex_);
        if (!armed_ || (line.component && g_logConfigLog->isSameOrAncestorOf(line.component))) return;
        const TriggerConfig& config = *config_;
        if (conditionMatches(config.resetCondition(), key, args)) {
            AUF_LOG(g_logConfigLog, LL_Debug4, "LogTrigger %s: resetCondition met", config.name());
            armLocked();
        }
        std::erase_if(pending_, [&](unsigned index) {
            if (!conditionMatches(config.condition(index), key, args)) return false;
            AUF_LOG(g_logConfigLog, LL_Debug4, "LogTrigger %s: condition %s met", config.name(),
                    config.condition(index).name());
            return true;
        });
        if (!pending_.empty()) return;
        AUF_LOG(g_logConfigLog, LL_Debug1, "LogTrigger %s has triggered, trying to send the log",
                config.name());
        armed_ = false;
    }
    onFired_(IntrusivePtr(this), line.timestamp);
}

}  // namespace auf::log_config::internal
