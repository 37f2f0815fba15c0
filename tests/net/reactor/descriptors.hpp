// What the descriptor tests share: sockets of the test's own on loopback, and a delegate that records what it
// hears.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "auf/strand.hpp"
#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/descriptor.hpp"

namespace test {

using auf::AsyncTag;
using auf::IntrusivePtr;

// A non-blocking UDP socket on 127.0.0.1, closed at the end of its scope unless closed before.
class UdpSocket {
public:
    UdpSocket() : socket_(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true)) {
        EXPECT_NE(socket_, qel::kInvalidSocket);
        EXPECT_EQ(qel::socketBind(socket_, qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0)),
                  qel::kSocketSuccess);
        EXPECT_TRUE(qel::socketLocalAddress(socket_, address_));
    }
    ~UdpSocket() { close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int descriptor() const { return static_cast<int>(socket_); }
    qel::Socket socket() const { return socket_; }

    // Sends one datagram to `to`: the bytes sent, or the negated status.
    int send(const UdpSocket& to) const {
        const char byte = 'x';
        return qel::socketSendTo(socket_, &byte, 1, to.address_);
    }
    void sendTo(const UdpSocket& to) const { EXPECT_EQ(send(to), 1); }
    // The number of bytes of the next datagram, or the negated status.
    int receive() const {
        char buffer[64];
        return qel::socketRecv(socket_, buffer, sizeof buffer);
    }

    void close() {
        if (socket_ != qel::kInvalidSocket) qel::socketClose(socket_);
    }

private:
    qel::Socket socket_;
    qel::SockAddr address_;
};

// One call of the delegate.
struct DescriptorCall {
    enum Kind { kNone, kWaitCompleted, kEvent };

    Kind kind;
    AsyncTag* tag;
    IntrusivePtr<vtnet::DescriptorEventListener> listener;
    int events = 0;
};

// Records every call, for the test's thread to take one at a time.
class RecordingDescriptorDelegate final : public vtnet::IDescriptorEventDelegate, public auf::Object {
public:
    void waitCompleted(AsyncTag* tag) override { record({DescriptorCall::kWaitCompleted, tag, nullptr}); }
    void descriptorEvent(AsyncTag* tag, const IntrusivePtr<vtnet::DescriptorEventListener>& listener,
                         int events) override {
        record({DescriptorCall::kEvent, tag, listener, events});
    }

    // The next call. When none comes in time, that fails the test, and the call is of kind kNone.
    DescriptorCall next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                               [&] { return !calls_.empty(); })) {
            ADD_FAILURE() << "The delegate was not called in time";
            return {DescriptorCall::kNone, nullptr, nullptr};
        }
        DescriptorCall call = std::move(calls_.front());
        calls_.pop_front();
        return call;
    }

    std::size_t pending() const {
        const std::lock_guard lock(mutex_);
        return calls_.size();
    }

    // Lets go of the listeners that the calls named.
    void clear() {
        const std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void record(DescriptorCall call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<DescriptorCall> calls_;
};

}  // namespace test
