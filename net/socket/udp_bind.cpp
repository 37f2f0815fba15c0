/*
 * Binds a UDP socket asynchronously and hands it to a delegate. start only posts; startDeferred
 * does the work on the transport: it creates the socket, joins it to the completion port, applies
 * the options and binds, then completes with socket_ set or failed_ raised. The terminal callout
 * turns that state into one delegate call, unless the operation was cancelled, and drops the
 * references. The free functions at the end choose the factory and default options, or return an
 * error operation when there is no factory.
 */
#include <utility>

#include "auf/call.hpp"
#include "net/address/address_for_log.hpp"
#include "net/socket/datagram_socket.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/forced_local_port.hpp"
#include "net/socket/log.hpp"
#include "net/socket/port_range_bind.hpp"
#include "net/socket/socket_handle.hpp"
#include "net/socket/socket_options_impl.hpp"
#include "net/socket/socket_preparation.hpp"
#include "platform/core/fatal.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::LL_Trace;

namespace internal {
namespace {

// Binds a new UDP socket on the caller's transport. The delegate hears the outcome from the callout: the
// socket with `bound`, or `error`; nothing when the operation was cancelled first.
class UdpBindOperation final : public auf::AsyncOperation {
public:
    // The tag goes to the base and is read back with tag().
    UdpBindOperation(const IntrusivePtr<Factory>& factory, const IntrusivePtr<DatagramSocketOptions>& options,
                     const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                     const IntrusivePtr<IDatagramSocketDelegate>& delegate, AsyncTag* tag)
        : AsyncOperation(tag, nullptr, transport),
          factory_(factory),
          options_(options),
          delegate_(delegate) {}
    ~UdpBindOperation() override { destructOperationCore(); }
    UdpBindOperation(const UdpBindOperation&) = delete;
    UdpBindOperation& operator=(const UdpBindOperation&) = delete;

    using AsyncOperation::start;
    // An overload beside the base's start(), which it calls first, as the progress test needs a
    // started operation. The address may be null here; startDeferred turns that into an error.
    void start(const IntrusivePtr<Address>& address) {
        AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "start");
        AsyncOperation::start();
        if (const ProgressScope progress{*this}) {
            // The closure holds a reference, so the operation lives until the transport has run
            // it, even if the caller lets go.
            auf::post(transport(), [self = IntrusivePtr(this), address] { self->startDeferred(address); });
        }
    }

