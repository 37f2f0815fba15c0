#include <new>
#include <utility>

#include "auf/lockfree/queue_core.hpp"
#include "auf/lockfree_queue.hpp"

namespace auf {
namespace {

constexpr std::uint32_t kOneClaim = 1U << kChunkIndexBits;
constexpr std::uint32_t kClaimsOfWord = 511 * kOneClaim;
constexpr std::uint32_t kClaimsOfNode = 2 * kClaimsOfWord + kOneClaim;

constexpr std::uint32_t indexIn(std::uint32_t word) { return word & kChunkIndexMask; }
constexpr std::uint32_t claimsIn(std::uint32_t word) { return word & ~kChunkIndexMask; }

}  // namespace

LockfreeQueueCore::LockfreeQueueCore(IntrusivePtr<LockfreeStackPoolImpl> pool) : pool_(std::move(pool)) {
    const NodeId dummy = pool_ ? allocNode(nullptr) : 0;
    if (dummy == 0) return;
    pay(dummy, kOneClaim);  // Nobody will read its payload.
    head_ = tail_ = kClaimsOfWord | dummy;
    good_ = true;
}

LockfreeQueueCore::~LockfreeQueueCore() {
    if (!good_) return;
    while (dequeue()) {
    }
    pay(indexIn(head_), claimsIn(head_));
    pay(indexIn(tail_), claimsIn(tail_));
}

LockfreeQueueCore::NodeId LockfreeQueueCore::allocNode(void* payload) {
    void* const chunk = pool_->allocate(sizeof(Node));
    if (!chunk) return 0;
    new (chunk) Node{kClaimsOfNode, payload};
    return LockfreeStackPoolImpl::indexOf(chunk);
}

void* LockfreeQueueCore::freeNode(NodeId id) {
    void* const payload = node(id).payload;
    pay(id, kClaimsOfNode);
    return payload;
}

void LockfreeQueueCore::enqueueNode(NodeId id) {
    for (bool linked = false; !linked;) {
        const NodeId last = claim(tail_);
        CountedWord& link = node(last).link;
        std::uint32_t seen = link.load();
        while (indexIn(seen) == 0 && !linked) linked = link.compare_exchange_weak(seen, seen | id);
        // If another thread came first, this helps its tail along.
        swing(tail_, last, linked ? id : indexIn(seen));
    }
}

std::optional<void*> LockfreeQueueCore::dequeue() {
    while (true) {
        const NodeId dummy = claim(head_);
        const NodeId first = indexIn(node(dummy).link.load());
        if (first == 0) {
            giveBack(head_, dummy);
            return std::nullopt;
        }
        if (swing(head_, dummy, first)) {
            void* const payload = node(first).payload;
            pay(first, kOneClaim);
            return payload;
        }
    }
}

bool LockfreeQueueCore::empty() {
    const NodeId dummy = claim(head_);
    const bool isEmpty = indexIn(node(dummy).link.load()) == 0;
    giveBack(head_, dummy);
    return isEmpty;
}

LockfreeQueueCore::NodeId LockfreeQueueCore::claim(CountedWord& word) {
    return indexIn(word.fetch_sub(kOneClaim, std::memory_order_acq_rel));
}

void LockfreeQueueCore::giveBack(CountedWord& word, NodeId claimed) {
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    while (indexIn(seen) == claimed) {
        if (word.compare_exchange_weak(seen, seen + kOneClaim, std::memory_order_acq_rel)) return;
    }
    pay(claimed, kOneClaim);
}

// Moves the word on, unless another thread has, and ends the caller's claim either way.
bool LockfreeQueueCore::swing(CountedWord& word, NodeId claimed, NodeId next) {
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    bool moved = false;
    while (indexIn(seen) == claimed && !moved) {
        moved = word.compare_exchange_weak(seen, kClaimsOfWord | next, std::memory_order_acq_rel);
    }
    pay(claimed, moved ? claimsIn(seen) + kOneClaim : kOneClaim);
    return moved;
}

void LockfreeQueueCore::pay(NodeId id, std::uint32_t claims) {
    Node& paid = node(id);
    if (claimsIn(paid.link.fetch_sub(claims)) == claims) LockfreeStackPoolImpl::deallocate(&paid);
}

LockfreeQueue::LockfreeQueue(LockfreeStackPool& pool)
    : core_(new LockfreeQueueCore(IntrusivePtr(pool.impl()))) {}

bool LockfreeQueue::isGood() const { return core_->isGood(); }
bool LockfreeQueue::empty() const { return !isGood() || core_->empty(); }
int LockfreeQueue::allocNode(void* payload) {
    return isGood() ? static_cast<int>(core_->allocNode(payload)) : 0;
}

void LockfreeQueue::enqueueNode(int node) {
    if (node != 0) core_->enqueueNode(static_cast<LockfreeQueueCore::NodeId>(node));
}

void* LockfreeQueue::freeNode(int node) {
    return node != 0 ? core_->freeNode(static_cast<LockfreeQueueCore::NodeId>(node)) : nullptr;
}

bool LockfreeQueue::enqueue(void* payload) {
    const int node = allocNode(payload);
    enqueueNode(node);
    return node != 0;
}

void* LockfreeQueue::dequeue(bool* ok) {
    const std::optional<void*> payload = isGood() ? core_->dequeue() : std::nullopt;
    if (ok) *ok = payload.has_value();
    return payload.value_or(nullptr);
}

}  // namespace auf
