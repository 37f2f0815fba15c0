// The transports that a logical thread can own (see auf/thread_ref.hpp), and one for a single message.
#pragma once

#include <atomic>

#include "auf/event.hpp"
#include "auf/mutex.hpp"
#include "auf/srmw_fifo.hpp"
#include "auf/transport.hpp"

namespace auf {

// Messages on the heap, in a list under a mutex: no limit to their size or number. Any thread may dispatch.
// A raw record is dropped if there is no dispatcher.
class VANTREL_API DefaultStandardTransport final : public ThreadTransport {
public:
    // The event, which may be null and must outlive the transport, is posted after each message.
    explicit DefaultStandardTransport(Event* ownersEvent);
    ~DefaultStandardTransport() override;

    bool isGood() const { return mutex_.isGood(); }

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle) override;
    void post(void* handle) override;
    bool dispatchOne(IDispatcher* dispatcher) override;
    unsigned readResetAllocFails() override { return 0; }
    void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) override;
    void abandon(void* handle) override;

private:
    struct Holder;
    Holder* takeOldest();

    UncheckedMutex mutex_{"DefaultStandardTransport"};
    Event* const ownersEvent_;
    std::atomic<Holder*> head_ = nullptr;  // Changed under the mutex, but tested without.
    Holder* tail_ = nullptr;
};

// Messages in an SRMWFifo, so that posting neither locks nor allocates. Only one thread may dispatch. A raw
// record stays, and holds up the rest, until there is a dispatcher.
class VANTREL_API RealtimeStandardTransport final : public ThreadTransport {
public:
    // A ring of 2^sizeL2 bytes. The event is as DefaultStandardTransport's, and is posted after each abandon
    // too, since the abandoned record may have held others up.
    RealtimeStandardTransport(unsigned sizeL2, Event* ownersEvent);
    ~RealtimeStandardTransport() override;

    bool isGood() const { return fifo_.isGood(); }

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle) override;
    void post(void* handle) override;
    bool dispatchOne(IDispatcher* dispatcher) override;
    unsigned readResetAllocFails() override { return fifo_.readResetAllocFails(); }
    void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) override;
    void abandon(void* handle) override;

private:
    SRMWFifo fifo_;
    Event* const ownersEvent_;
    bool dispatching_ = false;
};

// Holds one message in memory from qel::memMalloc, which belongs to the receiver once it is posted.
class VANTREL_API MallocPackTransport {
public:
    MallocPackTransport() = default;
    ~MallocPackTransport();
    MallocPackTransport(const MallocPackTransport&) = delete;
    MallocPackTransport& operator=(const MallocPackTransport&) = delete;

    // Null when the heap is exhausted.
    void* allocMsgMem(std::size_t size);
    void post() { posted_ = true; }

    bool posted() const { return posted_; }
    // Until the message is posted, the transport frees it when it goes or allocates again.
    void* getMem() const { return memory_; }

private:
    void* memory_ = nullptr;
    bool posted_ = false;
};

}  // namespace auf
