// The factory's life across starts and stops, and its completion thread, which no host can reach.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <set>

#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/socket_handle.hpp"
#include "qel/socket.hpp"
#include "qel/thread.hpp"
#include "tests/net/socket/receiver.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/networking.hpp"

namespace {

using test::Receiver;
using vtnet::internal::getFactory;
using vtnet::internal::SocketHandle;

// A UDP socket on the loopback interface, associated with the factory's port, and a way to reach it.
struct LoopbackReceiver {
    LoopbackReceiver() {
        const auto socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true);
        handle = SocketHandle::create(socket, true);
        const qel::SockAddr loopback = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0);
        EXPECT_EQ(qel::socketBind(socket, loopback), qel::kSocketSuccess);
        EXPECT_TRUE(qel::socketLocalAddress(socket, address));
        EXPECT_TRUE(getFactory()->associate(socket));
    }

    void sendTo(const char* text, unsigned size) const {
        auto sender = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, false);
        EXPECT_EQ(qel::socketSendTo(sender, text, size, address), static_cast<int>(size));
        qel::socketClose(sender);
    }

    auf::IntrusivePtr<SocketHandle> handle;
    qel::SockAddr address;
};

// Names no socket, and has a receive pending on its behalf that must not reach it once it has gone.
class Vanished final : public auf::Object {
public:
    void completed(unsigned /*error*/, unsigned /*bytes*/) {
        ADD_FAILURE() << "completion of a vanished owner";
    }
};

using DetachedReceive = vtnet::internal::DetachedRequest<Vanished, &Vanished::completed>;

class Factory : public test::RuntimeTest {};

TEST_F(Factory, ConcurrentCallersShareOne) {
    std::set<vtnet::Factory*> seen;
    std::mutex mutex;
    test::onThreads(8, [&](int) {
        const auto factory = getFactory();
        const std::lock_guard lock(mutex);
        seen.insert(factory.get());
    });
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_NE(*seen.begin(), nullptr);
    EXPECT_TRUE(getFactory()->isGood());
    EXPECT_EQ(getFactory().get(), *seen.begin());
}

TEST_F(Factory, CompletionsReachTheirRequestOnTheCompletionThread) {
    LoopbackReceiver socket;
    const auto receiver = auf::makeIntrusive<Receiver>(socket.handle->socket());

    receiver->receive();
    socket.sendTo("hello", 5);
    const auto received = receiver->next();
    EXPECT_EQ(received.error, 0U);
    EXPECT_EQ(received.bytes, 5U);
    EXPECT_STREQ(receiver->data_, "hello");
    EXPECT_NE(received.thread, ::threadCurrentId());

    // A failed call still completes, with its error and the bytes the port gave back.
    receiver->receive();
    CancelIoEx(reinterpret_cast<HANDLE>(socket.handle->socket()), nullptr);
    const auto cancelled = receiver->next();
    EXPECT_EQ(cancelled.error, static_cast<unsigned>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(cancelled.bytes, 0U);
    EXPECT_EQ(cancelled.thread, received.thread);

    // One that the system refuses at once completes on the caller's thread.
    const auto refused = auf::makeIntrusive<Receiver>(INVALID_SOCKET);
    refused->receive();
    const auto immediate = refused->next();
    EXPECT_EQ(immediate.error, static_cast<unsigned>(WSAENOTSOCK));
    EXPECT_EQ(immediate.thread, ::threadCurrentId());
}

TEST(FactoryLife, StartsAgainAfterEachStop) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(auf::init());
        // From the second start on, the start hook has probed before anything asks for a factory.
        if (cycle > 0) {
            EXPECT_NE(vtnet::internal::addressFamily(), qel::kSocketFamilyUnspecified);
        }
        {
            LoopbackReceiver socket;
            EXPECT_NE(vtnet::internal::addressFamily(), qel::kSocketFamilyUnspecified);
            EXPECT_NE(vtnet::internal::g_connectEx, nullptr);
            EXPECT_NE(vtnet::internal::g_acceptEx, nullptr);
            EXPECT_FALSE(vtnet::internal::isNetworkingUnavailable());
            EXPECT_EQ(vtnet::isSystemIPv6Capable(),
                      vtnet::internal::addressFamily() == qel::kSocketFamilyIPv6);

            const auto receiver = auf::makeIntrusive<Receiver>(socket.handle->socket());
            receiver->receive();
            socket.sendTo("again", 5);
            EXPECT_EQ(receiver->next().bytes, 5U) << cycle;
        }
        auf::stop();
        EXPECT_EQ(vtnet::internal::addressFamily(), qel::kSocketFamilyUnspecified);
        EXPECT_FALSE(vtnet::isSystemIPv6Capable());
    }
}

// A socket dropped with a receive pending: the completion thread delivers the cancelled call after the
// factory has gone, so the request and its buffer are freed, and the stop has nothing to wait for.
TEST(FactoryLife, StopDoesNotWaitForWhatTheLibraryHolds) {
    const test::Override budget(auf::g_configMaxObjectWaitUs, 5'000'000);
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    {
        LoopbackReceiver socket;
        const auto owner = auf::makeIntrusive<Vanished>();
        auto* const request = DetachedReceive::create(*owner);
        const auto buffer = vtnet::SimpleBuffer::createWithSize(64);
        WSABUF chunk{buffer->capacity(), reinterpret_cast<char*>(buffer->data())};
        DWORD flags = 0;
        request->issued(WSARecv(socket.handle->socket(), &chunk, 1, nullptr, &flags,
                                request->begin(auf::IntrusivePtr<vtnet::IInputBuffer>(buffer.get())),
                                nullptr) == 0);
        EXPECT_EQ(vtnet::internal::IocpRequest::outstanding(), 1);
    }
    const auto begin = std::chrono::steady_clock::now();
    auf::stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
    EXPECT_EQ(vtnet::internal::IocpRequest::outstanding(), 0);
    EXPECT_THAT(log.texts(), test::hasLineWith("No objects were leaked"));
}

// Asked while the library stops, the factory that lives is given out, and none is made. The host's stop
// hook comes before the library is marked as stopping, so a pool's call waits for that.
TEST(FactoryLife, DuringStopOnlyALivingFactoryIsGiven) {
    for (const bool madeBefore : {true, false}) {
        const test::LogCapture log("vtnet");
        ASSERT_TRUE(auf::init());
        auto before = madeBefore ? getFactory() : nullptr;
        vtnet::Factory* const expected = before.get();
        vtnet::Factory* during = nullptr;
        auf::Event done;
        auf::post(auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal),
                  [&, held = std::move(before)] {
                      EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
                      during = getFactory().get();
                      done.post();
                  });
        auf::stop();
        EXPECT_TRUE(done.wait(0));
        EXPECT_EQ(during, expected);
        EXPECT_EQ(testing::Value(log.texts(),
                                 test::hasLineWith("Attempt to create vtnet::Factory during shutdown")),
                  !madeBefore);
    }
}

}  // namespace