    void onTerminalStateReached() override {
        AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "onTerminalStateReached");
        // A cancel wins over both outcomes. The socket object is built only here, so a cancelled
        // bind never creates one; it is given this operation's factory, options and delegate,
        // which is why the resets come last.
        if (status() != Status::kCancelled) {
            if (failed_) {
                delegate_->error(tag(), errorCode_);
            } else {
                const auto impl = auf::makeIntrusive<DatagramSocketImpl>(factory_, socket_, options_,
                                                                         transport(), delegate_);
                delegate_->bound(makeDatagramSocket(impl), tag());
            }
        }
        // A caller may keep the operation long after it ended; it then holds nothing of networking.
        socket_.reset();
        delegate_.reset();
        factory_.reset();
    }

private:
    void startDeferred(const IntrusivePtr<Address>& address) {
        AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "startDeferred");
        // A cancel may have come between the post and this call; then no socket is created.
        const ProgressScope progress{*this};
        if (!progress) return;
        if (isNetworkingUnavailable()) {
            fail(kNetworkingUnavailableCode);
            return;
        }
        // Address::any and its kin give null when they cannot make an address; that is a failed bind.
        if (!address) {
            AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "Failure binding socket: no address");
            fail(kSystemFailureCode);
            return;
        }
        // Comes before bind, which applies the options, so that a change made to them here still
        // reaches the socket.
        shareForcedLocalPort(address->port(), *options_);
        // Stored before complete(), because the terminal callout builds the socket object from it.
        socket_ = bind(address);
        if (!socket_) {
            fail(kSystemFailureCode);
            return;
        }
        complete();
    }

    // Gives a bound socket or null; on null the local reference is dropped with the return. The
    // family comes from addressFamily(), not from the address passed in.
    IntrusivePtr<SocketHandle> bind(const IntrusivePtr<Address>& address) {
        IntrusivePtr<SocketHandle> socket =
            createSocketHandle(static_cast<qel::SocketAddressFamily>(addressFamily()), qel::kSocketDatagram);
        if (!socket) {
            AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "Failure creating socket for  %s:%d",
                           addressForLog(address), address->port());
            return nullptr;
        }
        // Associated before any overlapped call, since completions are queued to the port the
        // socket belongs to.
        VTNET_ASSOCIATE_WITH_COMPLETION_PORT(
            *factory_, socket->socket(), g_datagramSocketLog,
            "DatagramSocketImpl::DatagramSocketImpl: CreateIoCompletionPort failed with error code %u. BUG");
        // This first round is for options that must be in place before a bind, as SO_REUSEADDR
        // must.
        applyOptions(*socket, *address);
        if (!bindToAddressOrRange(*socket, address, g_udpBindLog, this)) return nullptr;
        // Some options only take effect, or only stick, once the socket is bound.
        applyOptions(*socket, *address);
        return socket;
    }

    // A failure here is logged and the bind goes on.
    void applyOptions(const SocketHandle& socket, const Address& address) {
        const SOCKET system = socket.socket();
        if (!options_->impl()->applyToDatagramSocket(&system)) {
            AUF_LOG_OBJECT(g_udpBindLog, this, LL_Trace, "Failure setting datagram socket options for %s:%d",
                           addressForLog(address), address.port());
        }
    }

    // Records the outcome first, since complete() leads to the callout that reads both fields.
    void fail(int code) {
        failed_ = true;
        errorCode_ = code;
        complete();
    }

    IntrusivePtr<Factory> factory_;
    bool failed_ = false;
    int errorCode_ = 0;
    IntrusivePtr<DatagramSocketOptions> options_;
    IntrusivePtr<IDatagramSocketDelegate> delegate_;
    IntrusivePtr<SocketHandle> socket_;
};

}  // namespace
}  // namespace internal

void Factory::bindUDPAsync(IntrusivePtr<auf::AsyncOperation>& result, const IntrusivePtr<Address>& local,
                           const IntrusivePtr<DatagramSocketOptions>& options,
                           const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                           const IntrusivePtr<IDatagramSocketDelegate>& delegate, AsyncTag* tag) {
    auto bind =
        auf::makeIntrusive<internal::UdpBindOperation>(IntrusivePtr(this), options, transport, delegate, tag);
    // Returns after posting, so the bind may finish before or after result is set; its errors
    // reach the caller through the delegate alone.
    bind->start(local);
    result = std::move(bind);
}

IntrusivePtr<auf::AsyncOperation> bindUDPAsyncEx(const IntrusivePtr<Address>& address,
                                                 const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                                 const IntrusivePtr<IDatagramSocketDelegate>& delegate,
                                                 AsyncTag* tag,
                                                 const IntrusivePtr<DatagramSocketOptions>& options,
                                                 unsigned /*flags*/) {
    const IntrusivePtr<Factory> factory = internal::getFactory();
    if (!factory) {
        return internal::createDatagramErrorOperation(transport, delegate, tag,
                                                      internal::kNetworkingUnavailableCode);
    }
    IntrusivePtr<auf::AsyncOperation> operation;
    // The operation dereferences its options without a test, so null gives way to a default
    // object.
    factory->bindUDPAsync(operation, address, options ? options : auf::makeIntrusive<DatagramSocketOptions>(),
                          transport, delegate, tag);
    return operation;
}

IntrusivePtr<auf::AsyncOperation> bindUDPAsync(const IntrusivePtr<Address>& address,
                                               const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                               const IntrusivePtr<IDatagramSocketDelegate>& delegate,
                                               AsyncTag* tag) {
    return bindUDPAsyncEx(address, transport, delegate, tag, nullptr, 0);
}

}  // namespace vtnet
