/*
 * Resolves a host name and tries its addresses in a staggered race, in which the first usable
 * connection wins. start gathers the local addresses and the IPv6 quarantine state, then moves to
 * the strand, where the resolver fills candidates_. resolutionCompleted makes the first attempt
 * and starts a timer; from then on a tick, or the failure of the last running attempt, takes the
 * next candidate. attemptConnected and fail store a result and complete the operation, and
 * onTerminalStateReached stops what is left and tells the delegate. The quarantine time is shared
 * by all connects of the process, so one connect's outcome changes the order of later ones.
 */
#include "net/connect/host/happy_eyeballs_connect_operation.hpp"

#include <cstdint>
#include <utility>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "net/address/address_for_log.hpp"
#include "net/connect/host/ipv6_quarantine.hpp"
#include "net/connect/host/log.hpp"
#include "net/socket/factory.hpp"
#include "qel/clock.hpp"
#include "qel/pii.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/interface.hpp"

namespace vtnet::internal {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace {

// Attempt tags are small numbers, carried as tags.
AsyncTag* attemptTag(unsigned number) { return reinterpret_cast<AsyncTag*>(std::uintptr_t{number}); }
// The inverse of attemptTag. The pointer merely carries the number and must not be dereferenced.
unsigned attemptNumber(AsyncTag* tag) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(tag)); }

}  // namespace

HappyEyeballsConnectTCPOperation::HappyEyeballsConnectTCPOperation(
    const IntrusivePtr<auf::ThreadPoolTransport>& transport, IntrusivePtr<IStreamSocketDelegate> delegate,
    AsyncTag* delegateTag)
    : AsyncOperation(nullptr, nullptr, transport),
      strand_(auf::createStrandWithTransport(transport)),
      delegate_(std::move(delegate)),
      delegateTag_(delegateTag) {}

HappyEyeballsConnectTCPOperation::~HappyEyeballsConnectTCPOperation() { destructOperationCore(); }

void HappyEyeballsConnectTCPOperation::start(const char* host, int port,
                                             const IntrusivePtr<StreamSocketOptions>& streamOptions,
                                             const IntrusivePtr<SocketConnectOptions>& connectOptions,
                                             unsigned /*flags*/) {
    start();
    const ProgressScope progress{*this};
    if (!progress) return;
    streamOptions_ = streamOptions;
    // Asking for the factory first runs the family probe when this is the process's first networking call;
    // before that, networking would count as unavailable.
    if (!getFactory() || isNetworkingUnavailable()) return fail(kNetworkingUnavailableCode);
    if (!strand_) return fail();

    // Attempt numbers begin at 1 because a winningTag_ of 0 means that there is no winner yet.
    nextTag_ = 1;
    winningTag_ = 0;
    const int now = qel::unixTimestamp();
    const int failureTime = ipv6FailureTime();
    // Decided once for the whole connect, so that a failure time set by another connect meanwhile
    // cannot split this one's addresses between two rules.
    ipv6Quarantined_ = isIPv6QuarantinedAt(now, failureTime, g_connectTCPHostAsyncV6QuarantineTime);
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace,
                   "IPv6 quarantine status: %d (now is %u, IPv6 failure detection time: %u)",
                   static_cast<int>(ipv6Quarantined_), static_cast<unsigned>(now),
                   static_cast<unsigned>(failureTime));

    // From the allowed interfaces' addresses, each family in its own list; without them from the wildcard.
    if (const auto allowed = connectOptions->allowedInterfacesAsArray(); allowed.size() != 0) {
        // Null interfaces and addresses are skipped. If nothing usable remains, both lists stay
        // empty: the wildcard does not step in, since that would leave the allowed interfaces, and
        // the candidates are used up without an attempt.
        for (const IntrusivePtr<Interface>& allowedInterface : allowed) {
            if (!allowedInterface) continue;
            for (const IntrusivePtr<InterfaceAddress>& local : allowedInterface->addressesAsArray()) {
                if (!local || !local->address()) continue;
                (local->address()->isV4() ? localV4_ : localV6_).push_back(local->address());
            }
        }
    } else if (const IntrusivePtr<Address> any = Address::any(0)) {
        // The one wildcard address serves both families, so an IPv4 and an IPv6 candidate each get
        // one attempt.
        localV4_.push_back(any);
        localV6_.push_back(any);
    }
    // A specification that is not a range is ignored here, and the local addresses then keep the
    // port they came with.
    if (const auto ports = connectOptions->portSpecification(); ports && ports->isPortRange()) {
        localPortRange_ = ports;
    }

    // The name is copied into the call, since the caller's pointer need not outlive start; a null
    // host becomes an empty name. The members set above must be ready before this post, as the
    // strand reads them from here on.
    auf::post(strand_, [self = IntrusivePtr(this), host = std::string(host ? host : ""), port] {
        if (const ProgressScope resolving{*self}) self->resolve(host, port);
    });
}

