// A stream-socket delegate that writes down what it hears, for the tests to wait for and compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "auf/intrusive_ptr.hpp"
#include "auf/lifecycle.hpp"
#include "auf/log/factory.hpp"
#include "auf/object.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/stream_socket.hpp"

namespace test {

using auf::AsyncTag;
using auf::IntrusivePtr;

// Each callback becomes an event "name@tag", such as "received@5" or "partiallyReceived 0+4@5". The sockets
// of `connected` are kept unless `keepSockets` is off.
class StreamRecorder : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    explicit StreamRecorder(bool keepSockets = true) : keepSockets_(keepSockets) {}

    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* tag) override {
        if (keepSockets_) {
            const std::lock_guard lock(mutex_);
            sockets_.push_back(socket);
        } else {
            IStreamSocketDelegate::connected(socket, tag);
        }
        add("connected", tag);
    }
    void tlsEstablished(AsyncTag* tag) override { add("tlsEstablished", tag); }
    void error(AsyncTag* tag, int code) override { add("error " + std::to_string(code), tag); }
    void bufferPartiallyReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, unsigned before,
                                 unsigned bytes, AsyncTag* tag) override {
        add("partiallyReceived " + std::to_string(before) + "+" + std::to_string(bytes), tag);
        const std::lock_guard lock(mutex_);
        largestCompletion_ = std::max(largestCompletion_, bytes);
    }
    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, AsyncTag* tag) override {
        add("received", tag);
    }
    void bufferPartiallySent(const IntrusivePtr<vtnet::IOutputBuffer>& /*buffer*/, unsigned /*before*/,
                             unsigned /*bytes*/, AsyncTag* /*tag*/) override {
        // Their number depends on the system's buffers.
    }
    void bufferSent(const IntrusivePtr<vtnet::IOutputBuffer>& /*buffer*/, AsyncTag* tag) override {
        add("sent", tag);
    }
    void peerClosed(AsyncTag* tag) override { add("peerClosed", tag); }
    void disconnected(AsyncTag* tag) override { add("disconnected", tag); }
    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            AsyncTag* tag) override {
        {
            const std::lock_guard lock(mutex_);
            listener_ = listener;
        }
        add("incoming", tag);
    }
    void listening(const IntrusivePtr<vtnet::Address>& address, AsyncTag* tag) override {
        {
            const std::lock_guard lock(mutex_);
            address_ = address;
        }
        add("listening", tag);
    }
    void firstAvailableBufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, unsigned bytes,
                                      AsyncTag* tag) override {
        add("firstAvailable " + std::to_string(bytes), tag);
    }

    // Waits until `event` has been heard `times` times.
    [[nodiscard]] bool await(const std::string& event, int times = 1) {
        return awaitWhere(event, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
    }
    // Waits until one of the events has been heard.
    [[nodiscard]] bool awaitOneOf(const std::vector<std::string>& events) {
        return awaitWhere(testing::PrintToString(events), [&] {
            return std::find_first_of(events_.begin(), events_.end(), events.begin(), events.end()) !=
                   events_.end();
        });
    }

    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // The socket of the index-th `connected`.
    IntrusivePtr<vtnet::StreamSocket> socket(std::size_t index = 0) const {
        const std::lock_guard lock(mutex_);
        return index < sockets_.size() ? sockets_[index] : nullptr;
    }
    void dropSockets() {
        std::vector<IntrusivePtr<vtnet::StreamSocket>> sockets;
        const std::lock_guard lock(mutex_);
        sockets.swap(sockets_);
    }
    IntrusivePtr<vtnet::IStreamSocketListener> listener() const {
        const std::lock_guard lock(mutex_);
        return listener_;
    }
    IntrusivePtr<vtnet::Address> address() const {
        const std::lock_guard lock(mutex_);
        return address_;
    }
    unsigned largestCompletion() const {
        const std::lock_guard lock(mutex_);
        return largestCompletion_;
    }

private:
    template <typename Condition>
    bool awaitWhere(const std::string& what, Condition condition) {
        std::unique_lock lock(mutex_);
        const bool heard = changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs), condition);
        if (!heard) ADD_FAILURE() << "No " << what << " among " << testing::PrintToString(events_);
        return heard;
    }

    void add(const std::string& name, AsyncTag* tag) {
        const std::lock_guard lock(mutex_);
        events_.push_back(name + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(tag)));
        changed_.notify_all();
    }

    const bool keepSockets_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<IntrusivePtr<vtnet::StreamSocket>> sockets_;
    IntrusivePtr<vtnet::IStreamSocketListener> listener_;
    IntrusivePtr<vtnet::Address> address_;
    unsigned largestCompletion_ = 0;
};

// Each test runs in a freshly started library, with every line of networking logged, and stopping it must
// find every object gone: what the test dropped or cancelled has let go of its requests and buffers.
class NetworkTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(auf::init());
        auf::LogFactory::instance().component("vtnet")->setLevel(auf::LL_Trace);
    }
    void TearDown() override {
        const LogCapture log("auf");
        auf::stop();
        EXPECT_THAT(log.texts(), hasLineWith("No objects were leaked"));
    }
};

// The byte at `offset` of the test streams, which a peer can check without being told the data.
inline unsigned char patternByte(std::size_t offset) { return static_cast<unsigned char>(offset % 251); }

inline IntrusivePtr<vtnet::SimpleBuffer> patternBuffer(std::size_t size, std::size_t offset = 0) {
    auto buffer = vtnet::SimpleBuffer::createWithSize(static_cast<unsigned>(size));
    for (std::size_t i = 0; i < size; ++i) buffer->data()[i] = patternByte(offset + i);
    return buffer;
}

inline std::string text(const vtnet::SimpleBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.data()), buffer.capacity()};
}

}  // namespace test
