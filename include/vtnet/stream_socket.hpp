// Connected TCP sockets: the handle a host holds, the delegate it implements, the byte I/O it calls, and the
// listener that hands it incoming connections.
//
// Every delegate call is posted to the transport the socket or operation was made on, in the order of the
// events that caused it. Any thread may call the socket, its I/O and the listener.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"

namespace auf {
class AsyncOperation;
class ThreadPoolTransport;
struct AsyncTag;
}  // namespace auf

namespace vtnet {

class Address;
class IInputBuffer;
class IOutputBuffer;
class IStreamSocketListener;
class StreamSocket;
class StreamSocketOptions;

// What the owner of a stream socket, or of a connect or listen operation, hears. Every operation has an
// empty default, so an owner overrides only what it needs; one that overrides a single `error` or
// `disconnected` brings the other back in with a using-declaration. The library calls these only on the
// owner's transport. Buffers are the ones the owner queued; tags are the ones it gave.
class VANTREL_API IStreamSocketDelegate : public virtual auf::IReferenceCountable {
public:
    // A connect or an accept has produced a socket. The default drops it again: a delegate that wants the
    // connection keeps the handle.
    virtual void connected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag) {
        connectedCore(socket, tag);
    }
    // The TLS handshake that startTlsAsync began has succeeded; the tag is the one given to it.
    virtual void tlsEstablished(auf::AsyncTag* /*tag*/) {}
    virtual void error(auf::AsyncTag* /*tag*/) {}
    // The code is 0 for a failure of the system, whose own error goes to the log only; 6 when networking is
    // unavailable; 7 for a remote address that names a port range; 4 when a TLS handshake failed (the
    // server's certificate was refused, say) and 9 when the server and the client found no protocol version
    // or cipher in common, both with the tag given to startTlsAsync.
    virtual void error(auf::AsyncTag* tag, int /*code*/) { error(tag); }
    // Part of a receive buffer is filled: `filledBefore` bytes from earlier completions, `bytes` from this
    // one.
    virtual void bufferPartiallyReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/,
                                         unsigned /*filledBefore*/, unsigned /*bytes*/,
                                         auf::AsyncTag* /*tag*/) {}
    // The whole extent of the buffer is filled.
    virtual void bufferReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/, auf::AsyncTag* /*tag*/) {}
    virtual void bufferPartiallySent(const auf::IntrusivePtr<IOutputBuffer>& /*buffer*/,
                                     unsigned /*sentBefore*/, unsigned /*bytes*/, auf::AsyncTag* /*tag*/) {}
    // The whole extent of the buffer has gone to the system.
    virtual void bufferSent(const auf::IntrusivePtr<IOutputBuffer>& /*buffer*/, auf::AsyncTag* /*tag*/) {}
    // The peer has shut its sending side: no more receive callbacks follow, while sending still works.
    virtual void peerClosed(auf::AsyncTag* /*tag*/) {}
    // The connection has ended: disconnected by the owner, reset or aborted. Queued buffers are released
    // without a callback.
    virtual void disconnected(auf::AsyncTag* /*tag*/) { disconnected(); }
    virtual void disconnected() {}
    // A listen operation holds a new connection; calling the listener's `accept` takes it and lets the next
    // one in.
    virtual void incomingConnection(const auf::IntrusivePtr<IStreamSocketListener>& /*listener*/,
                                    auf::AsyncTag* /*tag*/) {}
    // A listen operation is bound and listening on this local address.
    virtual void listening(const auf::IntrusivePtr<Address>& /*address*/, auf::AsyncTag* /*tag*/) {}
    // Keeps its place for a later notification; the library never calls it.
    virtual void spareNotification(void* /*first*/, void* /*second*/) {}
    // A first-available receive got `bytes` bytes, the whole of what had arrived, at the start of the buffer.
    virtual void firstAvailableBufferReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/,
                                              unsigned /*bytes*/, auf::AsyncTag* /*tag*/) {}

protected:
    // The default of `connected`: clears the new socket's delegate, which cancels and closes it.
    static void connectedCore(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag);

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    void reserved4() {}
};

// The byte I/O of a stream: each direction is a queue of buffers, served in order, one at a time. A call on
// a direction that has ended is dropped without a callback. The outcome of each buffer reaches the
// delegate. Any thread may call.
class VANTREL_API ISocketIO : public virtual auf::IReferenceCountable {
public:
    // Sends the whole extent of the buffer after the buffers queued before it.
    virtual void sendBufferAsync(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) = 0;
    // Fills the whole extent of the buffer, reporting each completion that fills part of it.
    virtual void receiveBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag) = 0;
    // Takes whatever arrives first, at most the extent of the buffer, in one callback.
    virtual void receiveFirstAvailableBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer,
                                                  auf::AsyncTag* tag) = 0;

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    void reserved4() {}
};

