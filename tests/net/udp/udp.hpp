// What the UDP tests share: a delegate that records what it hears, and a plain system socket as the peer.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "auf/strand.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/datagram_socket.hpp"
#include "vtnet/socket_options.hpp"

namespace test {

using auf::AsyncTag;
using auf::IntrusivePtr;

// One call of the delegate, with what it was given.
struct DatagramEvent {
    enum Kind { kNone, kError, kBound, kConnected, kReceived, kSent };

    Kind kind = kNone;
    AsyncTag* tag = nullptr;
    int code = -1;  // of the two-argument error; -1 for the one-argument one
    IntrusivePtr<vtnet::DatagramSocket> socket;
    IntrusivePtr<vtnet::IDatagramConnectedSocketIO> io;
    IntrusivePtr<vtnet::IInputBuffer> received;
    IntrusivePtr<vtnet::IOutputBuffer> sent;
    unsigned bytes = 0;
    IntrusivePtr<vtnet::Address> source;
    std::string data;  // the bytes received
};

// Records every delegate call, for the test's thread to take one at a time.
class RecordingDelegate final : public vtnet::IDatagramSocketDelegate, public auf::Object {
public:
    void error(AsyncTag* tag) override { record(event(DatagramEvent::kError, tag)); }
    void error(AsyncTag* tag, int code) override {
        DatagramEvent error = event(DatagramEvent::kError, tag);
        error.code = code;
        record(std::move(error));
    }
    void bound(const IntrusivePtr<vtnet::DatagramSocket>& socket, AsyncTag* tag) override {
        DatagramEvent bound = event(DatagramEvent::kBound, tag);
        bound.socket = socket;
        record(std::move(bound));
    }
    void connected(const IntrusivePtr<vtnet::IDatagramConnectedSocketIO>& io, AsyncTag* tag) override {
        DatagramEvent connected = event(DatagramEvent::kConnected, tag);
        connected.io = io;
        record(std::move(connected));
    }
    void packetReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, unsigned bytes,
                        const IntrusivePtr<vtnet::Address>& source, AsyncTag* tag) override {
        void* data = nullptr;
        buffer->inputBufferExtentCore(data);
        DatagramEvent received = event(DatagramEvent::kReceived, tag);
        received.received = buffer;
        received.bytes = bytes;
        received.source = source;
        received.data.assign(static_cast<const char*>(data), bytes);
        record(std::move(received));
    }
    void packetSent(const IntrusivePtr<vtnet::IOutputBuffer>& buffer, unsigned bytes,
                    AsyncTag* tag) override {
        DatagramEvent sent = event(DatagramEvent::kSent, tag);
        sent.sent = buffer;
        sent.bytes = bytes;
        record(std::move(sent));
    }

    // The next call, or an event of kind kNone, with a failure, when none comes in time.
    DatagramEvent next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                               [&] { return !events_.empty(); })) {
            ADD_FAILURE() << "The delegate heard nothing";
            return {};
        }
        DatagramEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    // The next call, which must be of that kind.
    DatagramEvent next(DatagramEvent::Kind kind) {
        DatagramEvent event = next();
        EXPECT_EQ(event.kind, kind);
        return event;
    }

    std::size_t pending() const {
        const std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    static DatagramEvent event(DatagramEvent::Kind kind, AsyncTag* tag) {
        DatagramEvent event;
        event.kind = kind;
        event.tag = tag;
        return event;
    }

    void record(DatagramEvent event) {
        {
            const std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        arrived_.notify_one();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<DatagramEvent> events_;
};

inline IntrusivePtr<vtnet::SimpleBuffer> bytes(const std::string& text) {
    return vtnet::SimpleBuffer::createWithData(text.data(), static_cast<unsigned>(text.size()));
}

// A system socket bound to the loopback address of a family, with blocking calls that give up after the
// tests' patience.
class Peer {
public:
    // "127.0.0.1" or "::1".
    explicit Peer(const char* loopback) : host_(loopback) {
        const bool v6 = host_.find(':') != std::string::npos;
        socket_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const DWORD patienceMs = kPatienceUs / 1000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patienceMs),
                   sizeof patienceMs);
        const sockaddr_storage address = resolve(host_, 0);
        EXPECT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), length(address)), 0);
        sockaddr_storage bound = {};
        int size = sizeof bound;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    }
    ~Peer() { closesocket(socket_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; }
    // This peer as the library names it.
    IntrusivePtr<vtnet::Address> address() const { return vtnet::Address::fromString(host_.c_str(), port_); }

    void sendTo(const std::string& data, int port) const {
        const sockaddr_storage to = resolve(host_, port);
        EXPECT_EQ(sendto(socket_, data.data(), static_cast<int>(data.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), length(to)),
                  static_cast<int>(data.size()));
    }

    // The next datagram, and the port it came from.
    std::string receive(int* fromPort = nullptr) const {
        char data[2048];
        sockaddr_storage from = {};
        int size = sizeof from;
        const int received =
            recvfrom(socket_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (received < 0) {
            ADD_FAILURE() << "The peer received nothing: " << WSAGetLastError();
            return {};
        }
        if (fromPort) *fromPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
        return {data, static_cast<std::size_t>(received)};
    }

private:
    static sockaddr_storage resolve(const std::string& host, int port) {
        sockaddr_storage address = {};
        int size = sizeof address;
        const int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
        std::wstring text(host.begin(), host.end());
        EXPECT_EQ(
            WSAStringToAddressW(text.data(), family, nullptr, reinterpret_cast<sockaddr*>(&address), &size),
            0);
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(static_cast<u_short>(port));
        return address;
    }
    static int length(const sockaddr_storage& address) {
        return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

    std::string host_;
    SOCKET socket_;
    int port_ = 0;
};

// A started library with a strand for the delegate.
class UdpTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        strand_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        delegate_ = auf::makeIntrusive<RecordingDelegate>();
    }
    void TearDown() override {
        delegate_.reset();
        strand_.reset();
        RuntimeTest::TearDown();
    }

    // The bound socket, or null with a failure.
    IntrusivePtr<vtnet::DatagramSocket> bind(
        const IntrusivePtr<vtnet::Address>& address,
        const IntrusivePtr<vtnet::DatagramSocketOptions>& options = nullptr) {
        vtnet::bindUDPAsyncEx(address, strand_, delegate_, nullptr, options, 0);
        DatagramEvent event = delegate_->next(DatagramEvent::kBound);
        EXPECT_NE(event.socket, nullptr);
        return std::move(event.socket);
    }

    // Returns once the strand has run what was posted to it before, and what that posted in turn.
    void settle() {
        runOn(strand_, [] {});
        runOn(strand_, [] {});
    }

    IntrusivePtr<auf::ThreadPoolTransport> strand_;
    IntrusivePtr<RecordingDelegate> delegate_;
};

}  // namespace test
