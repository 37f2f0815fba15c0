/*
 * A dedicated thread waits in select for the registered descriptors and tells the owning operation
 * when one is ready. Calls from other threads become commands for that loop, which alone changes
 * the registration tables; a datagram to a loopback socket wakes it. Each pass builds the
 * descriptor sets from the tables, selects, drains the wakeup socket, runs the commands and then
 * calls out. An event uses up a listener's interest, which must be armed again, while a socket set
 * is watched only until its first event. A global weak pointer shares the reactor, and a strong
 * one keeps it alive until shutdown.
 */
#include "net/reactor/select_reactor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>

#include "auf/lifecycle/networking_hooks.hpp"
#include "auf/mutex.hpp"
#include "auf/sched_hint.hpp"
#include "net/reactor/log.hpp"
#include "net/reactor/reactor_operation.hpp"
#include "platform/core/fatal.hpp"
#include "qel/abort.hpp"
#include "qel/clock.hpp"

namespace vtnet::internal {
namespace {

using auf::IntrusivePtr;
using auf::LL_Trace;

// forSelect passes a DescriptorSet off as an fd_set, so select must find the count and the first
// descriptor where it expects them. Winsock goes by the count, which is why the array's length is
// not asserted.
static_assert(offsetof(DescriptorSet, count) == offsetof(fd_set, fd_count));
static_assert(offsetof(DescriptorSet, descriptors) == offsetof(fd_set, fd_array));

constexpr int kI = kDescriptorReadable;
constexpr int kO = kDescriptorWritable;
constexpr int kH = kDescriptorHangUp;
constexpr int kE = kDescriptorException;

// How long the loop waits, for a command or else in vain, after select has failed: a descriptor that was
// closed while registered fails every select, and the loop must not spin on it.
constexpr long kFailurePauseUs = 100'000;

// The bits of a log line, in the order I, O, E, H.
std::array<char, 4> bitChars(int bits) {
    // Readable with exception gives "I.E.".
    return {bits & kI ? 'I' : '.', bits & kO ? 'O' : '.', bits & kE ? 'E' : '.', bits & kH ? 'H' : '.'};
}

// False for a descriptor that is no socket (any more).
bool isSocket(SOCKET descriptor) {
    int type = 0;
    int size = sizeof type;
    // Reading the type changes nothing on the socket. Any error but WSAENOTSOCK still counts as a
    // socket, so that an unrelated failure does not cost a registration its interest.
    return getsockopt(descriptor, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0 ||
           WSAGetLastError() != WSAENOTSOCK;
}

// Guards the three below.
auf::UncheckedMutex g_reactorLock("vtnet::internal::g_reactorLock");
// Weak, so that the reactor can go once neither g_reactorKeepAlive nor an operation holds it.
auf::WeakIntrusivePtr<Reactor> g_reactor;
IntrusivePtr<Reactor> g_reactorKeepAlive;
// Set between pre-shutdown and the next start; getReactor then still creates a reactor but does
// not keep it alive.
bool g_reactorStopped = false;

void selectReactorStartAgainHook() {
    const std::lock_guard lock(g_reactorLock);
    g_reactorStopped = false;
}

// The reactor goes here unless an operation still holds it.
void selectReactorPreShutdownHook() {
    // Declared before the lock and so destroyed after it is released: the last reference runs
    // ~Reactor, which may wait for the loop.
    IntrusivePtr<Reactor> keepAlive;
    const std::lock_guard lock(g_reactorLock);
    g_reactorStopped = true;
    keepAlive = std::exchange(g_reactorKeepAlive, nullptr);
}

// A reactor that host operations still hold would keep the loop, and with it the pool that runs the loop,
// beyond the stop: it is given what is left of the stop's budget to end, and is then told to end at once.
bool selectReactorShutdownHook(unsigned budgetUs) {
    IntrusivePtr<Reactor> reactor;
    {
        const std::lock_guard lock(g_reactorLock);
        // The global is emptied under the lock, so a later getReactor makes a new reactor. The
        // stop runs outside the lock, since it may wait for the whole budget.
        reactor = g_reactor.lock();
        g_reactor.reset();
    }
    // An expired pointer means that ~Reactor has run or is running, and counts as stopped.
    return !reactor || !reactor->impl() || reactor->impl()->stop(budgetUs);
}

}  // namespace

// Asked while a set is built, and again after select, which has by then cut the set down to the
// sockets that are ready.
bool DescriptorSet::contains(SOCKET descriptor) const {
    return std::find(descriptors, descriptors + count, descriptor) != descriptors + count;
}

DescriptorSet::Added DescriptorSet::add(SOCKET descriptor) {
    // Tested before fullness, so a descriptor already in a full set counts as present. Two
    // registrations of one descriptor take one place.
    if (contains(descriptor)) return Added::kPresent;
    if (count == kDescriptorSetSize) return Added::kFull;
    descriptors[count++] = descriptor;
    return Added::kAdded;
}

fd_set* DescriptorSet::forSelect() {
    // Winsock wants at least one socket in each set it is given, so an empty set is passed as
    // null.
    return count == 0 ? nullptr : reinterpret_cast<fd_set*>(this);  // NOLINT: the layouts are asserted above
}

ReactorImp::ReactorImp()
    : thread_("ReactorImp(select)"),
      commands_(g_reactorImpLog, [](void* reactor) { static_cast<ReactorImp*>(reactor)->ping(); }, this) {
    // Has to be done before the first command is queued, since the queue's callback sends to this
    // socket.
    initPingControl();
    thread_.setSchedHint(auf::g_reactorHint);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Created reactor");
}

ReactorImp::~ReactorImp() {
    // Here rather than as the loop leaves, since a late ping may still be on its way.
    if (ping_ != qel::kInvalidSocket) qel::socketClose(ping_);
}

void ReactorImp::initPingControl() {
    ping_ = qel::socketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP, true);
    if (ping_ == qel::kInvalidSocket) {
        VANTREL_FATAL(g_reactorImpLog, kUnspecified,
                      "ReactorImp(select)::initPingControl(): unable to create ping control socket. This is "
                      "fatal. Bye.\n");
    }
    qel::SockoptValue reuse{};
    reuse.flag = true;
    if (!qel::socketSetOption(ping_, qel::kSockoptReuseAddress, reuse)) {
        AUF_LOG(g_reactorImpLog, auf::LL_Warning,
                "ReactorImp(select)::initPingControl(): setsockopt() failed with error %d\n",
                WSAGetLastError());
    }
    // Port 0 lets the system choose a free port. The address is therefore read back after the
    // bind, and ping sends to it: the socket talks to itself.
    if (qel::socketBind(ping_, qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0)) != qel::kSocketSuccess) {
        qel::socketClose(ping_);
        VANTREL_FATAL(g_reactorImpLog, kUnspecified,
                      "ReactorImp(select)::initPingControl(): unable to bind to ping control socket. This is "
                      "fatal. Bye.\n");
    }
    if (!qel::socketLocalAddress(ping_, pingAddress_)) {
        qel::socketClose(ping_);
        VANTREL_FATAL(
            g_reactorImpLog, kUnspecified,
            "ReactorImp(select)::initPingControl(): unable to determine local address of ping control "
            "socket. This is fatal. Bye.\n");
    }
}

