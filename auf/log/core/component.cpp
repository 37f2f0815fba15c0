/*
 * Stamps a line with its caller's time, thread, pool and strand, and hands it to the current
 * factory to dispatch. Level changes and new components go through a factory too, whose registry
 * holds the components. One that was made for a parent slot has no settings of its own: it copies
 * its parent's whenever followParent runs.
 */
#include <cstddef>
#include <limits>
#include <string_view>

#include "auf/log/core/component_registry.hpp"
#include "auf/log/core/delivery.hpp"
#include "auf/log/factory.hpp"
#include "auf/strand.hpp"

namespace auf {
namespace {

// Reading leaves the cache line shared among the threads that log.
template <typename T>
void follow(std::atomic<T>& copy, const std::atomic<T>& original) {
    // The acquire load and the release store carry along what was written before the original was
    // set, such as the text that a name points to.
    const T value = original.load(std::memory_order_acquire);
    if (copy.load(std::memory_order_relaxed) != value) copy.store(value, std::memory_order_release);
}

void send(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
          const internal::LogLegacyInfo* legacy = nullptr) {
    // Does not make a factory as instance() would, so a line that is logged while there is none is
    // dropped.
    if (LogFactory* const factory = internal::currentLogFactory()) {
        factory->dispatch(line, key, format, args, legacy);
    }
}

}  // namespace

// The ids are taken here, on the logging thread, as the line may be delivered by another. A source
// line that does not fit into 16 bits is stored as 0: 70000 would otherwise wrap around to 4464.
LogLineMetaData::LogLineMetaData(LogComponent* lineComponent, const void* lineObject, LogLevel lineLevel,
                                 std::uint16_t lineFlags, int sourceLine)
    : timestamp(qel::localTimestamp()),
      threadId(threadCurrentId()),
      threadPoolId(threadPoolCurrentId()),
      strandId(strandCurrentId()),
      component(lineComponent),
      object(lineObject),
      level(lineLevel),
      flags(lineFlags),
      line(std::in_range<std::uint16_t>(sourceLine) ? static_cast<std::uint16_t>(sourceLine) : 0) {}

// Works by name through the registry, so the components below that name take the level as well.
void LogComponent::setLevel(LogLevel level) { factory_->changeLevel(*this, level); }

// The name decides only below: an instance or a sub-component shows the name of another component.
bool LogComponent::isSameOrAncestorOf(const LogComponent* other) const {
    // A component counts as its own ancestor, and null has none.
    if (!other || other == this) return other != nullptr;
    const std::string_view ancestor = name();
    const std::string_view below = other->name();
    // The longer size rules out another component with an equal name: "net" is above "net.http",
    // as 8 > 3, but not above an instance that also shows "net". The root's empty name is above
    // all others.
    return ancestor.empty() || (below.size() > ancestor.size() && internal::isSameOrBelow(below, ancestor));
}

void LogComponent::followParent() {
    static_assert(offsetof(LogComponent, threshold_) == 0, "Hosts read the threshold there");
    // The slot is read anew each time, so a parent that is filled in later is picked up by the
    // next call. Until then the component keeps the values that it was made with.
    if (!parentSlot_ || !*parentSlot_) return;
    const LogComponent& parent = **parentSlot_;
    // Goes up one step only: a parent that follows a slot itself passes on what it last copied.
    follow(threshold_, parent.threshold_);
    follow(level_, parent.level_);
    follow(name_, parent.name_);
    follow(description_, parent.description_);
    follow(safe_, parent.safe_);
}

void LogComponent::log(const void* object, LogLevel level, int line, unsigned key, string_literal format,
                       const LogArgs& args) {
    // The flag marks the format as a literal, which lasts as long as the module it is in. The
    // overloads that take a plain pointer mark theirs as copied.
    send({this, object, level, LogLineMetaData::kLiteralFormat, line}, key, format.text, args);
}

void LogComponent::log(const void* object, LogLevel level, unsigned key, string_literal format,
                       const LogArgs& args) {
    log(object, level, 0, key, format, args);
}

void LogComponent::log(const void* /*object*/, LogLevel level, unsigned key, const char* format,
                       const LogArgs& args) {
    // The object is not passed on; the line carries null in its place.
    send({this, nullptr, level, LogLineMetaData::kCopiedFormat, 0}, key, format, args);
}

void LogComponent::log(const internal::LogLegacyInfo* legacy, LogLevel level, unsigned key,
                       const char* format, const LogArgs& args) {
    send({this, nullptr, level, LogLineMetaData::kCopiedFormat, 0}, key, format, args, legacy);
}

LogComponent* internal::instantiateLogComponent(const char* name, const char* description,
                                                const char* instance, int safe) {
    // The first call makes the process's factory. A null name becomes the empty one, which is the
    // root's.
    return LogFactory::instance().components().instantiate(name ? name : "", description, instance,
                                                           safe != 0);
}

LogComponent* internal::instansiateLogComponent(const char* name, const char* description, int safe) {
    return instantiateLogComponent(name, description, nullptr, safe);
}

LogComponent* internal::instantiateLogComponent(LogComponent** parentSlot, const char* subName) {
    return LogFactory::instance().components().subComponent(parentSlot, subName ? subName : "");
}

}  // namespace auf
