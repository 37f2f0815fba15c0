#include <utility>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "net/socket/log.hpp"
#include "vtnet/address.hpp"
#include "vtnet/datagram_socket.hpp"
#include "vtnet/local_address.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace internal {
namespace {

// Connecting a UDP socket sends nothing; it only makes the system choose the route, and with it the source
// address. Any port will do for that.
constexpr int kProbePort = 12345;

// Finds the source address toward one destination with a UDP socket of its own: bind, connect, read the local
// address. It runs on a strand of its own and ends when the answer, or the lack of one, is known.
class PrimaryAddressOperation final : public auf::AsyncOperation, public IDatagramSocketDelegate {
public:
    PrimaryAddressOperation(const IntrusivePtr<auf::ThreadPoolTransport>& strand, const Address& destination)
        : AsyncOperation(nullptr, nullptr, strand), destination_(destination.withPort(kProbePort)) {}
    ~PrimaryAddressOperation() override { destructOperationCore(); }
    PrimaryAddressOperation(const PrimaryAddressOperation&) = delete;
    PrimaryAddressOperation& operator=(const PrimaryAddressOperation&) = delete;

    void start() override {
        AsyncOperation::start();
        // On the strand, so that the delegate calls, which also run there, find the bind operation kept.
        auf::post(transport(), [self = IntrusivePtr(this)] {
            if (const ProgressScope progress{*self}) {
                self->bind_ = bindUDPAsync(Address::any(0), self->transport(), self, nullptr);
            }
        });
    }

    // The local address with port 0; null when it could not be found. Valid once the operation has ended.
    const IntrusivePtr<Address>& result() const { return result_; }

    void bound(const IntrusivePtr<DatagramSocket>& socket, AsyncTag* /*tag*/) override {
        if (const ProgressScope progress{*this}) {
            AUF_LOG_OBJECT(g_datagramSocketLog, this, auf::LL_Trace,
                           "PrimaryAddressOperation::IDatagramSocketDelegate_bound");
            socket_ = socket;
            socket_->connectAsync(destination_, nullptr);
        }
    }

    void connected(const IntrusivePtr<IDatagramConnectedSocketIO>& /*io*/, AsyncTag* /*tag*/) override {
        if (const ProgressScope progress{*this}) {
            AUF_LOG_OBJECT(g_datagramSocketLog, this, auf::LL_Trace,
                           "PrimaryAddressOperation::IDatagramSocketDelegate_connected");
            if (const IntrusivePtr<Address> local = socket_->localAddress()) result_ = local->withPort(0);
            complete();
        }
    }

    // Both error operations end up here: the two-argument one passes the tag on.
    using IDatagramSocketDelegate::error;
    void error(AsyncTag* /*tag*/) override {
        if (const ProgressScope progress{*this}) {
            AUF_LOG_OBJECT(g_datagramSocketLog, this, auf::LL_Trace,
                           "PrimaryAddressOperation::IDatagramSocketDelegate_error");
            complete();
        }
    }

    void onTerminalStateReached() override {
        if (bind_) bind_->cancel();
        bind_.reset();
        if (socket_) socket_->clearDelegate();
        socket_.reset();
    }

private:
    const IntrusivePtr<Address> destination_;
    IntrusivePtr<auf::AsyncOperation> bind_;
    IntrusivePtr<DatagramSocket> socket_;
    IntrusivePtr<Address> result_;
};

}  // namespace
}  // namespace internal

IntrusivePtr<Address> localAddressForDestination(const IntrusivePtr<Address>& destination) {
    const auto operation = auf::makeIntrusive<internal::PrimaryAddressOperation>(
        auf::createStrand(auf::ThreadPoolPriority::kNormal), *destination);
    operation->start();
    operation->wait();
    return operation->result();
}

}  // namespace vtnet