void ReactorImp::start() {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Starting reactor");
    if (thread_.state() == auf::ThreadRef::State::kRunning) {
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Reactor already running");
        return;
    }
    // The thread's function holds a reference, so this object and its ping socket outlive the
    // loop.
    thread_.start([self = IntrusivePtr(this)] { self->selectLoop(); });
}

bool ReactorImp::stop(unsigned timeoutUs) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Stopping reactor");
    // Set before the ping, so that the loop it wakes sees the flag. The loop then leaves by itself
    // once both tables are empty.
    stopping_ = true;
    ping();
    // A thread that was never started has no loop to wait for.
    if (thread_.state() == auf::ThreadRef::State::kCreated) return true;
    // A join that timed out would log a backtrace.
    if (loopLeft_.wait(timeoutUs)) return thread_.join();
    // Time is up: the loop leaves at its next check, whatever is still registered. The second ping
    // is needed because it may be blocked in select again, and this returns without waiting for
    // it.
    thread_.setDone(true);
    ping();
    return false;
}

void ReactorImp::ping() {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "ping()");
    const char byte = 0;
    // Tried again only while the send would block; other failures are ignored. The byte's value
    // has no meaning, since its arrival alone wakes select.
    while (qel::socketSendTo(ping_, &byte, 1, pingAddress_) == -qel::kSocketWouldBlock) {
    }
}

