#include "net/reactor/command_queue.hpp"

#include "auf/lockfree_pool.hpp"
#include "auf/thread_ref.hpp"
#include "qel/thread.hpp"

namespace vtnet::internal {

CommandQueue::CommandQueue(auf::LogSubComponent& log, Wake wake, void* context, auf::LockfreeStackPool& pool)
    : log_(log), pool_(pool), wake_(wake), context_(context), commands_(pool), owner_(auf::kNoThreadId) {}

CommandQueue::~CommandQueue() { dropQueued(); }

void CommandQueue::bindToCurrentThread() { owner_ = threadCurrentId(); }

bool CommandQueue::onOwnerThread() const {
    return owner_.load(std::memory_order_relaxed) == threadCurrentId();
}

void* CommandQueue::allocate(std::size_t size) {
    void* const memory = commands_.isGood() ? pool_.allocate(size) : nullptr;
    if (!memory) AUF_LOG(log_, auf::LL_Error, "No memory for a reactor command of %u bytes", size);
    return memory;
}

bool CommandQueue::queue(Queued* command) {
    if (!command) return false;
    if (closed_.load()) {
        AUF_LOG(log_, auf::LL_Warning, "A reactor command after the reactor's loop has ended is refused");
        destroy(command);
        return false;
    }
    if (!commands_.enqueue(command)) {
        AUF_LOG(log_, auf::LL_Error, "No memory to queue a reactor command");
        destroy(command);
        return false;
    }
    // The owner may have closed the queue after the look above, and drained it before this command arrived.
    // Then this drains it (the queue lets several threads dequeue at once); a blocking caller learns from its
    // waiter whether its command ran.
    if (closed_.load()) {
        dropQueued();
    } else {
        wake_(context_);
    }
    return true;
}

bool CommandQueue::runOne() {
    auto* const command = static_cast<Queued*>(commands_.dequeue(nullptr));
    if (!command) return false;
    command->invoke();
    if (command->waiter) command->waiter->ran = true;
    destroy(command);
    return true;
}

void CommandQueue::close() {
    closed_ = true;
    dropQueued();
}

void CommandQueue::destroy(Queued* command) {
    Waiter* const waiter = command->waiter;
    command->~Queued();
    auf::lockfreeStackPoolDeallocate(command);
    if (waiter) waiter->done.post();
}

void CommandQueue::dropQueued() {
    while (auto* const command = static_cast<Queued*>(commands_.dequeue(nullptr))) destroy(command);
}

}  // namespace vtnet::internal
