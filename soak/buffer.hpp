// The memory that the soak lends its sockets. Each buffer is one operation of the ledger: its callback ends
// it, or else its release does, since a socket that ends releases its queued buffers without a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "auf/object.hpp"
#include "soak/ledger.hpp"
#include "vtnet/buffer.hpp"

namespace soak {

class Buffer final : public vtnet::IInputBuffer, public vtnet::IOutputBuffer, public auf::Object {
public:
    // `sequence` is its place in the queue of its direction.
    Buffer(Kind kind, unsigned size, unsigned sequence)
        : bytes_(size), sequence_(sequence), id_(ledger().begin(kind)) {}

    ~Buffer() override {
        if (!ended_.exchange(true)) {
            ledger().end(id_, Outcome::kCancelled);
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    unsigned inputBufferExtentCore(void*& data) override {
        data = bytes_.data();
        return static_cast<unsigned>(bytes_.size());
    }
    unsigned outputBufferExtentCore(const void*& data) override {
        data = bytes_.data();
        return static_cast<unsigned>(bytes_.size());
    }

    // For the callback that hands it back; a second one is a fault of the ledger's.
    void finish(Outcome outcome) {
        if (ended_.exchange(true)) {
            ledger().fault("a second callback for one buffer");
            return;
        }
        ledger().end(id_, outcome);
    }

    std::span<std::uint8_t> bytes() { return bytes_; }
    unsigned sequence() const { return sequence_; }

    // How many buffers the library let go without a callback.
    static std::uint64_t dropped() { return dropped_.load(); }

private:
    static inline std::atomic<std::uint64_t> dropped_ = 0;

    std::vector<std::uint8_t> bytes_;
    const unsigned sequence_;
    const OperationId id_;
    std::atomic<bool> ended_ = false;
};

// The buffer behind a pointer that a callback hands back: one of the soak's, which lends no other kind.
template <typename Interface>
Buffer& soakBuffer(const auf::IntrusivePtr<Interface>& buffer) {
    return *static_cast<Buffer*>(buffer.get());
}

}  // namespace soak