ReactorSlot* ReactorImp::registerReactorOperation(ReactorOperation* operation,
                                                  const IntrusivePtr<SocketHandle>& socket) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "registerReactorOperation");
    ReactorSlot* slot = nullptr;
    // The command writes to locals of this frame by reference, so call must not return while it
    // can still run. A refused command leaves slot null, which the caller takes as a refusal.
    commands_.call(
        [this, operation, &socket, &slot] { handleRegisterReactorOperation(operation, socket, slot); });
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "registerReactorOperation COMPLETE");
    return slot;
}

void ReactorImp::setSocketSlotEvents(ReactorSlot* slot, int set, int clear) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "setSocketSlotEvents slot %p", slot);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "callAsync(dummy): slot %p", slot);
    // Nothing waits here. The slot has to be alive when the command runs, so its removal must be
    // queued after this.
    commands_.post([this, slot, set, clear] { handleSetSocketSlotEvents(slot, set, clear); });
}

bool ReactorImp::unregisterSocketSlotSync(ReactorSlot* slot) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Calling unregisterSocketSlotSync for slot %p", slot);
    // False when the command could not be run; the slot may then still be registered, and the
    // operation must be kept.
    const bool done = commands_.call([this, slot] { handleUnregisterSocketSlotSync(slot); });
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Calling unregisterSocketSlotSync for slot %p COMPLETE",
                   slot);
    return done;
}

SocketSetSlot* ReactorImp::registerSocketSet(SocketSetReactorOperation* operation, const Poll* entries,
                                             unsigned count) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "registerSocketSet");
    // The host's array is read here, on the host's thread, and only here.
    std::vector<Poll> copy(entries, entries + count);
    SocketSetSlot* slot = nullptr;
    // Null comes back when the queue refuses the command, when a descriptor is already registered
    // or when the set would not fit. On success the entries are moved out of copy into the slot.
    commands_.call([this, operation, &copy, &slot] { handleRegisterSocketSet(operation, copy, slot); });
    if (slot) {
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "registerSocketSet COMPLETE: slot=%p", slot);
    } else {
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "registerSocketSet FAIL");
    }
    return slot;
}

bool ReactorImp::unregisterSocketSet(SocketSetSlot* slot) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "unregisterSocketSet: slot=%x",
                   reinterpret_cast<std::uintptr_t>(slot));
    const bool done = commands_.call([this, slot] { handleUnregisterSocketSet(slot); });
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "unregisterSocketSet COMPLETE");
    return done;
}

void ReactorImp::handleRegisterReactorOperation(ReactorOperation* operation,
                                                const IntrusivePtr<SocketHandle>& socket,
                                                ReactorSlot*& result) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleRegisterReactorOperation");
    // Allocated on its own, so that its address stays a valid handle while the table changes.
    // Listeners are not checked against the capacity here; addToFdSets warns about one that finds
    // no place.
    auto slot = std::make_unique<ReactorSlot>(ReactorSlot{socket, operation});
    // Taken before the move below, which leaves slot null.
    result = slot.get();
    // After any slots of the same descriptor.
    registeredSlots_.emplace(socket->socket(), std::move(slot));
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleRegisterReactorOperation COMPLETE -> slot %p",
                   result);
}

