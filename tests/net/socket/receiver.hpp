// A receiver whose request lives inside it, as an operation's does, for the tests of the completion thread.
#pragma once

#include <winsock2.h>

#include "auf/event.hpp"
#include "auf/object.hpp"
#include "net/socket/iocp_request.hpp"
#include "qel/thread.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// Receives one datagram after another into its own memory, through a request that it embeds.
class Receiver final : public auf::Object {
public:
    explicit Receiver(SOCKET socket) : socket_(socket) {}

    void receive() {
        WSABUF chunk{sizeof data_, data_};
        DWORD flags = 0;
        request_.issued(WSARecv(socket_, &chunk, 1, nullptr, &flags, request_.begin(), nullptr) == 0);
    }

    struct Completion {
        unsigned error, bytes, thread;
    };

    Completion next() {
        EXPECT_TRUE(done_.wait(test::kPatienceUs));
        return last_;
    }

    char data_[64] = {};

private:
    void completed(unsigned error, unsigned bytes) {
        last_ = {error, bytes, ::threadCurrentId()};
        done_.post();
    }

    SOCKET socket_;
    Completion last_{};
    auf::Event done_;
    vtnet::internal::OwnerRequest<Receiver, &Receiver::completed> request_{*this};
};

}  // namespace test
