// The select reactor: one thread, "ReactorImp(select)", that watches every descriptor the host hands to a
// descriptor wait or listener, and tells their operations what became ready.
//
// It keeps two kinds of registration. A reactor slot belongs to a ReactorOperation (a listener) and carries
// one-shot interest bits: each bit that is reported is consumed, and the operation arms it again. A socket
// set belongs to a SocketSetReactorOperation (a wait) and is watched until its first entry is ready. Only the
// reactor's thread reads or writes the tables; every other thread hands it commands and wakes it by sending
// one byte to the reactor's own loopback UDP socket.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "auf/event.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/thread_ref.hpp"
#include "auf/transport.hpp"
#include "net/reactor/command_queue.hpp"
#include "net/socket/socket_handle.hpp"
#include "qel/socket.hpp"
#include "vtnet/descriptor.hpp"

namespace vtnet::internal {

class IReactorOperationDelegate;
class ReactorOperation;
class SocketSetReactorOperation;

// How many descriptors one of select's sets holds.
inline constexpr unsigned kDescriptorSetSize = 1024;

// One of select's sets, laid out as the system's fd_set of kDescriptorSetSize entries, whatever FD_SETSIZE
// the includer chose.
struct DescriptorSet {
    enum class Added { kAdded, kPresent, kFull };

    void clear() { count = 0; }
    bool contains(SOCKET descriptor) const;
    Added add(SOCKET descriptor);
    // What select takes: null while the set is empty.
    fd_set* forSelect();

    u_int count = 0;
    SOCKET descriptors[kDescriptorSetSize];
};

// The registration of one listener's descriptor. Several may name one descriptor.
struct ReactorSlot {
    auf::IntrusivePtr<SocketHandle> socket;
    ReactorOperation* operation;  // its owner, which unregisters it before it goes
    int interest = 0;
    bool unwatchedLogged = false;  // that a full set left it out
};

// The registration of one wait's entries.
struct SocketSetSlot {
    std::vector<Poll> entries;
    SocketSetReactorOperation* operation;  // its owner, which unregisters it before it goes
    bool unwatchedLogged = false;
};

class ReactorImp final : public auf::Object {
public:
    ReactorImp();
    ~ReactorImp() override;
    ReactorImp(const ReactorImp&) = delete;
    ReactorImp& operator=(const ReactorImp&) = delete;

    // Whether its thread record is good. Without the ping socket the process has ended already.
    bool isGood() const { return thread_.isGood(); }

    void start();

    // Lets the loop end once the last registration has gone, and waits up to `timeoutUs` for that. When the
    // time runs out the loop is told to end at once, dropping what is still registered, and the result is
    // false.
    bool stop(unsigned timeoutUs);

    // The blocking calls wait until the reactor's thread has run them. Each fails, without waiting, on the
    // reactor's own thread, once the loop has ended, and when the command cannot be queued.
    //
    // Null on failure.
    ReactorSlot* registerReactorOperation(ReactorOperation* operation,
                                          const auf::IntrusivePtr<SocketHandle>& socket);
    // Arms `set` (with kDescriptorException) and disarms `clear`, without waiting.
    void setSocketSlotEvents(ReactorSlot* slot, int set, int clear);
    bool unregisterSocketSlotSync(ReactorSlot* slot);
    // Copies the entries. Null when one of their descriptors is registered already, or when they would not
    // fit into select's sets together with every descriptor registered now.
    SocketSetSlot* registerSocketSet(SocketSetReactorOperation* operation, const Poll* entries,
                                     unsigned count);
    bool unregisterSocketSet(SocketSetSlot* slot);

    // Once the loop has ended it refuses every command, and has freed the registrations that were left.
    bool hasLeft() const { return commands_.isClosed(); }

    void ping();

private:
    void initPingControl();
    void selectLoop();
    void buildSets();
    void addToFdSets(ReactorSlot& slot);
    void addSetToFdSets(SocketSetSlot& set, const Poll& entry);
    bool addTo(DescriptorSet& set, SOCKET descriptor);
    void drainPing();
    void ifInFdSetCallout(ReactorSlot& slot);
    bool ifSetInFdSetCallout(SocketSetSlot& set, const Poll& entry);
    void callOut(SocketSetSlot& set);
    bool isWatched(const SocketSetSlot& set, SOCKET descriptor) const;
    void reportClosedDescriptors();
    void pauseAfterFailure();
    void leaveLoop();
    unsigned registeredDescriptorCount() const;

    void handleRegisterReactorOperation(ReactorOperation* operation,
                                        const auf::IntrusivePtr<SocketHandle>& socket, ReactorSlot*& result);
    void handleSetSocketSlotEvents(ReactorSlot* slot, int set, int clear);
    void handleUnregisterSocketSlotSync(ReactorSlot* slot);
    void handleRegisterSocketSet(SocketSetReactorOperation* operation, std::vector<Poll>& entries,
                                 SocketSetSlot*& result);
    void handleUnregisterSocketSet(SocketSetSlot* slot);

    auf::ThreadRef thread_;
    std::multimap<SOCKET, std::unique_ptr<ReactorSlot>> registeredSlots_;
    std::vector<SOCKET> passErrors_;  // whose pending error this pass has read
    qel::Socket ping_ = qel::kInvalidSocket;
    qel::SockAddr pingAddress_;
    CommandQueue commands_;
    DescriptorSet read_;
    DescriptorSet write_;
    DescriptorSet except_;
    SOCKET largest_ = 0;
    std::map<SocketSetSlot*, std::unique_ptr<SocketSetSlot>> socketSets_;
    std::map<SOCKET, SocketSetSlot*> socketSetDescriptors_;  // of the sets that have not called out
    std::atomic<bool> stopping_ = false;
    auf::internal::Latch loopLeft_;
};

// What users of the reactor hold. Destroying it stops the loop, waiting at most g_configMaxObjectWaitUs.
class Reactor final : public auf::ManagedObject {
public:
    explicit Reactor(auf::IntrusivePtr<ReactorImp> impl);
    ~Reactor() override;
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // Null when its thread could not be made.
    ReactorImp* impl() const { return impl_.get(); }

    // A listener's operation, with its descriptor registered; it is not started.
    auf::IntrusivePtr<ReactorOperation> createReactorOperation(
        const auf::IntrusivePtr<SocketHandle>& socket,
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport);
    // A wait's operation, with nothing registered yet.
    auf::IntrusivePtr<SocketSetReactorOperation> createSocketSetOperation(
        const auf::IntrusivePtr<IReactorOperationDelegate>& delegate,
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport);

private:
    auf::IntrusivePtr<ReactorImp> impl_;
};

// The process's reactor, made and started on first use; the process ends when it cannot be made. It lives
// while an operation holds it, and until the library's stop otherwise. Any thread.
auf::IntrusivePtr<Reactor> getReactor();

}  // namespace vtnet::internal
