/*
 * Keeps strong counts inside the object and adds a separate weak record only when one is first
 * asked for. With a record, the last strong release gives up the single `alive` share that stands
 * for all strong references, and whoever brings `alive` to zero destroys the object. The record
 * itself lasts until `refs` reaches zero, so a weak pointer can still ask after the object has
 * gone.
 */
#include <new>

#include "auf/lockfree_pool.hpp"
#include "auf/object.hpp"
#include "auf/object/destroy.hpp"

namespace auf {

struct WeakAuxiliary {
    RefCounter refs;  // the object, and each weak pointer
    RefCounter
        alive;  // all strong references together, and each lock in progress; the last destroys the object
    const IReferenceCountable* object;
};

static_assert(sizeof(WeakAuxiliary) == 8 + sizeof(void*));

void internal::destroy(const IReferenceCountable* object) {
    const_cast<IReferenceCountable*>(object)->preDestroy();
    delete object;
}

// Zero is final, since raising it would revive an object already on its way out. A failed exchange
// reloads `count`, so the test is repeated on the fresh value.
bool RefCounter::incUnlessZero() {
    int count = count_.load(std::memory_order_relaxed);
    while (count > 0) {
        if (count_.compare_exchange_weak(count, count + 1, std::memory_order_acquire)) return true;
    }
    return false;
}

int ReferenceCounted::incrementRef() const { return references_.inc(); }
bool ReferenceCounted::decrementRef() const { return references_.dec() == 0 && releaseWeakHold(); }
int ReferenceCounted::refCount() const { return references_.count(); }
bool ReferenceCounted::tryIncrementRef() const { return references_.incUnlessZero(); }

WeakAuxiliary* ReferenceCounted::weakAuxiliary() const {
    if (references_.count() == 0) return nullptr;  // The record may be gone, and a new one would never learn.
    WeakAuxiliary* installed = weakRecord_.load(std::memory_order_acquire);
    if (installed) return installed;

    void* const memory = internal::weak_referencable_alloc_aux(sizeof(WeakAuxiliary));
    if (!memory) return nullptr;
    auto* const record = new (memory) WeakAuxiliary{{}, {}, this};
    // Threads may race to install a record. The loser's exchange writes the winner's record into
    // `installed`, so it frees its own and returns that one.
    if (weakRecord_.compare_exchange_strong(installed, record, std::memory_order_acq_rel)) return record;
    internal::weak_referencable_dealloc_aux(record);
    return installed;
}

bool ReferenceCounted::releaseWeakHold() const {
    WeakAuxiliary* const record = weakRecord_.load(std::memory_order_acquire);
    if (!record) return true;
    const bool last = record->alive.dec() == 0;  // If not, a locking thread may destroy this at any moment.
    weak_intrusive_ptr_release(record);
    return last;
}

void intrusive_ptr_add_ref(const IReferenceCountable* object) { object->incrementRef(); }
int intrusive_ptr_count(const IReferenceCountable* object) { return object->refCount(); }

void intrusive_ptr_release(const IReferenceCountable* object) {
    if (object && object->decrementRef()) internal::destroy(object);
}

WeakAuxiliary* weak_intrusive_ptr_create(const IReferenceCountable* object) {
    return object ? object->weakAuxiliary() : nullptr;
}

void weak_intrusive_ptr_add_ref(WeakAuxiliary* record) { record->refs.inc(); }

void weak_intrusive_ptr_release(WeakAuxiliary* record) {
    if (record && record->refs.dec() == 0) internal::weak_referencable_dealloc_aux(record);
}

// Holding `alive` keeps the object in memory while its strong count is tried. Say `alive` goes
// from 1 to 2 and the last strong reference then goes: the releasing thread takes it back to 1 and
// leaves the object alone, the try here fails, and the decrement to 0 destroys the object on this
// thread.
bool weak_intrusive_ptr_lock(WeakAuxiliary* record) {
    if (!record->alive.incUnlessZero()) return false;
    const IReferenceCountable* const object = record->object;
    const bool locked = object->tryIncrementRef();
    if (record->alive.dec() == 0) internal::destroy(object);
    return locked;
}

}  // namespace auf
