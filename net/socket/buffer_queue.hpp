// One direction of a stream socket: the buffers queued by the owner and the transfer of the one in front.
#pragma once

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/lockfree_queue.hpp"
#include "vtnet/buffer.hpp"

namespace vtnet::internal {

// A single system call moves at most this much.
inline constexpr unsigned kMaxChunkBytes = 0x800000;

// The memory a buffer offers, as the system's buffer record wants it.
inline unsigned extentOf(IInputBuffer& buffer, void*& data) { return buffer.inputBufferExtentCore(data); }
inline unsigned extentOf(IOutputBuffer& buffer, void*& data) {
    const void* bytes = nullptr;
    const unsigned size = buffer.outputBufferExtentCore(bytes);
    data = const_cast<void*>(bytes);  // The system's record is shared by both directions; sends only read.
    return size;
}

// A queued buffer. The descriptors live on the heap; the queue holds pointers to them.
template <typename Buffer>
struct BufferDescriptor {
    auf::IntrusivePtr<Buffer> buffer;
    auf::AsyncTag* tag = nullptr;
    bool firstAvailable = false;
};

// Any thread may enqueue. Only the thread that holds the busy flag takes descriptors out and touches the
// transfer state (chunk, remaining, current); the flag is held from the moment a thread starts serving the
// queue until the queue runs empty, across overlapped calls, so a completion inherits it.
template <typename Buffer>
class BufferQueue {
public:
    using Descriptor = BufferDescriptor<Buffer>;

    BufferQueue() : queue_(*auf::globalLockfreePool()) {}
    ~BufferQueue() { clear(); }
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // False when the direction has ended; the buffer is then dropped. A full pool ends the process.
    bool enqueue(const auf::IntrusivePtr<Buffer>& buffer, auf::AsyncTag* tag, bool firstAvailable);

    // True when the caller now serves the queue.
    [[nodiscard]] bool tryAcquire() {
        // After an enqueue: the new buffer is visible before the flag is looked at (see release).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::uint32_t idle = 0;
        return busy_.compare_exchange_strong(idle, 1, std::memory_order_acquire);
    }

    // For the holder of the busy flag: makes sure there is a current descriptor. False when the queue ran
    // empty, or another thread took it over meanwhile; the flag is then no longer held.
    [[nodiscard]] bool takeCurrent();

    // For the holder: moves the transfer on by `bytes`. True when the current buffer is now complete.
    bool advance(unsigned bytes) {
        chunk_.buf += bytes;
        chunk_.len -= bytes;
        remaining_ -= bytes;
        if (chunk_.len == 0) chunk_.len = std::min(remaining_, kMaxChunkBytes);
        return remaining_ == 0;
    }

    // For the holder: lets the queue go idle with the current buffer still in front, to be taken up again
    // by the next thread that acquires it.
    void park() { release(); }

    // For the holder: takes the current descriptor out.
    std::unique_ptr<Descriptor> dropCurrent() { return std::move(current_); }

    Descriptor& current() const { return *current_; }
    WSABUF& chunk() { return chunk_; }
    // Bytes of the current buffer already transferred.
    unsigned transferred() const { return size_ - remaining_; }

    bool closed() const { return closed_.load(std::memory_order_acquire); }
    void close() { closed_.store(true, std::memory_order_release); }

    // Once nobody serves or fills the queue any more: lets go of every buffer without a word. A call still
    // in flight keeps its own reference to the buffer that the system fills or reads.
    void clear() {
        current_.reset();
        while (auto* descriptor = static_cast<Descriptor*>(queue_.dequeue(nullptr))) delete descriptor;
    }

private:
    void release() {
        // The fences here and in tryAcquire order the flag against the queue on both sides: either the
        // holder sees the enqueued buffer after clearing the flag, or the enqueuer sees the flag clear and
        // serves the queue itself. Neither can miss both.
        busy_.store(0, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    std::atomic<std::uint32_t> busy_ = 0;
    auf::LockfreeQueue queue_;
    std::atomic<bool> closed_ = false;
    WSABUF chunk_ = {};
    unsigned remaining_ = 0;
    unsigned size_ = 0;
    std::unique_ptr<Descriptor> current_;
};

// Ends the process: queued buffers must never be lost silently.
[[noreturn]] void bufferQueueDepleted();

template <typename Buffer>
bool BufferQueue<Buffer>::enqueue(const auf::IntrusivePtr<Buffer>& buffer, auf::AsyncTag* tag,
                                  bool firstAvailable) {
    if (closed()) return false;
    auto descriptor = std::make_unique<Descriptor>(Descriptor{buffer, tag, firstAvailable});
    if (!queue_.enqueue(descriptor.get())) bufferQueueDepleted();
    descriptor.release();  // The queue owns it now.
    return true;
}

template <typename Buffer>
bool BufferQueue<Buffer>::takeCurrent() {
    while (!current_) {
        if (auto* next = static_cast<Descriptor*>(queue_.dequeue(nullptr))) {
            current_.reset(next);
            void* data = nullptr;
            size_ = remaining_ = extentOf(*current_->buffer, data);
            chunk_.buf = static_cast<char*>(data);
            chunk_.len = std::min(remaining_, kMaxChunkBytes);
            break;
        }
        release();
        // An enqueue may have looked at the flag before we cleared it.
        if (queue_.empty() || !tryAcquire()) return false;
    }
    return true;
}

}  // namespace vtnet::internal
