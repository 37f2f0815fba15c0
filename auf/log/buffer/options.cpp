/*
 * Keeps what callers set on a log buffer's option objects as plain values, and gives those values
 * to code that holds only the public interface. The setters just record. The lookup functions
 * recognise the two classes that the factory methods at the end create, and answer with defaults
 * for anything else.
 */
#include "auf/log/buffer/options.hpp"

#include <algorithm>

namespace auf {
namespace internal {
namespace {

class BufferOptionsImpl final : public ILogBuffer::BufferOptions, public ReferenceCounted {
public:
    void setStoreUnsafe(bool storeUnsafe) override { values.storeUnsafe = storeUnsafe; }
    void addStore(unsigned size, LogLevel level) override { values.stores.push_back({size, level}); }
    void setAllocator(const IntrusivePtr<ILogBufferAllocator>& allocator) override {
        values.allocator = allocator;
    }

    LogBufferValues values;
};

class FilterOptionsImpl final : public ILogBuffer::FilterOptions, public ReferenceCounted {
public:
    void setIncludeUnsafe(bool includeUnsafe) override { values.includeUnsafe = includeUnsafe; }
    void setReverseOrder(bool reverse) override { values.reverseOrder = reverse; }
    void addComponentLevel(LogComponent* component, LogLevel level) override {
        values.components.push_back({component, level});
    }

    LogBufferFilterValues values;
};

}  // namespace

const LogBufferValues& logBufferValues(const ILogBuffer::BufferOptions* options) {
    static const LogBufferValues kDefaults;
    // A null pointer comes out of the cast as null, so it gets the defaults just as a foreign
    // implementation does. Otherwise the reference points into the options object: it lasts as
    // long as that object and shows later setter calls.
    const auto* const impl = dynamic_cast<const BufferOptionsImpl*>(options);
    return impl ? impl->values : kDefaults;
}

bool LogBufferFilterValues::passes(const LogLineMetaData& line) const {
    // One entry must match both level and component; two entries cannot each supply half. With no
    // components added nothing passes, since any_of over an empty list is false.
    return (includeUnsafe || line.component->isSafe()) &&
           std::ranges::any_of(components, [&](const ComponentLevel& added) {
               return line.level >= added.level && added.component->isSameOrAncestorOf(line.component);
           });
}

const LogBufferFilterValues& logBufferFilterValues(const ILogBuffer::FilterOptions* options) {
    static const LogBufferFilterValues kDefaults;
    const auto* const impl = dynamic_cast<const FilterOptionsImpl*>(options);
    return impl ? impl->values : kDefaults;
}

}  // namespace internal

IntrusivePtr<ILogBuffer::BufferOptions> ILogBuffer::createBufferOptions() {
    return makeIntrusive<internal::BufferOptionsImpl>();
}

IntrusivePtr<ILogBuffer::FilterOptions> ILogBuffer::createFilterOptions() {
    return makeIntrusive<internal::FilterOptionsImpl>();
}

}  // namespace auf