void HappyEyeballsConnectTCPOperation::resolve(const std::string& host, int port) {
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Starting to resolve name %s",
                   qel::PiiOmittedString(host.c_str()));
    // The strand is given as the resolver's transport, so addressResolved and resolutionCompleted
    // work on the members directly, without posting first as connected and error do.
    resolver_ =
        resolveAddressAsync(host.c_str(), port, strand_, IntrusivePtr<IResolverDelegate>(this), nullptr);
    if (!resolver_) {
        AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Debug4, "Failed to create resolver operation");
        // With no resolver there will be no callback to end the operation, so it has to fail here.
        fail();
    }
}

void HappyEyeballsConnectTCPOperation::addressResolved(const IntrusivePtr<IResolverOperation>& resolver,
                                                       const IntrusivePtr<Address>& address,
                                                       AsyncTag* /*tag*/) {
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Address received: %s", addressForLog(address));
    if (ipv6Quarantined_ && !address->isV4()) {
        AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace,
                       "Putting V6 address in quarantine - to be used after V4");
        quarantined_.push_back(address);
    } else {
        candidates_.push_back(address);
    }
    // Addresses are asked for one at a time; without this request the walk through the results
    // would stop at the first.
    resolver->resolveNextResultAsync();
}

// The success flag is not consulted: what counts is whether any address arrived. Quarantined
// addresses go behind the others, so that 6a, 4a, 6b, 4b received under quarantine are tried as
// 4a, 4b, 6a, 6b.
void HappyEyeballsConnectTCPOperation::resolutionCompleted(bool /*success*/, AsyncTag* /*tag*/) {
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Address resolution completed");
    for (; !quarantined_.empty(); quarantined_.pop_front()) {
        AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace,
                       "Putting quarantined V6 address back on list: %s",
                       addressForLog(quarantined_.front()));
        candidates_.push_back(std::move(quarantined_.front()));
    }
    if (candidates_.empty()) return fail();
    if (const auto resolver = std::exchange(resolver_, nullptr)) resolver->cancel();
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Attempting first connection");
    // The attempt comes before the timer because it sets familyState_, from which startTimer picks
    // its first delay. It can fail the operation only with candidates_ empty, and startTimer then
    // does nothing.
    attemptStep();
    startTimer();
}