void ReactorImp::handleSetSocketSlotEvents(ReactorSlot* slot, int set, int clear) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleSetSocketSlotEvents");
    // Arming anything also arms the exception, and clear is applied last and so wins over set.
    // With interest writable, setting readable and clearing writable leaves readable and
    // exception; setting 0 adds nothing.
    slot->interest = ((set != 0 ? set | kE : 0) | slot->interest) & ~clear;
    const auto bits = bitChars(slot->interest);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleSetSocketSlotEvents: fd %u slot %p [%c%c%c%c]",
                   slot->socket->socket(), slot, bits[0], bits[1], bits[2], bits[3]);
}

void ReactorImp::handleUnregisterSocketSlotSync(ReactorSlot* slot) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleUnregisterSocketSlotSync called");
    // Several listeners may share the descriptor, so the slot is found by its address within the
    // descriptor's range.
    auto [first, last] = registeredSlots_.equal_range(slot->socket->socket());
    const auto entry =
        std::find_if(first, last, [slot](const auto& each) { return each.second.get() == slot; });
    if (entry != last) registeredSlots_.erase(entry);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleUnregisterSocketSlotSync: slot %p COMPLETE", slot);
}

// A socket set never shares a descriptor with a registration that exists when it comes; listeners may later
// share one with it.
void ReactorImp::handleRegisterSocketSet(SocketSetReactorOperation* operation, std::vector<Poll>& entries,
                                         SocketSetSlot*& result) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleRegisterSocketSet");
    std::vector<SOCKET> descriptors;
    // All checks come before the first change to a table, so a refused set leaves no trace and
    // result stays null.
    for (const Poll& entry : entries) {
        const auto descriptor = static_cast<SOCKET>(entry.descriptor);
        if (socketSetDescriptors_.contains(descriptor) || registeredSlots_.contains(descriptor)) {
            AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleRegisterSocketSet FAIL");
            return;
        }
        descriptors.push_back(descriptor);
    }
    std::ranges::sort(descriptors);
    // Counts distinct descriptors, since one set may name a descriptor twice: 5, 7, 5 sorts to 5,
    // 5, 7, and the part that unique leaves over starts at index 2, so added is 2.
    const auto added =
        static_cast<unsigned>(std::distance(descriptors.begin(), std::ranges::unique(descriptors).begin()));
    // Reckons as if every descriptor went into the same one of the three sets, so the limit holds
    // whichever events are asked for. Were the limit 10, with 8 counted, 2 more would be accepted
    // and 3 refused.
    if (registeredDescriptorCount() + added > kDescriptorSetSize) {
        AUF_LOG_OBJECT(
            g_reactorImpLog, this, auf::LL_Warning,
            "handleRegisterSocketSet FAIL: %u more descriptors would not fit beside the %u watched", added,
            registeredDescriptorCount());
        return;
    }
    auto slot = std::make_unique<SocketSetSlot>(SocketSetSlot{std::move(entries), operation});
    for (const Poll& entry : slot->entries) {
        // A descriptor named twice leaves one key. These keys decide whether the set is watched,
        // while its entries stay as they came.
        socketSetDescriptors_[static_cast<SOCKET>(entry.descriptor)] = slot.get();
    }
    result = slot.get();
    // Keyed by its own address, which is all that unregistering has to go by.
    socketSets_.emplace(result, std::move(slot));
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "handleRegisterSocketSet COMPLETE");
}

void ReactorImp::handleUnregisterSocketSet(SocketSetSlot* slot) {
    // Only its own entries: once it has called out, a later set may watch the same descriptors.
    std::erase_if(socketSetDescriptors_, [slot](const auto& entry) { return entry.second == slot; });
    socketSets_.erase(slot);
}

