/*
 * Gives a thread two queues to dispatch from and a holder for one block of message memory. The
 * default queue is a linked list of heap blocks under a mutex, while the realtime one keeps its
 * messages in a ring and fails when that cannot take another. For both, a sender allocates, fills
 * in the data and posts, which also wakes the owner through its event. The default queue unlinks a
 * message before running it; the realtime one runs it in place and removes it afterwards.
 */
#include "auf/standard_transports.hpp"

#include <cstdint>
#include <mutex>

#include "auf/dispatch/message.hpp"
#include "auf/lifecycle/log.hpp"
#include "platform/core/fatal.hpp"
#include "qel/memory.hpp"

namespace auf {
namespace {

using internal::MessageView;

void wake(Event* event) {
    // Without a usable event the message stays queued until the owner next looks.
    if (event && event->isGood()) event->post();
}

MessageView viewOf(const SRMWFifoRecord& record) {
    unsigned size = 0;
    void* const data = record.firstSegment(size);
    return {record.type(), data, size};
}

}  // namespace

// The message follows it in the same block.
struct alignas(kMessageAlignment) DefaultStandardTransport::Holder {
    MessageView message;
    Holder* next;
};

DefaultStandardTransport::DefaultStandardTransport(Event* ownersEvent) : ownersEvent_(ownersEvent) {}

DefaultStandardTransport::~DefaultStandardTransport() {
    while (Holder* const holder = takeOldest()) {
        holder->message.discard();
        qel::memFree(holder);
    }
}

void* DefaultStandardTransport::allocMsgMem(unsigned char type, std::size_t size, void*& handle) {
    void* const memory = allocMsgMemUnsafe(type, size, handle);
    if (!memory) {
        VANTREL_FATAL(g_aufLog, kOutOfHeapForMessage, "DefaultStandardTransport: allocMsgMem failed");
    }
    return memory;
}

void* DefaultStandardTransport::allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) {
    // The check keeps the sum from wrapping round to a block that is too small. The handle is the
    // block's start; the data begin one Holder further on.
    handle = size <= SIZE_MAX - sizeof(Holder) ? qel::memMalloc(sizeof(Holder) + size) : nullptr;
    if (!handle) return nullptr;
    void* const data = static_cast<Holder*>(handle) + 1;
    new (handle) Holder{{type, data, size}, nullptr};
    return data;
}

void DefaultStandardTransport::post(void* handle) {
    auto* const holder = static_cast<Holder*>(handle);
    {
        const std::lock_guard lock(mutex_);
        // Only head_ tells whether the list is empty. Taking the last message leaves tail_
        // pointing at a block that will be freed, so it must not be followed then.
        if (head_) {
            tail_->next = holder;
        } else {
            head_ = holder;
        }
        tail_ = holder;
    }
    // Outside the lock, so that the woken owner does not run straight into it.
    wake(ownersEvent_);
}

void DefaultStandardTransport::abandon(void* handle) { qel::memFree(handle); }

bool DefaultStandardTransport::dispatchOne(IDispatcher* dispatcher) {
    Holder* const holder = takeOldest();
    if (!holder) return false;
    // The message is off the list and the mutex is free, so it may post here or dispatch the next
    // one itself.
    holder->message.dispatch(dispatcher);
    qel::memFree(holder);
    return true;
}

DefaultStandardTransport::Holder* DefaultStandardTransport::takeOldest() {
    if (!head_) return nullptr;
    const std::lock_guard lock(mutex_);
    Holder* const oldest = head_;
    if (oldest) head_ = oldest->next;
    return oldest;
}

RealtimeStandardTransport::RealtimeStandardTransport(unsigned sizeL2, Event* ownersEvent)
    : fifo_(sizeL2), ownersEvent_(ownersEvent) {}

RealtimeStandardTransport::~RealtimeStandardTransport() {
    // Calls that were still queued are destroyed without being run.
    for (; const SRMWFifoRecord* const record = fifo_.get(); fifo_.advance()) viewOf(*record).discard();
}

void* RealtimeStandardTransport::allocMsgMem(unsigned char type, std::size_t size, void*& handle) {
    void* const memory = allocMsgMemUnsafe(type, size, handle);
    if (!memory) {
        VANTREL_FATAL(g_aufLog, kOutOfMessageMemory, "RealtimeStandardTransport: allocMsgMem failed");
    }
    return memory;
}

void* RealtimeStandardTransport::allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) {
    SRMWFifoRecord record;
    if (!fifo_.allocate(size, type, false, record)) return nullptr;
    record.assignDatumPublic(handle);
    return viewOf(record).data;
}

void RealtimeStandardTransport::post(void* handle) {
    fifo_.postPtr(handle);
    wake(ownersEvent_);
}

void RealtimeStandardTransport::abandon(void* handle) {
    fifo_.abandonPtr(handle);
    wake(ownersEvent_);  // Posted messages may have been waiting behind this one.
}

bool RealtimeStandardTransport::dispatchOne(IDispatcher* dispatcher) {
    // A running message is still the oldest in the ring, and must not find itself there.
    const SRMWFifoRecord* const record = dispatching_ ? nullptr : fifo_.get();
    if (!record) return false;
    const MessageView message = viewOf(*record);
    // A plain message with nobody to handle it stays at the front, holding up those behind it
    // until a dispatcher is passed. The default transport drops such a message instead.
    if (!message.call() && !dispatcher) return false;

    dispatching_ = true;
    message.dispatch(dispatcher);
    dispatching_ = false;
    // Only after the message has run, since its data lie in the ring and the space may be reused
    // from here on.
    fifo_.advance();
    return true;
}

MallocPackTransport::~MallocPackTransport() {
    // A posted block is no longer this object's to free.
    if (!posted_) qel::memFree(memory_);
}

void* MallocPackTransport::allocMsgMem(std::size_t size) {
    // A block that was never posted is freed here, so a second allocation makes the first pointer
    // invalid. After a post the old block is left alone.
    if (!std::exchange(posted_, false)) qel::memFree(memory_);
    memory_ = qel::memMalloc(size);
    return memory_;
}

}  // namespace auf