void HappyEyeballsConnectTCPOperation::attemptStep() {
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Attempting connection: number of candidates: %u",
                   candidates_.size());
    if (!candidates_.empty()) {
        // For 6a, 6b, 4a the order taken is 6a, 4a, 6b: after an IPv6 first, the earliest IPv4
        // address jumps the queue once.
        const IntrusivePtr<Address> candidate = takeCandidate(
            familyState_, candidates_, [](const IntrusivePtr<Address>& address) { return address->isV4(); });
        // One candidate gets an attempt from every local address of its family: two local IPv4
        // addresses give an IPv4 candidate two attempts, with tags 1 and 2 if they are the first.
        // A family without local addresses gives none.
        for (const IntrusivePtr<Address>& local : candidate->isV4() ? localV4_ : localV6_) {
            AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Starting connect operation to %s",
                           addressForLog(candidate));
            const IntrusivePtr<Address> from =
                localPortRange_ ? local->withPortSpecification(*localPortRange_) : local;
            auto attempt =
                connectTCPAsyncEx(from, candidate, transport(), IntrusivePtr<IStreamSocketDelegate>(this),
                                  attemptTag(nextTag_), streamOptions_, 0);
            // An attempt that could not be created uses up no tag, and the next local address is
            // tried.
            if (!attempt) continue;
            // The attempt's result has to pass through the strand, which is busy with this step,
            // so the entry is in place before the result is handled.
            attempts_[nextTag_] = std::move(attempt);
            ++nextTag_;
            AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Current connect tag: %p",
                           static_cast<const void*>(attemptTag(nextTag_)));
        }
    }
    // Also after taking the last candidate without an attempt for it: nothing else would end the operation.
    if (candidates_.empty() && attempts_.empty() && winningTag_ == 0) fail();
}

void HappyEyeballsConnectTCPOperation::startTimer() {
    // There is at most one timer, and none when no candidate is left, since the running attempts
    // then decide the result by themselves.
    if (timer_ || candidates_.empty()) return;
    // Only the first delay depends on the family: after an IPv6 first it is the wait before the
    // IPv4 fallback. Later ticks all use the general delay.
    const unsigned delay = familyState_ == FamilyState::kIPv6First
                               ? g_connectTCPHostAsyncV4FallbackDelay
                               : g_connectTCPHostAsyncGeneralFallbackDelay;
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Starting periodic timer (initial delay = %u)",
                   delay);
    // The call holds the operation until the timer is cancelled, which every end of the operation does.
    timer_ = auf::createTimerWithTransport(strand_, delay, g_connectTCPHostAsyncGeneralFallbackDelay,
                                           auf::newCall([self = IntrusivePtr(this)] {
                                               if (const ProgressScope tick{*self}) self->attemptStep();
                                           }));
}

void HappyEyeballsConnectTCPOperation::connected(const IntrusivePtr<StreamSocket>& socket, AsyncTag* tag) {
    // Attempts report on the transport, which need not run calls one at a time, so the result is
    // moved to the strand before any member is read.
    auf::post(strand_, [self = IntrusivePtr(this), socket, tag] {
        self->attemptConnected(socket, attemptNumber(tag));
    });
}

void HappyEyeballsConnectTCPOperation::error(AsyncTag* tag, int code) {
    auf::post(strand_,
              [self = IntrusivePtr(this), tag, code] { self->attemptFailed(attemptNumber(tag), code); });
}

void HappyEyeballsConnectTCPOperation::attemptConnected(const IntrusivePtr<StreamSocket>& socket,
                                                        unsigned tag) {
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Connected to socket!");
    const ProgressScope progress{*this};
    // A socket that comes after the end, for example from an attempt that connected while being
    // cancelled, has its delegate cleared and is not kept.
    if (!progress) return socket->clearDelegate();

    IntrusivePtr<AsyncOperation> attempt;
    // Taking the attempt out of attempts_ keeps it from being cancelled with the others when abort
    // runs below.
    if (auto entry = attempts_.extract(tag)) attempt = std::move(entry.mapped());
    const IntrusivePtr<Address> peer = socket->peerAddress();
    if (!peer) {
        // Counts as a failed attempt, so that a lone one cannot leave the operation waiting for ever.
        socket->clearDelegate();
        if (attempt) attempt->cancel();
        // The timer may be far from its next tick, so attemptEnded moves on at once if no other
        // attempt is running.
        return attemptEnded();
    }

    winningAttempt_ = std::move(attempt);
    winningTag_ = tag;
    abort();
    // This state means that an IPv4 address was tried after an IPv6 first, and no later candidate
    // since. Under quarantine an IPv4 address goes first if there is one, which leads to kInOrder
    // instead, so its win does not prolong the quarantine.
    if (familyState_ == FamilyState::kIPv4FallbackStarted) {
        const int now = qel::unixTimestamp();
        AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Setting IPv6 failure detection time to %u",
                       static_cast<unsigned>(now));
        setIPv6FailureTime(now);
    }
    // This must follow the block above: if the IPv6 attempt wins while the IPv4 fallback is
    // running, the time is set to now and then back to 0, so no quarantine remains.
    if (!peer->isV4()) {
        AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace,
                       "We connected to an IPv6 address - resetting failure detection time");
        setIPv6FailureTime(0);
    }
    // Result and socket are stored before complete, because onTerminalStateReached reads both.
    result_ = Result::kConnected;
    socket_ = socket;
    complete();
}