// The ping socket, and every descriptor of a registration.
unsigned ReactorImp::registeredDescriptorCount() const {
    unsigned count = 1;
    // upper_bound jumps over further listeners of the same descriptor. With two listeners on 5,
    // one on 8 and a set on 8 and 9, the count is 1 for the ping socket, 2 for 5 and 8, and 1 for
    // 9: 4.
    for (auto slot = registeredSlots_.begin(); slot != registeredSlots_.end();
         slot = registeredSlots_.upper_bound(slot->first)) {
        ++count;
    }
    for (const auto& [descriptor, set] : socketSetDescriptors_) {
        if (!registeredSlots_.contains(descriptor)) ++count;
    }
    return count;
}

void ReactorImp::selectLoop() {
    commands_.bindToCurrentThread();
    while (!thread_.done()) {
        // While anything is registered a stopping loop goes on serving, so that the operations can
        // still end and remove their slots; the removal of the last one leads back here.
        if (stopping_ && registeredSlots_.empty() && socketSets_.empty()) {
            thread_.setDone(true);
            break;
        }
        buildSets();
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "select()");
        // There is no timeout: only a ready descriptor, a failure or a ping ends the wait. Winsock
        // ignores the first argument.
        const int result = select(static_cast<int>(largest_ + 1), read_.forSelect(), write_.forSelect(),
                                  except_.forSelect(), nullptr);
        // Read at once, since the socket calls in drainPing may overwrite the thread's last error.
        const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "select() return val: %d", result);
        // Drained before the commands run: a ping that comes later stays in the socket and ends
        // the next select at once. The other way round, the ping of a command that came in between
        // would be lost.
        drainPing();

        // Run before the callouts, so a slot whose removal was queued is gone and its operation
        // hears nothing more. Interest changed here also counts for this pass's results.
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Dispatch commands");
        while (commands_.runOne()) AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "Dispatched!");

        // The sets say nothing about readiness after a failure, so the callouts are skipped. The
        // commands have already run, so the removal of the offending descriptor takes effect even
        // now.
        if (result == SOCKET_ERROR) {
            AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "select() error: %d", error);
            if (error == WSAENOTSOCK) reportClosedDescriptors();
            pauseAfterFailure();
            continue;
        }
        for (auto& [descriptor, slot] : registeredSlots_) ifInFdSetCallout(*slot);
        for (auto& [key, set] : socketSets_) {
            for (const Poll& entry : set->entries) {
                // A set reports only once, so its other ready entries are passed over.
                if (ifSetInFdSetCallout(*set, entry)) break;
            }
        }
    }
    leaveLoop();
}

// Needed in every pass, since select overwrites the sets with its results and the commands may
// have changed the tables.
void ReactorImp::buildSets() {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "build read/write lists");
    read_.clear();
    write_.clear();
    except_.clear();
    passErrors_.clear();
    // First into the empty set, so that registrations can never crowd it out and the loop can be
    // woken.
    read_.add(ping_);
    largest_ = ping_;
    // Listeners before socket sets, so they get their places first when a set runs full.
    for (auto& [descriptor, slot] : registeredSlots_) addToFdSets(*slot);
    for (auto& [key, set] : socketSets_) {
        // Limits a set to one warning in each pass; a listener's flag lasts until it fits again.
        set->unwatchedLogged = false;
        for (const Poll& entry : set->entries) {
            // Leaves out a set that has called out but is not unregistered yet.
            if (isWatched(*set, static_cast<SOCKET>(entry.descriptor))) addSetToFdSets(*set, entry);
        }
    }
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "build read/write lists COMPLETE, nfds: %d",
                   static_cast<int>(largest_ + 1));
}

bool ReactorImp::addTo(DescriptorSet& set, SOCKET descriptor) {
    // A descriptor that is already present counts as added.
    if (set.add(descriptor) == DescriptorSet::Added::kFull) return false;
    largest_ = std::max(largest_, descriptor);
    return true;
}

