// The ids of live objects and posted calls, kept when leak listing or object ids are on, so that the stop
// can name whatever is still alive.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>

#include "auf/mutex.hpp"

namespace auf::internal {

// Any thread may add and remove at once. The mutex guards the map alone: nothing is logged and nothing is
// created while it is held, since either may register an object or a call, here.
class Registry {
public:
    explicit Registry(std::atomic<unsigned>& idSource) : idSource_(idSource) {}
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Returns the address's new id.
    unsigned add(const void* address);

    // Returns the address's id, or 0 for one that was never added: it came while the registries were off.
    // Takes no lock while the registry is empty, which it is while they stay off.
    unsigned remove(const void* address);

    // Calls `visit(address, id)` for each entry in ascending address order, under the mutex.
    template <typename Visit>
    void forEach(Visit visit) {
        const std::lock_guard lock(mutex_);
        for (const auto& [address, entry] : ids_) visit(address, entry.id);
    }

    // The same, and an entry for which `visit` returns true is held: its removal waits until releaseHolds.
    template <typename Visit>
    void forEachHolding(Visit visit) {
        const std::lock_guard lock(mutex_);
        for (auto& [address, entry] : ids_) entry.held = visit(address, entry.id);
    }
    void releaseHolds();

private:
    struct Entry {
        unsigned id;
        bool held;
    };

    static constexpr unsigned kHeldPollUs = 1000;

    UncheckedMutex mutex_{"Registry"};
    std::map<const void*, Entry> ids_;
    std::atomic<std::size_t> size_ = 0;  // of ids_, to be read without the mutex
    std::atomic<unsigned>& idSource_;
};

Registry& objectRegistry();
Registry& callRegistry();

// Logs the objects and then the calls that are still registered, each with what is known of it.
void listSurvivors();

}  // namespace auf::internal
