#include "auf/log/config.hpp"

namespace auf::log_config {

IntrusivePtr<TriggerConfig> TriggerConfig::create() {
    return IntrusivePtr<TriggerConfig>::adopt(new TriggerConfig);
}

void TriggerConfig::setConditionName(std::string name) {
    if (!conditions_.empty()) conditions_.back().setName(std::move(name));
}

void TriggerConfig::addArgMatcher(int arg, MatchingOperation op, std::string value) {
    if (!conditions_.empty()) conditions_.back().addMatcher({arg, op, std::move(value)});
}

const std::string* TriggerConfig::metadata(const std::string& key) const {
    const auto found = metadata_.find(key);
    return found != metadata_.end() ? &found->second : nullptr;
}

bool TriggerConfig::sameTrigger(const TriggerConfig& other) const {
    return name_ == other.name_ && kivNs_ == other.kivNs_ && includeUnsafe_ == other.includeUnsafe_ &&
           reenableAfterTriggering_ == other.reenableAfterTriggering_ && filters_ == other.filters_ &&
           resetCondition_ == other.resetCondition_ && conditions_ == other.conditions_;
}

}  // namespace auf::log_config