void ReactorImp::addToFdSets(ReactorSlot& slot) {
    const SOCKET descriptor = slot.socket->socket();
    const auto bits = bitChars(slot.interest);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "addToFdSets: slot %p fd %u [%c%c%c%c]", &slot,
                   descriptor, bits[0], bits[1], bits[2], bits[3]);
    bool added = true;
    // addTo stands left of && so that it runs even after an earlier one failed. With except_ full
    // and room in read_, the slot is still watched for reading but is reported as not fully
    // watched.
    if (slot.interest & kE) added = addTo(except_, descriptor) && added;
    if (slot.interest & kI) added = addTo(read_, descriptor) && added;
    if (slot.interest & kO) added = addTo(write_, descriptor) && added;
    // Once while it stays out, rather than in every pass.
    if (!added && !slot.unwatchedLogged) {
        AUF_LOG_OBJECT(g_reactorImpLog, this, auf::LL_Warning,
                       "addToFdSets: fd %u of slot %p is not watched: its set holds %u descriptors already",
                       descriptor, &slot, kDescriptorSetSize);
    }
    slot.unwatchedLogged = !added;
}

void ReactorImp::addSetToFdSets(SocketSetSlot& set, const Poll& entry) {
    const auto descriptor = static_cast<SOCKET>(entry.descriptor);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "addSetToFdSets: fd %u [%c%c%c]", descriptor,
                   entry.read ? 'I' : '.', entry.write ? 'O' : '.', entry.exception ? 'E' : '.');
    bool added = true;
    if (entry.read) added = addTo(read_, descriptor) && added;
    if (entry.write) added = addTo(write_, descriptor) && added;
    // Watched for exceptions only if the entry asks, unlike a listener, whose arming adds them.
    if (entry.exception) added = addTo(except_, descriptor) && added;
    if (!added && !set.unwatchedLogged) {
        AUF_LOG_OBJECT(g_reactorImpLog, this, auf::LL_Warning,
                       "addSetToFdSets: fd %u of set %p is not watched: its set holds %u descriptors already",
                       descriptor, &set, kDescriptorSetSize);
        set.unwatchedLogged = true;
    }
}

void ReactorImp::drainPing() {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "selectLoop(): ping pipe drain.");
    char buffer[100];
    // Each receive takes one datagram, and the loop ends at the first failure, normally because
    // none is left. It relies on the socket not blocking. Any number of pings thus comes down to
    // one pass.
    while (qel::socketRecv(ping_, buffer, sizeof buffer) >= 0) {
    }
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "selectLoop(): ping pipe drain complete.");
}

// An exception hides readability and writability of the same pass, though their interest is consumed as well.
void ReactorImp::ifInFdSetCallout(ReactorSlot& slot) {
    const SOCKET descriptor = slot.socket->socket();
    // With readable, writable and exception armed and only reading ready, readable fires and the
    // other two stay armed. If the exception is ready too, it alone fires, and only writable stays
    // armed.
    int fired = 0;
    if ((slot.interest & kE) && except_.contains(descriptor)) {
        // passErrors_ keeps a failed descriptor from being queried and logged again for a second
        // listener in the same pass. The outcome does not change what fires.
        if (std::ranges::find(passErrors_, descriptor) == passErrors_.end() &&
            qel::socketError(descriptor) != qel::kSocketSuccess) {
            AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace,
                           "ReactorImp::socketError(): qel::socketError() error");
            passErrors_.push_back(descriptor);
        }
        // Interest is used up because select reports a condition for as long as it lasts: until
        // the listener had dealt with it, every pass would return at once.
        slot.interest &= ~kE;
        fired = kE;
    }
    if ((slot.interest & kI) && read_.contains(descriptor)) {
        slot.interest &= ~kI;
        if (fired == 0) fired = kI;
    }
    if ((slot.interest & kO) && write_.contains(descriptor)) {
        slot.interest &= ~kO;
        if (!(fired & kE)) fired |= kO;
    }
    const auto bits = bitChars(fired);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "ifInFdSetCallout: slot %p fd %u [%c%c%c%c]", &slot,
                   descriptor, bits[0], bits[1], bits[2], bits[3]);
    if (fired != 0 && slot.operation) {
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "call out");
        slot.operation->onReactorEvent(fired);
    }
}

