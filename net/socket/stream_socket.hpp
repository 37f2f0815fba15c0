// The implementation behind a StreamSocket handle: a connected TCP socket on the completion port.
#pragma once

#include <winsock2.h>

#include <atomic>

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
class SslWrap;

// An operation on the owner's transport from connection to close, started by its constructor. Each direction
// is a queue of buffers served by whichever thread finds it idle, with at most one overlapped call in flight;
// completions continue the queue on the completion thread. Every delegate call is posted to the transport.
// Completing the operation (disconnect, reset) reports `disconnected`; cancelling it (clearDelegate, dropping
// the handle) reports nothing.
//
// After startTlsAsync the queues no longer reach the system socket. While the handshake runs the pumps park
// their buffers; once it succeeds they post the steps of the TLS wrapper, which hands plaintext completions
// back through packetReceived and packetSent. A failed upgrade leaves the buffers parked until the end, so
// nothing queued after the upgrade began ever leaves in the clear.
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

    // The completions of the overlapped calls, on the completion thread, and of the TLS wrapper's steps.
    void packetReceived(unsigned error, unsigned bytes);
    void packetSent(unsigned error, unsigned bytes) { packetSent(error, bytes, false); }

    // For the TLS wrapper.
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& ownerTransport() const { return transport(); }
    // Runs `step` unless the socket has ended; the socket does not end meanwhile.
    template <typename Step>
    void whileRunning(Step step) {
        if (const ProgressScope progress{*this}) step();
    }
    // The system socket, or INVALID_SOCKET once the socket has ended. Inside `whileRunning`.
    SOCKET systemSocket() const;
    // The current chunk of each direction, for the step that the direction's pump posted.
    const WSABUF& receiveChunk() { return receiveQueue_.chunk(); }
    const WSABUF& sendChunk() { return sendQueue_.chunk(); }
    // The handshake has succeeded: reports `tlsEstablished` (tag) and lets the parked buffers move.
    void tlsEstablished(auf::AsyncTag* tag);
    // The upgrade has failed: reports `error` (tag, code). The buffers stay parked.
    void tlsFailed(auf::AsyncTag* tag, int code);

private:
    void onTerminalStateReached() override;

    void receive(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag, bool firstAvailable);
    // Each runs on the thread that holds its queue's busy flag.
    void pumpReceive();
    void pumpSend();
    // False when the pump must stop: the send went overlapped or to the TLS wrapper, the buffer waits for
    // the handshake, or the direction ended.
    bool send();
    bool packetSent(unsigned error, unsigned bytes, bool fromSend);
    // For a pump that holds `queue` while the handshake runs: parks the buffer in front. True when the
    // handshake has ended meanwhile and the pump holds the queue again, to go on.
    template <typename Queue>
    bool parkForHandshake(Queue& queue);
    // Has the TLS wrapper post a step for the holder of the queue; false when there is no wrapper.
    bool postTlsStep(void (SslWrap::*post)());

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
    // Set from the start of an upgrade until its handshake succeeds; never cleared after a failure.
    std::atomic<bool> tlsUpgrade_ = false;
    // Set by startTlsAsync on any thread, read by the pumps, dropped by the terminal state.
    mutable qel::internal::Mutex tlsLock_{"StreamSocketImpl TLS wrapper"};
    auf::IntrusivePtr<SslWrap> sslWrap_;
    std::atomic<bool> tlsWrapped_ = false;  // set once sslWrap_ has been set
};

}  // namespace vtnet::internal
