#include "auf/object/registry.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "auf/call.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/log/legacy.hpp"
#include "auf/object.hpp"
#include "auf/object/destroy.hpp"
#include "platform/core/load_order.hpp"
#include "qel/backtrace.hpp"
#include "qel/clock.hpp"

namespace auf {

constinit std::atomic<unsigned> g_nextObjectId = 0;
constinit std::atomic<unsigned> g_nextCallId = 0;

namespace internal {
namespace {

// Built first and gone last, as objects may come and go while other statics do.
VANTREL_OUTLIVES_STATICS Registry g_objects(g_nextObjectId);
VANTREL_OUTLIVES_STATICS Registry g_calls(g_nextCallId);

// As much of a symbol as the log shows.
constexpr unsigned kSymbolSize = 512;

// The name of the type that a virtual table belongs to, from the type's record, which each table holds just
// before the slots that objects point at. The debug help library knows only functions, and loading what it
// knows costs seconds after each stop, so it is asked only for a name that cannot be demangled.
struct Symbol {
    explicit Symbol(const void* table) {
        const std::type_info* const type = static_cast<const std::type_info* const*>(table)[-1];
        int status = -1;
        char* const demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        if (status == 0) {
            std::snprintf(name, sizeof name, "%s", demangled);
        } else if (!qel::priv::symbolFromAddress(table, name, sizeof name)) {
            std::snprintf(name, sizeof name, "%s", type->name());
        }
        std::free(demangled);
    }
    char name[kSymbolSize];
};

// The first word of a polymorphic object without virtual bases.
const void* virtualTableOf(const void* object) {
    return std::atomic_ref(*static_cast<const void**>(const_cast<void*>(object)))
        .load(std::memory_order_relaxed);
}

void listObjects() {
    struct Survivor {
        unsigned id;
        const Object* object;
        bool held;  // by a reference taken here
    };
    std::vector<Survivor> survivors;
    g_objects.forEachHolding([&](const void* address, unsigned id) {
        // A reference keeps the object whole while its line is made. One whose count has reached 0 is being
        // destroyed, its virtual table and prefix on their way out, so it is not read. The call is not
        // virtual, for that reason.
        const auto* const object = static_cast<const Object*>(address);
        const bool held = object->ReferenceCounted::tryIncrementRef();
        survivors.push_back({id, object, held});
        return held;
    });
    if (survivors.empty()) return;

    AUF_LOG(g_aufLog, LL_Debug4, "Outstanding objects:");
    std::vector<const Object*> last;  // whose last reference was ours
    for (const Survivor& survivor : survivors) {
        if (!survivor.held) {
            AUF_LOG(g_aufLog, LL_Debug4, "ObjectID %u : %p  (being destroyed)", survivor.id, survivor.object);
            continue;
        }
        const IReferenceCountable* const counted = survivor.object;
        const void* const table = virtualTableOf(counted);
        ILogLinePrefix* const prefix = survivor.object->loggingPrefix();
        AUF_LOG(g_aufLog, LL_Debug4, "ObjectID %u : %p  (Rc: %2u, Pfx: %s, Sym: %s %p)", survivor.id,
                survivor.object, static_cast<unsigned>(counted->refCount() - 1),
                prefix ? prefix->generateCore() : "unknown", Symbol(table).name, table);
        if (survivor.object->ReferenceCounted::decrementRef()) last.push_back(survivor.object);
    }
    // Only once the objects are let go here, as each destructor waits for that.
    g_objects.releaseHolds();
    for (const Object* const object : last) destroy(object);
}

void listCalls() {
    struct Survivor {
        unsigned id;
        const void* call;
        const void* table;
    };
    std::vector<Survivor> survivors;
    // A call has no count to hold it by. Its memory stays until its destructor has removed it here, so its
    // table is read now; it may already be that of a base, which names the call less well but safely.
    g_calls.forEach([&](const void* address, unsigned id) {
        survivors.push_back({id, address, virtualTableOf(static_cast<const Call*>(address))});
    });
    if (survivors.empty()) return;

    AUF_LOG(g_aufLog, LL_Debug4, "Outstanding calls:");
    for (const Survivor& survivor : survivors) {
        // A posted call has one owner, the message that holds it.
        AUF_LOG(g_aufLog, LL_Debug4, "Call ID %u : %p  (Rc: %2u, Sym: %s %p)", survivor.id, survivor.call, 1U,
                Symbol(survivor.table).name, survivor.table);
    }
}

}  // namespace

unsigned Registry::add(const void* address) {
    unsigned id = 0;
    while (id == 0) id = idSource_.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 is "never added"
    const std::lock_guard lock(mutex_);
    ids_.insert_or_assign(address, Entry{id, false});
    size_.store(ids_.size(), std::memory_order_release);
    return id;
}

unsigned Registry::remove(const void* address) {
    // Whatever added the address did so before the caller could have it to remove.
    if (size_.load(std::memory_order_acquire) == 0) return 0;
    std::unique_lock lock(mutex_);
    auto entry = ids_.find(address);
    if (entry == ids_.end()) return 0;
    // An object that is not destroyed through its count may go while a listing reads it.
    while (entry->second.held) {
        lock.unlock();
        qel::sleep(kHeldPollUs);
        lock.lock();
        entry = ids_.find(address);
    }
    const unsigned id = entry->second.id;
    ids_.erase(entry);
    size_.store(ids_.size(), std::memory_order_release);
    return id;
}

void Registry::releaseHolds() {
    const std::lock_guard lock(mutex_);
    for (auto& [address, entry] : ids_) entry.held = false;
}

Registry& objectRegistry() { return g_objects; }
Registry& callRegistry() { return g_calls; }

void listSurvivors() {
    listObjects();
    listCalls();
}

}  // namespace internal
}  // namespace auf