bool ReactorImp::isWatched(const SocketSetSlot& set, SOCKET descriptor) const {
    // A set's descriptors map to it from its registration until it calls out or is unregistered.
    const auto entry = socketSetDescriptors_.find(descriptor);
    return entry != socketSetDescriptors_.end() && entry->second == &set;
}

bool ReactorImp::ifSetInFdSetCallout(SocketSetSlot& set, const Poll& entry) {
    const auto descriptor = static_cast<SOCKET>(entry.descriptor);
    // The result sets may hold the descriptor on behalf of a listener that shares it, which must
    // not make a set that is finished report again.
    if (!isWatched(set, descriptor)) return false;
    // The bits serve the log and the test for zero; the operation is told only that some entry is
    // ready.
    int fired = 0;
    const bool readable = read_.contains(descriptor);
    const bool writable = write_.contains(descriptor);
    const bool exceptional = except_.contains(descriptor);
    if (entry.read && readable) {
        fired |= kI;
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "read available on fd %u (%d %d)", descriptor,
                       static_cast<int>(entry.read), static_cast<int>(readable));
    }
    if (entry.write && writable) {
        fired |= kO;
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "write available on fd %u (%d %d)", descriptor,
                       static_cast<int>(entry.write), static_cast<int>(writable));
    }
    if (entry.exception && exceptional) {
        fired |= kE;
        AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "except available on fd %u (%d %d)", descriptor,
                       static_cast<int>(entry.exception), static_cast<int>(exceptional));
    }
    const auto bits = bitChars(fired);
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "ifSetInFdSetCallout: fd %u setslot %p [%c%c%c%c]",
                   descriptor, &set, bits[0], bits[1], bits[2], bits[3]);
    if (fired == 0 || !set.operation) return false;
    callOut(set);
    return true;
}

// The set is not watched again, even before its operation unregisters it.
void ReactorImp::callOut(SocketSetSlot& set) {
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "call out");
    std::erase_if(socketSetDescriptors_, [&set](const auto& entry) { return entry.second == &set; });
    set.operation->onReactorEvent();
}

// Select fails as a whole for one descriptor that its owner closed while it was registered, which would
// starve every other registration. Each such registration hears of an exception, as for any other failure of
// its socket, and is not watched again until it is armed again.
void ReactorImp::reportClosedDescriptors() {
    for (auto& [descriptor, slot] : registeredSlots_) {
        // A slot without interest was not passed to select and cannot have made it fail.
        if (slot->interest == 0 || isSocket(descriptor)) continue;
        AUF_LOG_OBJECT(g_reactorImpLog, this, auf::LL_Warning, "fd %u of slot %p is no socket", descriptor,
                       slot.get());
        // Keeps the closed descriptor out of the next select, which would otherwise fail again.
        slot->interest = 0;
        if (slot->operation) slot->operation->onReactorEvent(kE);
    }
    for (auto& [key, set] : socketSets_) {
        const bool closed = std::ranges::any_of(set->entries, [this, &set](const Poll& entry) {
            const auto descriptor = static_cast<SOCKET>(entry.descriptor);
            // Only descriptors still watched count, since the others had no part in the failure.
            return isWatched(*set, descriptor) && !isSocket(descriptor);
        });
        if (closed && set->operation) {
            AUF_LOG_OBJECT(g_reactorImpLog, this, auf::LL_Warning,
                           "set %p holds a descriptor that is no socket", set.get());
            callOut(*set);
        }
    }
}

// Waits for the next ping, or for the pause to pass.
void ReactorImp::pauseAfterFailure() {
    // read_ can be reused, as buildSets fills it afresh in the next pass.
    read_.clear();
    read_.add(ping_);
    // 0 seconds and 100,000 microseconds, a tenth of a second.
    timeval pause{0, kFailurePauseUs};
    // The result does not matter, since the next pass starts either way. A ping is left unread
    // here, so the next select returns at once and drainPing takes it.
    select(static_cast<int>(ping_ + 1), read_.forSelect(), nullptr, nullptr, &pause);
}