// Handed to `IStreamSocketDelegate::incomingConnection` by a listen operation, which implements it.
class VANTREL_API IStreamSocketListener : public virtual auf::IReferenceCountable {
public:
    // Takes the pending connection: the new socket reports to `delegate`, first with `connected` carrying
    // `tag`, on the listen operation's transport. Then the next connection is accepted. Without a pending
    // connection, or once the listening has ended, the call does nothing.
    virtual void accept(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag) = 0;

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

namespace internal {

// What stands behind a StreamSocket handle, for the library's own implementations; hosts use StreamSocket.
// Every operation does nothing once the socket has ended, except `options`.
class IStreamSocketImpl : public virtual auf::IReferenceCountable {
public:
    virtual bool checkInvariant() const { return true; }
    // Cancels the socket: it closes and its delegate hears nothing more.
    virtual void clearDelegate() = 0;
    // Later calls go to `delegate`; `tag` is the one of `disconnected`.
    virtual void switchDelegate(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                                auf::AsyncTag* tag) = 0;
    virtual auf::IntrusivePtr<ISocketIO> io() = 0;
    // Ends the socket; the delegate gets `disconnected`.
    virtual void disconnect() = 0;
    virtual void startTlsAsync(const char* certificateName, auf::AsyncTag* tag) = 0;
    // Null once the socket has ended, or when the system cannot tell.
    virtual auf::IntrusivePtr<Address> localAddress() = 0;
    virtual auf::IntrusivePtr<Address> peerAddress() = 0;
    virtual auf::IntrusivePtr<StreamSocketOptions> options() = 0;
    // Replaces the options and applies them to the socket; false when the system refused one of them or the
    // socket has ended (the options are then left as they were).
    virtual bool setOptions(const auf::IntrusivePtr<StreamSocketOptions>& options) = 0;
    virtual void transferWinrtSocketBrokerAsync(auf::AsyncTag* /*tag*/) {}
};

}  // namespace internal

// A connected TCP socket, as a connect or a listen operation hands it to its delegate. The handle keeps the
// connection: dropping the last one cancels the socket, which then closes without another callback. Any
// thread may call.
class VANTREL_API StreamSocket : public auf::Object {
public:
    explicit StreamSocket(auf::IntrusivePtr<internal::IStreamSocketImpl> impl);
    ~StreamSocket() override;

    bool checkInvariant() const { return true; }
    // Cancels the socket: it closes, and the delegate hears nothing more.
    void clearDelegate();
    // Later callbacks go to `delegate`, and `disconnected` carries `tag`.
    void switchDelegate(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag);
    // The queues of buffers to send and to receive; null once the socket has ended.
    auf::IntrusivePtr<ISocketIO> io();
    // Ends the connection; the delegate gets `disconnected`.
    void disconnect();
    // Turns the connection into a TLS client connection that checks the peer's certificate against
    // `certificateName` (unless the options turn the check off); the delegate gets `tlsEstablished` or
    // `error` (tag, code). Buffers queued from now on wait for the handshake and then carry plaintext
    // through the session; after a failure they never leave, and the owner disconnects. Start the upgrade
    // with no receive pending, as the server's first bytes belong to the handshake. A second call while an
    // upgrade runs, or after one failed, is ignored.
    void startTlsAsync(const char* certificateName, auf::AsyncTag* tag);
    // Null once the socket has ended.
    auf::IntrusivePtr<Address> localAddress();
    auf::IntrusivePtr<Address> peerAddress();
    // The options object, shared with whoever made the socket.
    auf::IntrusivePtr<StreamSocketOptions> options();
    // Replaces the options and applies them to the socket; false when the system refused one of them or the
    // socket has ended (the options are then left as they were).
    bool setOptions(const auf::IntrusivePtr<StreamSocketOptions>& options);
    // Has no effect on this platform.
    void transferWinrtSocketBrokerAsync(auf::AsyncTag* /*tag*/) {}

private:
    auf::IntrusivePtr<internal::IStreamSocketImpl> impl_;
};

namespace internal {

auf::IntrusivePtr<StreamSocket> makeStreamSocket(const auf::IntrusivePtr<IStreamSocketImpl>& impl);

}  // namespace internal

// Connects from `local` (Address::any for an unbound side; a port range is walked until a port binds) to
// `remote`. The delegate gets `connected` with the new socket, or `error`; both on `transport`. Returns the
// operation, already started: cancelling it before the connection is made means no callback. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> connectTCPAsync(
    const auf::IntrusivePtr<Address>& local, const auf::IntrusivePtr<Address>& remote,
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag);

// As connectTCPAsync, with the options the new socket shares with the caller (null for defaults). `flags`
// is unused.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> connectTCPAsyncEx(
    const auf::IntrusivePtr<Address>& local, const auf::IntrusivePtr<Address>& remote,
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag,
    const auf::IntrusivePtr<StreamSocketOptions>& options, unsigned flags);

// Listens on `address` (with a port range: the first port of it that binds). The delegate gets `listening`
// with the bound address, then `incomingConnection` for each connection, or `error` when the listening
// fails; all on `transport`. Cancelling the operation closes the listening socket. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listenTCPAsync(
    const auf::IntrusivePtr<Address>& address, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag);

// As listenTCPAsync, with the options that the accepted sockets share with the caller (null for defaults).
// `flags` is unused.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listenTCPAsyncEx(
    const auf::IntrusivePtr<Address>& address, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag,
    const auf::IntrusivePtr<StreamSocketOptions>& options, unsigned flags);

}  // namespace vtnet
