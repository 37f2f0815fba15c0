// The interface through which all work crosses threads. To post a call, see auf/call.hpp.
#pragma once

#include <cstddef>
#include <memory>

#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"

namespace auf {

// A message of this type is an auf::Call. The other types are raw records, whose meaning is the poster's.
inline constexpr unsigned char kCallMessage = 0;

// Message memory is aligned to this.
inline constexpr std::size_t kMessageAlignment = 8;

// Receives raw records.
class IDispatcher {
public:
    virtual void handleMessage(unsigned char type, void* data, std::size_t size) = 0;

protected:
    ~IDispatcher() = default;
};

// A poster allocates a message, builds it in place, and then posts or abandons it by its handle. Any thread
// may do that, and must keep the transport alive meanwhile.
class VANTREL_API ThreadTransport {
public:
    // Failing is fatal.
    virtual void* allocMsgMem(unsigned char type, std::size_t size, void*& handle) = 0;
    virtual void post(void* handle) = 0;
    // Runs the oldest message, or gives it to the dispatcher, on the calling thread. False if there is none.
    virtual bool dispatchOne(IDispatcher* dispatcher) = 0;
    // Calls that are still queued are destroyed without being run.
    virtual ~ThreadTransport() = default;
    // How many unsafe allocations have failed since the last call of this.
    virtual unsigned readResetAllocFails() = 0;
    // Null on failure.
    virtual void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) {
        return allocMsgMem(type, size, handle);
    }
    // A ThreadPoolTransport destroys an abandoned call, which must therefore have been built. Others do not.
    virtual void abandon(void* handle) = 0;
    virtual void reservedTransportSlot() {}
};

// The pool id of a thread that is no pool's worker. As a constructor's argument: "choose one".
inline constexpr unsigned kNoThreadPoolId = 0xFFFFFFFF;

// A shared transport: a pool, a strand, or one that is served by a single thread.
//
// The library's own take their messages, of up to 65535 bytes, from the global pool without locking. On a
// pool or a strand at most 16 unsafe messages can be queued at once. Raw records are dropped unless
// dispatchOne is given a dispatcher.
class VANTREL_API ThreadPoolTransport : public ThreadTransport, public ReferenceCounted {
public:
    ~ThreadPoolTransport() override;

    // Whether it has been stopped and runs nothing more.
    virtual bool isDoneCore() const { return false; }
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}

    // A strand has the pool id of its parent. Anything else has the strand id 0.
    unsigned threadPoolId() const;
    unsigned strandId() const;

    // What log lines show after "P.".
    void shortDescriptionString(SharedArray<char>& description) const;

protected:
    explicit ThreadPoolTransport(const char* description, unsigned threadPoolId = kNoThreadPoolId);

    void setStrandId(unsigned id);
    void setShortDescString(const char* description);
    void dtorCore();

private:
    struct Description;
    std::unique_ptr<Description> description_;
};

// The short description of the transport with that pool id. If there is none (any more), "?" and false.
VANTREL_API bool threadPoolShortStringDescFromId(unsigned id, SharedArray<char>& description);

}  // namespace auf
