// A factory's tree of components, with their levels and thresholds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auf/auf_log2.hpp"
#include "auf/mutex.hpp"

namespace auf::internal {

// Whether `name` is `ancestor`, or that followed by a dot and more.
bool isSameOrBelow(std::string_view name, std::string_view ancestor);

// The lowest thresholds among the installed appenders.
struct AppenderMinima {
    LogLevel threshold = kLogNothing;
    LogLevel forceThreshold = kLogNothing;
};

// Thread-safe. Components last as long as it does. It neither logs nor calls out, so anything may call it.
class ComponentRegistry {
public:
    ComponentRegistry(LogFactory& factory, LogLevel rootLevel);

    LogComponent* component(std::string_view name);
    LogComponent* instantiate(std::string_view name, const char* description, const char* instance,
                              bool safe);
    LogComponent* subComponent(LogComponent** parentSlot, const char* subName);

    // In order, without the root and those that have an instance name.
    std::vector<const LogComponent*> namedComponents() const;

    void changeLevel(std::string_view name, LogLevel level);

    // Only the components whose names begin with `prefix` follow at once.
    void refreshComponentThresholds(AppenderMinima minima, std::string_view prefix);

    // Whether no thread holds its lock.
    bool isIdle() const;

private:
    using Components = std::map<std::string, std::unique_ptr<LogComponent>, std::less<>>;

    Components::value_type& findOrCreate(std::string_view name);
    const LogComponent& nearestAncestor(std::string_view name) const;
    void setLevel(LogComponent& component, LogLevel level) const;

    template <typename Visit>
    void forEachWithPrefix(std::string_view prefix, Visit visit);

    LogFactory& factory_;
    mutable UncheckedMutex mutex_{"LogFactory components"};
    Components components_;
    std::map<std::pair<LogComponent**, std::string>, std::unique_ptr<LogComponent>> subComponents_;
    std::set<std::string, std::less<>> shownNames_;  // of instances, which differ from their keys
    AppenderMinima minima_;
};

}  // namespace auf::internal
