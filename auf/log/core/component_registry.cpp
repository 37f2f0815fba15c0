/*
 * Keeps the components by full name in a sorted map, where all names with a common beginning lie
 * side by side, so that a level change walks a single range. A new component starts with the level
 * and threshold of its nearest existing ancestor, the root at the latest. Sub-components sit in a
 * map of their own, which level changes pass by, since they copy their parent's. The private
 * methods count on their caller to hold the lock.
 */
#include "auf/log/core/component_registry.hpp"

#include <algorithm>
#include <mutex>

namespace auf::internal {
namespace {

constexpr char kInstanceMark = '#';
constexpr std::string_view kInstanceSeparator = ".#.";

}  // namespace

bool isSameOrBelow(std::string_view name, std::string_view ancestor) {
    // With the ancestor "net", "net.http" passes, for a dot follows the third character, and
    // "network" does not. An empty ancestor does not match "net", so callers must treat the root
    // apart.
    return name.starts_with(ancestor) && (name.size() == ancestor.size() || name[ancestor.size()] == '.');
}

ComponentRegistry::ComponentRegistry(LogFactory& factory, LogLevel rootLevel) : factory_(factory) {
    // Must exist before any other component, as it is what ends the search in nearestAncestor.
    components_[""].reset(new LogComponent(factory, "", rootLevel));
}

LogComponent* ComponentRegistry::component(std::string_view name) {
    const std::lock_guard lock(mutex_);
    return findOrCreate(name).second.get();
}

ComponentRegistry::Components::value_type& ComponentRegistry::findOrCreate(std::string_view name) {
    if (const auto found = components_.find(name); found != components_.end()) return *found;
    const LogComponent& ancestor = nearestAncestor(name);
    // Inserted before the component is made, which keeps a pointer to the key's text. Map nodes do
    // not move and none is erased, so the pointer holds as long as the registry.
    auto& entry = *components_.emplace(name, nullptr).first;
    entry.second.reset(new LogComponent(factory_, entry.first.c_str(), ancestor.level()));
    // Copied separately, as the thresholds of the appenders can make it differ from the level.
    entry.second->threshold_ = ancestor.threshold();
    return entry;
}

const LogComponent& ComponentRegistry::nearestAncestor(std::string_view name) const {
    // Each turn cuts off the last part: "net.#.a" tries "net.#", then "net", then the empty name,
    // which is always found.
    while (true) {
        const std::size_t dot = name.rfind('.');
        name = name.substr(0, dot == std::string_view::npos ? 0 : dot);
        if (const auto found = components_.find(name); found != components_.end()) return *found->second;
    }
}

LogComponent* ComponentRegistry::instantiate(std::string_view name, const char* description,
                                             const char* instance, bool safe) {
    const std::size_t mark = name.find(kInstanceMark);
    const bool isQualified = mark != std::string_view::npos;
    std::string wanted(name);
    // "net" with the instance "a" gets the key "net.#.a". A name that contains the mark already is
    // the key as it stands.
    if (instance && !isQualified) wanted.append(kInstanceSeparator).append(instance);

    const std::lock_guard lock(mutex_);
    const auto& [key, component] = findOrCreate(wanted);
    // Without an instance argument the shown name and the instance name stay as they were.
    if (instance) {
        // With a name that is qualified already, the instance argument is what its lines show instead.
        component->name_ = shownNames_.emplace(isQualified ? instance : name).first->c_str();
        // Points into the key, behind the separator: for "net.#.a" at 3 + 3 = 6, and for a
        // qualified "net#a" at 3 + 1 = 4.
        component->instanceName_ =
            key.c_str() + (isQualified ? mark + 1 : name.size() + kInstanceSeparator.size());
    }
    // Asking again for a name gives the same component, with the latest description and flag. The
    // description's text is not copied, so it must last as long as the component.
    component->description_ = description;
    component->safe_ = safe;
    return component.get();
}

LogComponent* ComponentRegistry::subComponent(LogComponent** parentSlot, const char* subName) {
    const std::lock_guard lock(mutex_);
    // The slot's address is part of the key, so equal sub-names under two parents are two
    // components. A null value means that the entry is new.
    auto& [key, component] = *subComponents_.try_emplace({parentSlot, subName}).first;
    if (!component) {
        component.reset(new LogComponent(factory_, "<unknown>", LL_Debug4));
        component->parentSlot_ = parentSlot;
        component->instanceName_ = key.second.c_str();
    }
    return component.get();
}

std::vector<const LogComponent*> ComponentRegistry::namedComponents() const {
    const std::lock_guard lock(mutex_);
    std::vector<const LogComponent*> named;
    for (const auto& [key, component] : components_) {
        if (!key.empty() && !component->instanceName()) named.push_back(component.get());
    }
    return named;
}

template <typename Visit>
void ComponentRegistry::forEachWithPrefix(std::string_view prefix, Visit visit) {
    // Compares characters, not name parts: "net" visits "network" too, and it is for the visitor
    // to tell them apart. An empty prefix visits everything.
    for (auto entry = components_.lower_bound(prefix);
         entry != components_.end() && entry->first.starts_with(prefix); ++entry) {
        visit(entry->first, *entry->second);
    }
}

void ComponentRegistry::changeLevel(std::string_view name, LogLevel level) {
    const std::lock_guard lock(mutex_);
    forEachWithPrefix(name, [&](std::string_view key, LogComponent& component) {
        // The index is in range: a key as long as the name has passed the check before it, so the
        // key is longer here. For "net" this takes "net.http" and "net#a" but not "network".
        if (name.empty() || isSameOrBelow(key, name) || key[name.size()] == kInstanceMark) {
            setLevel(component, level);
        }
    });
}

void ComponentRegistry::refreshComponentThresholds(AppenderMinima minima, std::string_view prefix) {
    const std::lock_guard lock(mutex_);
    // Stored for all, so a component outside the prefix gets the new minima when its level is next
    // set.
    minima_ = minima;
    forEachWithPrefix(
        prefix, [&](std::string_view, LogComponent& component) { setLevel(component, component.level()); });
}

void ComponentRegistry::setLevel(LogComponent& component, LogLevel level) const {
    component.level_ = level;
    // The lowest level that some appender might want, so a line below it can be skipped early.
    // With level 2, a lowest threshold of 4 and a lowest force threshold of 9 it is min(9, max(4,
    // 2)) = 4; a force threshold of 3 brings it down to 3.
    component.threshold_ = std::min(minima_.forceThreshold, std::max(minima_.threshold, level));
}

bool ComponentRegistry::isIdle() const {
    // Must not wait: a thread that ended while it held the lock will never release it.
    if (!mutex_.tryLock()) return false;
    mutex_.unlock();
    return true;
}

}  // namespace auf::internal
