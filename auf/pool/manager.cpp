/*
 * Runs a single thread that takes messages from a queue and sleeps on an event when it finds none.
 * Posters allocate message memory, then hand over its handle, which queues it and wakes the
 * thread. Stopping sets a flag that both sides check.
 */
#include "auf/pool/manager.hpp"

#include <new>

#include "auf/lifecycle/log.hpp"
#include "auf/pool/timeouts.hpp"
#include "auf/sched_hint.hpp"
#include "platform/core/fatal.hpp"

namespace auf {

IntrusivePtr<ThreadPoolManager> ThreadPoolManager::start() {
    auto manager = IntrusivePtr<ThreadPoolManager>::adopt(new (std::nothrow) ThreadPoolManager);
    if (!manager) {
        VANTREL_FATAL(g_aufLog, kUnspecified,
                      "Thread pool manager: couldn't allocate memory for the thread object");
    }
    if (!manager->queue_.isGood() || !manager->wake_.isGood() || !manager->left_.isGood()) {
        VANTREL_FATAL(g_aufLog, kNoThreadPool, "Failed to create ThreadPoolManager");
    }
    manager->thread_ = qel::threadCreate("auf::ThreadPoolManager", threadMain, true);
    if (!manager->thread_) {
        VANTREL_FATAL(g_aufLog, kUnspecified, "Thread pool manager: couldn't create QEL thread");
    }
    // The thread gets a reference of its own, which threadMain adopts, so the manager outlives its
    // thread even if stop gives up waiting.
    threadStart(manager->thread_, IntrusivePtr(manager).detach());
    return manager;
}

void ThreadPoolManager::threadMain(void* manager) {
    const auto self = IntrusivePtr<ThreadPoolManager>::adopt(static_cast<ThreadPoolManager*>(manager));
    threadSchedHintApply(&m_configThreadPoolManagerSchedHint);
    while (!self->stopping_) {
        if (!self->queue_.dispatchOne(nullptr)) self->wake_.wait();
    }
    self->queue_.drain();
    self->left_.raise();
}

void ThreadPoolManager::stop() {
    // Set before the wake, or the thread could wake, still see false and sleep again.
    stopping_ = true;
    wake_.post();
    if (left_.wait(internal::kThreadStopTimeoutUs)) qel::threadJoin(thread_);
}

void* ThreadPoolManager::allocMsgMem(unsigned char type, std::size_t size, void*& handle) {
    void* const memory = queue_.tryAllocMsgMem(type, size, handle);
    if (!memory) {
        VANTREL_FATAL(g_aufLog, kOutOfMessageMemory,
                      "Fatal error: ThreadPoolManager did not succeed in allocating msg mem.\n");
    }
    return memory;
}

void ThreadPoolManager::post(void* handle) {
    if (stopping_) return queue_.abandon(handle);
    // Queued before the wake, so that the woken thread finds the message.
    queue_.post(handle);
    wake_.post();
}

}  // namespace auf
