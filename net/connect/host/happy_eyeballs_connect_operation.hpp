// The direct path of a host connect: resolve the name, then race TCP connects to its addresses.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/shared_ptr.hpp"
#include "auf/timer.hpp"
#include "net/connect/host/family_rule.hpp"
#include "vtnet/address.hpp"
#include "vtnet/resolver.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// Resolves the name completely, then starts a connect to one address after another on the pace of the
// tunables in vtnet/host_connect.hpp, without waiting for earlier attempts to fail; the first connection
// wins and every other attempt is cancelled. Its delegate (the host connect) hears the outcome once, in the
// terminal callout on the caller's transport: `connected(socket, tag)` or `error(tag, code)` with 0, or 6
// when networking is unavailable; nothing when it was cancelled. The socket keeps reporting to this
// operation, with the winner's attempt tag, until its receiver switches its delegate; errors meanwhile go
// on to the delegate with the delegate's tag.
//
// The attempts run on the caller's transport, so that the winning socket reports there. Every step of the
// operation (the lookup's results, the timer, the attempts' results re-posted) runs on a strand of its own
// over that transport: a pool may run two callbacks at once, and a result may come before `start` returns.
class HappyEyeballsConnectTCPOperation final : public auf::AsyncOperation,
                                               public IResolverDelegate,
                                               public IStreamSocketDelegate {
public:
    HappyEyeballsConnectTCPOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                     auf::IntrusivePtr<IStreamSocketDelegate> delegate,
                                     auf::AsyncTag* delegateTag);
    ~HappyEyeballsConnectTCPOperation() override;

    // On the caller's thread. The options must not be null; the stream options go to every attempt.
    // `flags` is unused.
    using AsyncOperation::start;
    void start(const char* host, int port, const auf::IntrusivePtr<StreamSocketOptions>& streamOptions,
               const auf::IntrusivePtr<SocketConnectOptions>& connectOptions, unsigned flags);

    // The lookup's results, on the strand.
    void addressResolved(const auf::IntrusivePtr<IResolverOperation>& resolver,
                         const auf::IntrusivePtr<Address>& address, auf::AsyncTag* tag) override;
    void resolutionCompleted(bool success, auf::AsyncTag* tag) override;

    // The attempts' results and the winning socket's errors, on the caller's transport.
    using IStreamSocketDelegate::disconnected;
    void connected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag) override;
    void error(auf::AsyncTag* tag) override { error(tag, 0); }
    void error(auf::AsyncTag* tag, int code) override;

private:
    enum class Result : int { kNone = 0, kFailed = 1, kConnected = 2 };

    void onTerminalStateReached() override;

    // These run on the strand.
    void resolve(const std::string& host, int port);
    void attemptStep();
    void startTimer();
    void attemptConnected(const auf::IntrusivePtr<StreamSocket>& socket, unsigned tag);
    void attemptFailed(unsigned tag, int code);
    // An attempt has ended without a winner: the next candidate goes at once when nothing else is in flight.
    void attemptEnded();
    void fail(int code = 0);
    void abort();

    FamilyState familyState_ = FamilyState::kNoAttempt;
    auf::IntrusivePtr<auf::AsyncOperation> resolver_;
    const auf::IntrusivePtr<auf::ThreadPoolTransport> strand_;
    unsigned nextTag_ = 1;
    std::deque<auf::IntrusivePtr<Address>> candidates_;
    std::deque<auf::IntrusivePtr<Address>> quarantined_;
    std::map<unsigned, auf::IntrusivePtr<auf::AsyncOperation>> attempts_;
    auf::IntrusivePtr<auf::Timer> timer_;
    bool ipv6Quarantined_ = false;
    auf::IntrusivePtr<auf::AsyncOperation> winningAttempt_;
    unsigned winningTag_ = 0;
    std::vector<auf::IntrusivePtr<Address>> localV4_;
    std::vector<auf::IntrusivePtr<Address>> localV6_;
    // Kept until destruction: the winning socket's errors are forwarded even after the terminal callout.
    const auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::AsyncTag* const delegateTag_;
    int errorCode_ = 0;
    Result result_ = Result::kNone;
    auf::IntrusivePtr<StreamSocket> socket_;
    auf::IntrusivePtr<StreamSocketOptions> streamOptions_;
    auf::SharedPtr<PortSpecification> localPortRange_;
};

}  // namespace vtnet::internal
