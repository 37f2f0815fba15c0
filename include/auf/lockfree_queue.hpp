// A first-in, first-out queue of pointers that takes no lock.
#pragma once

#include "auf/lockfree_pool.hpp"

namespace auf {

class LockfreeQueueCore;

// Up to 511 threads may enqueue and dequeue at once. Copies share the queue. Its nodes come from a pool, and
// it does not own the payloads, which may be null.
class VANTREL_API LockfreeQueue {
public:
    explicit LockfreeQueue(LockfreeStackPool& pool);

    // A queue that is not good is always empty and accepts nothing.
    bool isGood() const;
    bool checkInvariant() const { return true; }

    // False when the pool is exhausted.
    [[nodiscard]] bool enqueue(void* payload);

    // The two halves of enqueue, of which the second cannot fail. A node of 0 means failure and is ignored.
    [[nodiscard]] int allocNode(void* payload);
    void enqueueNode(int node);

    // For a node that is not going to be enqueued. Returns its payload.
    void* freeNode(int node);

    // Null when the queue is empty. `ok`, unless it is null, tells that from a null payload.
    void* dequeue(bool* ok);
    bool empty() const;

private:
    SharedPtr<LockfreeQueueCore> core_;
};

}  // namespace auf