// Commands after this are refused, and those still queued released. Registrations that are left belong to
// host operations that outlived a stop which could wait no longer; they will never hear from the loop again,
// and their own removal, which the loop can no longer run, is refused.
void ReactorImp::leaveLoop() {
    // First, so that no registration can slip in after the tables are cleared.
    commands_.close();
    socketSets_.clear();
    socketSetDescriptors_.clear();
    AUF_LOG_OBJECT(g_reactorImpLog, this, LL_Trace, "selectLoop() exiting");
    if (!registeredSlots_.empty()) {
        AUF_LOG_OBJECT(
            g_reactorImpLog, this, auf::LL_Error,
            "ReactorImp(select)::selectLoop() exiting, m_registeredSlots still contains %u elements. "
            "That shoudn't be.\n",
            static_cast<unsigned>(registeredSlots_.size()));
        registeredSlots_.clear();
    }
    // Last, since a waiting stop goes on to join the thread, and whoever sees that the loop has
    // left may rely on the tables being empty.
    loopLeft_.raise();
}

Reactor::Reactor(IntrusivePtr<ReactorImp> impl) : impl_(std::move(impl)) {}

Reactor::~Reactor() {
    // May block for the configured time, so the last reference must not be dropped under
    // g_reactorLock.
    if (impl_) impl_->stop(auf::g_configMaxObjectWaitUs);
}

IntrusivePtr<ReactorOperation> Reactor::createReactorOperation(
    const IntrusivePtr<SocketHandle>& socket, const IntrusivePtr<auf::ThreadPoolTransport>& transport) {
    // The operation holds a reference to the reactor, which therefore lives at least as long. It
    // is returned registered but idle: setDelegates comes next, then beginWait.
    auto operation = auf::makeIntrusive<ReactorOperation>(IntrusivePtr(this), transport);
    if (!operation->registerDescriptor(socket)) return nullptr;
    return operation;
}

IntrusivePtr<SocketSetReactorOperation> Reactor::createSocketSetOperation(
    const IntrusivePtr<IReactorOperationDelegate>& delegate,
    const IntrusivePtr<auf::ThreadPoolTransport>& transport) {
    // Nothing is registered yet; startWaiting does that when it is given the entries.
    return auf::makeIntrusive<SocketSetReactorOperation>(IntrusivePtr(this), transport, delegate);
}

IntrusivePtr<Reactor> getReactor() {
    IntrusivePtr<Reactor> replaced;  // released after the lock, since a reactor's destructor waits
    // Held while the reactor is created and started, so that two threads asking at once get the
    // same one.
    const std::lock_guard lock(g_reactorLock);
    if (auto reactor = g_reactor.lock()) return reactor;

    auto& hooks = auf::internal::g_networkingHooks;
    // Installed only when a reactor is first needed; until then there is none to stop.
    hooks.selectReactorStartAgain = selectReactorStartAgainHook;
    hooks.selectReactorPreShutdown = selectReactorPreShutdownHook;
    hooks.selectReactorShutdown = selectReactorShutdownHook;

    auto impl = auf::makeIntrusive<ReactorImp>();
    auto reactor = auf::makeIntrusive<Reactor>(impl->isGood() ? std::move(impl) : nullptr);
    if (!reactor->impl()) {
        VANTREL_FATAL(g_reactorImpLog, kNoReactor, "Unable to create reactor. This is fatal, bye.\n");
    }
    reactor->impl()->start();
    g_reactor = reactor;
    // After pre-shutdown the new reactor lives only as long as its callers and operations hold it.
    if (!g_reactorStopped) replaced = std::exchange(g_reactorKeepAlive, reactor);
    return reactor;
}

}  // namespace vtnet::internal
