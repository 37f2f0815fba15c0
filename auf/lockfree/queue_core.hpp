// The inside of a LockfreeQueue.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "auf/lockfree/pool_impl.hpp"
#include "auf/lockfree/processor.hpp"

namespace auf {

// A linked queue whose first node is a dummy, with split reference counts to tell when a node may be freed.
//
// The head, the tail and each node's link are "counted words": a chunk index under a 10-bit count. A word
// that comes to name a node brings 511 claims on it, and a thread takes one of them before it touches that
// node. The node's own count starts at 1023: 511 for the head, 511 for the tail, and 1 for the thread that
// will read its payload. Whoever moves a word on pays its remaining claims into the node; the others pay
// theirs as they finish.
//
// Linking and looking at a link are sequentially consistent: pools and strands combine them with their flags.
class LockfreeQueueCore {
public:
    // The index of a node's chunk; never 0.
    using NodeId = std::uint32_t;

    // The pool may be null.
    explicit LockfreeQueueCore(IntrusivePtr<LockfreeStackPoolImpl> pool);
    ~LockfreeQueueCore();

    // The functions below need a good queue.
    bool isGood() const { return good_; }
    LockfreeStackPoolImpl& pool() const { return *pool_; }

    // 0 when the pool is exhausted.
    NodeId allocNode(void* payload);
    void enqueueNode(NodeId id);
    void* freeNode(NodeId id);

    std::optional<void*> dequeue();
    bool empty();

private:
    using CountedWord = std::atomic<std::uint32_t>;

    struct Node {
        CountedWord link;
        void* payload;
    };

    Node& node(NodeId id) const { return *static_cast<Node*>(pool_->deref(id)); }

    static NodeId claim(CountedWord& word);
    void giveBack(CountedWord& word, NodeId claimed);
    bool swing(CountedWord& word, NodeId claimed, NodeId next);
    void pay(NodeId id, std::uint32_t claims);

    // Consumers work at the head and producers at the tail, and both read the rest: each has a cache line of
    // its own.
    alignas(internal::kCacheLineSize) CountedWord head_ = 0;
    alignas(internal::kCacheLineSize) CountedWord tail_ = 0;
    alignas(internal::kCacheLineSize) const IntrusivePtr<LockfreeStackPoolImpl> pool_;
    bool good_ = false;
};

}  // namespace auf
