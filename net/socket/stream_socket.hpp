// The implementation behind a StreamSocket handle: a connected TCP socket on the completion port.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"
#include "net/socket/buffer_queue.hpp"
#include "platform/sync/mutex.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet {
class Factory;
}  // namespace vtnet

namespace vtnet::internal {

class SocketHandle;

// An operation on the owner's transport from connection to close, started by its constructor. Each direction
// is a queue of buffers served by whichever thread finds it idle, with at most one overlapped call in flight;
// completions continue the queue on the completion thread. Every delegate call is posted to the transport.
// Completing the operation (disconnect, reset) reports `disconnected`; cancelling it (clearDelegate, dropping
// the handle) reports nothing.
class StreamSocketImpl final : public auf::AsyncOperation, public IStreamSocketImpl, public ISocketIO {
public:
    StreamSocketImpl(auf::IntrusivePtr<Factory> factory, auf::IntrusivePtr<SocketHandle> socket,
                     auf::IntrusivePtr<StreamSocketOptions> options,
                     const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                     auf::IntrusivePtr<IStreamSocketDelegate> delegate);
    ~StreamSocketImpl() override;

    // Hands a new socket to `delegate` with `connected`, making `tag` the socket's tag. On the transport.
    void deliverConnected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag,
                          const auf::IntrusivePtr<IStreamSocketDelegate>& delegate);

    // IStreamSocketImpl
    bool checkInvariant() const override { return true; }
    void clearDelegate() override;
    void switchDelegate(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                        auf::AsyncTag* tag) override;
    auf::IntrusivePtr<ISocketIO> io() override;
    void disconnect() override;
    void startTlsAsync(const char* certificateName, auf::AsyncTag* tag) override;
    auf::IntrusivePtr<Address> localAddress() override;
    auf::IntrusivePtr<Address> peerAddress() override;
    auf::IntrusivePtr<StreamSocketOptions> options() override;
    bool setOptions(const auf::IntrusivePtr<StreamSocketOptions>& options) override;

    // ISocketIO
    void sendBufferAsync(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) override;
    void receiveBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag) override;
    void receiveFirstAvailableBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer,
                                          auf::AsyncTag* tag) override;

    // The completions of the overlapped calls, on the completion thread.
    void packetReceived(unsigned error, unsigned bytes);
    void packetSent(unsigned error, unsigned bytes) { packetSent(error, bytes, false); }

private:
    void onTerminalStateReached() override;

    void receive(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag, bool firstAvailable);
    // Each runs on the thread that holds its queue's busy flag.
    void pumpReceive();
    void pumpSend();
    // False when the pump must stop: the send went overlapped, or the direction ended.
    bool send();
    bool packetSent(unsigned error, unsigned bytes, bool fromSend);

    // Posts a call of the current delegate, which is given the delegate and the socket's tag. Nothing is
    // called once the delegate has been cleared.
    template <typename Call>
    void notify(Call call);

    const auf::IntrusivePtr<Factory> factory_;
    auf::IntrusivePtr<SocketHandle> socket_;
    // Replaced by setOptions on any thread while the terminal clean-up reads it.
    mutable qel::internal::Mutex optionsLock_{"StreamSocketImpl options"};
    auf::IntrusivePtr<StreamSocketOptions> options_;
    BufferQueue<IOutputBuffer> sendQueue_;
    BufferQueue<IInputBuffer> receiveQueue_;
    // The delegate and the socket's tag change on any thread and are read on the transport.
    mutable auf::UncheckedMutex delegateLock_{"vtnet::internal::StreamSocketImpl::delegateLock_"};
    auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::AsyncTag* socketTag_ = nullptr;
};

}  // namespace vtnet::internal
