// The thread that does for the pools what a real-time poster must not: creating and joining threads.
#pragma once

#include <atomic>

#include "auf/dispatch/mrmw_transport.hpp"
#include "auf/event.hpp"
#include "qel/thread.hpp"

namespace auf {

// Any thread may post calls to it with auf::post.
class ThreadPoolManager final : public ReferenceCounted {
public:
    // Failing is fatal.
    static IntrusivePtr<ThreadPoolManager> start();

    // Ends the thread. What is queued, or posted later, is not run.
    void stop();

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle);
    void post(void* handle);

private:
    ThreadPoolManager() = default;

    static void threadMain(void* manager);

    std::atomic<bool> stopping_ = false;
    MRMWTransport queue_;
    Event wake_;
    Flag left_;
    qel::WinThread* thread_ = nullptr;
};

}  // namespace auf
