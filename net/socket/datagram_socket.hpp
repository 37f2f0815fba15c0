// What stands behind a DatagramSocket handle: the bound socket, its receives and sends on the completion
// port, and the delegate that hears of them.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/lockfree_queue.hpp"
#include "platform/sync/mutex.hpp"
#include "qel/socket.hpp"
#include "vtnet/datagram_socket.hpp"

namespace vtnet {
class Factory;
}  // namespace vtnet

namespace vtnet::internal {

class SocketHandle;

// The code of a failed bind or connect whose cause is the system's; that error goes to the log only.
inline constexpr int kSystemFailureCode = 0;

// An operation that lasts as long as the socket is open: from its construction until clearDelegate. Its
// progress guard brackets every system call and every delegate call, so once it has ended the delegate hears
// nothing more, and its callout (on the owner's transport) closes the socket. Each receive and overlapped
// send holds a reference, so the object lives until the last of them has come back from the completion port.
//
// Any thread may call the public operations. Completions arrive on the completion thread, which only posts
// delegate calls to the owner's transport and issues parked receives and sends again.
class DatagramSocketImpl final : public auf::AsyncOperation, public IDatagramConnectedSocketIO {
public:
    DatagramSocketImpl(const auf::IntrusivePtr<Factory>& factory,
                       const auf::IntrusivePtr<SocketHandle>& socket,
                       const auf::IntrusivePtr<DatagramSocketOptions>& options,
                       const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                       const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate);
    ~DatagramSocketImpl() override;
    DatagramSocketImpl(const DatagramSocketImpl&) = delete;
    DatagramSocketImpl& operator=(const DatagramSocketImpl&) = delete;

    void addInputBuffer(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag);
    void clearDelegate();
    void connectAsync(const auf::IntrusivePtr<Address>& address, auf::AsyncTag* tag);
    auf::IntrusivePtr<Address> localAddress();
    auf::IntrusivePtr<DatagramSocketOptions> options() const;
    bool setOptions(const auf::IntrusivePtr<DatagramSocketOptions>& options);
    void sendtoAsync(const auf::IntrusivePtr<Address>& destination,
                     const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag);
    void sendAsync(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) override;

    // The outcome of one receive. The buffer of a receive that the system refused at once waits for the next
    // receive that reaches the completion port, so that a socket on which every receive fails at once does
    // not spin re-issuing them.
    void deferredPacketReceived(unsigned error, unsigned bytes, const qel::SockAddr& source,
                                const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag);
    // The outcome of one send; `destination` is null for a send to the connected peer.
    void deferredPacketSent(unsigned error, unsigned bytes, const auf::IntrusivePtr<Address>& destination,
                            const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag);

    void onTerminalStateReached() override;

private:
    struct ParkedReceive;
    struct ParkedSend;

    void issueReceive(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag);
    void sendNextPacket(const auf::IntrusivePtr<Address>& destination,
                        const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag);
    void deferredConnectAsync(const auf::IntrusivePtr<Address>& address, auf::AsyncTag* tag);
    void issueParkedReceive();
    void issueParkedSend();
    void park(auf::LockfreeQueue& queue, void* entry);
    void releaseParked();
    // Runs `call` with the delegate on the owner's transport, unless the socket has ended by then.
    template <typename Call>
    void postToDelegate(Call call);

    auf::IntrusivePtr<Factory> factory_;
    auf::IntrusivePtr<SocketHandle> socket_;
    mutable qel::internal::Mutex optionsLock_{"DatagramSocketImpl options"};
    auf::IntrusivePtr<DatagramSocketOptions> options_;
    auf::IntrusivePtr<IDatagramSocketDelegate> delegate_;
    bool hasQualityOfServiceFlow_ = false;  // only touched by connects, on the owner's transport
    auf::LockfreeQueue parkedSends_;
    auf::LockfreeQueue parkedReceives_;
};

// The owner's handle on a new socket.
auf::IntrusivePtr<DatagramSocket> makeDatagramSocket(const auf::IntrusivePtr<DatagramSocketImpl>& impl);

}  // namespace vtnet::internal
