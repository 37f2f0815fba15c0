/*
 * Keeps each message in one pool chunk, a small header with the data behind it, and passes chunks
 * through a lock-free queue. An allocation reserves chunk and node together and hands out the node
 * number as the handle, which then goes to either post or abandon. Safe allocations end the
 * process when they fail; unsafe ones return null and are limited in number. Each way out of the
 * queue, except the abort, gives back the message's place under that limit and then its chunk.
 */
#include "auf/dispatch/mrmw_transport.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "auf/dispatch/message.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/global_pool.hpp"
#include "platform/core/fatal.hpp"

namespace auf {

// The data follow it in the same chunk.
struct alignas(kMessageAlignment) MRMWTransport::Message {
    std::uint16_t size;
    unsigned char type;
    bool safe;

    // The data start right behind the header, whose alignment they share.
    internal::MessageView view() { return {type, this + 1, size}; }
};
static_assert(sizeof(MRMWTransport::Message) == 8);

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// A place is held from the allocation until the message is about to run or is discarded, so
// messages still waiting in the queue count too.
constexpr unsigned kMaxUnsafeOutstanding = 16;

LockfreeQueueCore::NodeId nodeOf(void* handle) {
    return static_cast<LockfreeQueueCore::NodeId>(reinterpret_cast<std::uintptr_t>(handle));
}

// What tells one kind of message from another in a crash dump. For a call that is its virtual table and its
// first capture, which is often a function or an object.
std::array<std::uintptr_t, 2> identityOf(const internal::MessageView& message) {
    if (!message.call()) return {message.type, message.size};
    // Zeroed, because a call shorter than three words fills only part of it.
    std::uintptr_t words[3] = {};
    std::memcpy(words, message.data, std::min(message.size, sizeof words));
    return {words[0], words[2]};
}

}  // namespace

MRMWTransport::MRMWTransport() : queue_(internal::shareGlobalPool()) {}

void* MRMWTransport::allocate(unsigned char type, std::size_t size, bool safe, void*& handle) {
    // The header has 16 bits for the size: 65535 passes and 65536 fails, which for allocMsgMem
    // means an abort.
    if (size > std::numeric_limits<decltype(Message::size)>::max()) return nullptr;
    void* const chunk = queue_.pool().allocate(sizeof(Message) + size);
    if (!chunk) return nullptr;
    const LockfreeQueueCore::NodeId node = queue_.allocNode(chunk);
    // Node 0 stands for none. The chunk is not in the queue yet, so it has to be returned here.
    if (node == 0) {
        LockfreeStackPoolImpl::deallocate(chunk);
        return nullptr;
    }
    handle = reinterpret_cast<void*>(std::uintptr_t{node});
    return (new (chunk) Message{static_cast<std::uint16_t>(size), type, safe})->view().data;
}

void* MRMWTransport::tryAllocMsgMem(unsigned char type, std::size_t size, void*& handle) {
    return allocate(type, size, true, handle);
}

void* MRMWTransport::allocMsgMem(unsigned char type, std::size_t size, void*& handle) {
    void* const memory = tryAllocMsgMem(type, size, handle);
    if (!memory) abortWithSummary();
    return memory;
}

void* MRMWTransport::allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) {
    // Counts first and looks afterwards: the sixteenth caller reads 15 and gets a place, the next
    // reads 16 and takes its count back below. Refused callers can push the counter above the
    // limit for a moment, which may refuse another one but never admits too many.
    const bool hasPlace = unsafeOutstanding_.fetch_add(1, kRelaxed) < kMaxUnsafeOutstanding;
    void* const memory = hasPlace ? allocate(type, size, false, handle) : nullptr;
    if (!memory) {
        unsafeOutstanding_.fetch_sub(1, kRelaxed);
        unsafeFailures_.fetch_add(1, kRelaxed);
    }
    return memory;
}

// A pool's workers ask after every batch of messages. Looking first leaves the line, which posters read,
// unwritten in the usual case.
unsigned MRMWTransport::readResetAllocFails() {
    return unsafeFailures_.load(kRelaxed) == 0 ? 0 : unsafeFailures_.exchange(0, kRelaxed);
}

void MRMWTransport::post(void* handle) { queue_.enqueueNode(nodeOf(handle)); }

void MRMWTransport::abandon(void* handle) { discard(static_cast<Message*>(queue_.freeNode(nodeOf(handle)))); }

MRMWTransport::Message* MRMWTransport::take() {
    return static_cast<Message*>(queue_.dequeue().value_or(nullptr));
}

void MRMWTransport::dispatch(Message* message, IDispatcher* dispatcher) {
    // Given back before the message runs, so that it can itself make an unsafe allocation in the
    // place it held.
    vacatePlace(*message);
    message->view().dispatch(dispatcher);
    // Needs only the local pointer: once the message has run, no member of the transport is used.
    LockfreeStackPoolImpl::deallocate(message);
}

bool MRMWTransport::dispatchOne(IDispatcher* dispatcher) {
    Message* const message = take();
    if (message) dispatch(message, dispatcher);
    return message != nullptr;
}

void MRMWTransport::drain() {
    // The destructor comes here even when the queue could not be set up, and then it must not be
    // touched.
    if (!isGood()) return;
    while (Message* const message = take()) discard(message);
}

void MRMWTransport::discard(Message* message) {
    vacatePlace(*message);
    message->view().discard();
    LockfreeStackPoolImpl::deallocate(message);
}

void MRMWTransport::vacatePlace(const Message& message) {
    if (!message.safe) unsafeOutstanding_.fetch_sub(1, kRelaxed);
}

// The abort record gets the queue's contents as runs of like messages, to show what flooded it.
void MRMWTransport::abortWithSummary() {
    AUF_LOG(g_aufLog, LL_Fatal, "MRMWTransport: safe allocation failed\n");

    struct Run {
        std::uintptr_t count;
        std::array<std::uintptr_t, 2> identity;
    };
    qel::AbortReason reason(static_cast<int>(qel::FatalReason::kOutOfMessageMemory));
    constexpr std::size_t kRoom = sizeof reason.text;
    // The division rounds down, so the table fits the text: 100 bytes would hold four runs of 24
    // bytes.
    Run runs[kRoom / sizeof(Run)] = {};
    Run* run = runs;
    // The messages are taken for their identity alone and are neither run nor freed, as the
    // process is about to end.
    while (Message* const message = take()) {
        const auto identity = identityOf(message->view());
        // Only neighbours are merged, which keeps the order: A A B A becomes runs of 2, 1 and 1.
        // The first message finds a count of 0 and uses the first run.
        if (run->count != 0 && run->identity != identity) ++run;
        // Checked before the write, so whatever does not fit in the table is left out.
        if (run == std::end(runs)) break;
        *run = {run->count + 1, identity};
    }
    std::memcpy(reason.text, runs, sizeof runs);
    qel::setAbortReason(reason);
    qel::abortWithStackTrace();
}

}  // namespace auf