void HappyEyeballsConnectTCPOperation::attemptFailed(unsigned tag, int code) {
    // Once there is a winner, the tags and the delegate no longer change.
    if (winningTag_ != 0) {
        // The winner's socket can still report here after the connect; its error is passed on
        // under the delegate's own tag. With a winner of 2 out of three attempts, late errors from
        // 1 and 3 are dropped.
        if (tag == winningTag_) {
            delegate_->error(delegateTag_, code);
        } else if (tag > nextTag_) {
            delegate_->error(attemptTag(tag), code);
        }
        return;
    }
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Connect error (tag = %p)",
                   static_cast<const void*>(attemptTag(tag)));
    // The entry must go before attemptEnded, which takes an empty attempts_ as the sign that
    // nothing is running.
    if (const auto entry = attempts_.find(tag); entry != attempts_.end()) {
        entry->second->cancel();
        attempts_.erase(entry);
    }
    attemptEnded();
}

// Called when an attempt is over without a connection. While others run, the timer sets the pace;
// when none is left, the next candidate is tried without waiting for the tick, and with no
// candidate either the operation fails.
void HappyEyeballsConnectTCPOperation::attemptEnded() {
    if (!attempts_.empty()) return;
    if (candidates_.empty()) return fail();
    attemptStep();
}

void HappyEyeballsConnectTCPOperation::fail(int code) {
    // The code and the result must be in place before complete, since onTerminalStateReached
    // passes them to the delegate.
    errorCode_ = code;
    result_ = Result::kFailed;
    complete();
}

// Runs twice after a win, from attemptConnected and again from onTerminalStateReached. The members
// are emptied as they are cancelled, so the second run finds nothing to do.
void HappyEyeballsConnectTCPOperation::abort() {
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "Aborting all further connection attempts");
    if (const auto timer = std::exchange(timer_, nullptr)) timer->cancel();
    candidates_.clear();
    quarantined_.clear();
    if (const auto resolver = std::exchange(resolver_, nullptr)) resolver->cancel();
    for (const auto& [tag, attempt] : attempts_) attempt->cancel();
    attempts_.clear();
}

void HappyEyeballsConnectTCPOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_happyEyeballsLog, this, auf::LL_Trace, "onTerminalStateReached()");
    // A failure or an outside cancel gets here without an earlier abort, so the timer, the
    // resolver and the attempts may still be running.
    abort();
    // An operation that ended in another way, such as by a cancel, tells the delegate nothing.
    if (status() == Status::kCompleted) {
        if (result_ == Result::kConnected) {
            delegate_->connected(socket_, delegateTag_);
        } else {
            delegate_->error(delegateTag_, errorCode_);
        }
    }
    // The winning attempt is let go only after the delegate has been given the socket. delegate_
    // itself is kept, because attemptFailed may still have an error of the winner to pass on.
    if (const auto winner = std::exchange(winningAttempt_, nullptr)) winner->cancel();
    socket_.reset();
}

}  // namespace vtnet::internal
