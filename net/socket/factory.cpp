#include "net/socket/factory.hpp"

#include <mutex>
#include <utility>

#include "auf/lifecycle.hpp"
#include "auf/lifecycle/networking_hooks.hpp"
#include "auf/mutex.hpp"
#include "auf/sched_hint.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/log.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/platform.hpp"
#include "qel/socket.hpp"
#include "qel/sysinfo.hpp"
#include "vtnet/networking.hpp"

namespace vtnet {
namespace internal {
namespace {

// Guards creation, and every read and write of the three below.
auf::UncheckedMutex g_factoryLock("vtnet::internal::g_factoryLock");
auf::WeakIntrusivePtr<Factory> g_factory;
auf::IntrusivePtr<Factory> g_factoryKeepAlive;
bool g_networkingStopped = false;

constinit std::atomic<int> g_addressFamily = qel::kSocketFamilyUnspecified;

// Counts the shutdown hooks that have run. A completion thread waits for outstanding calls only while the
// library has not passed the shutdown hook of the cycle in which its factory was made: after that, what is
// still outstanding belongs to sockets that their owners keep beyond the stop.
std::atomic<unsigned> g_shutdowns = 0;

// The port of a completion thread that waits for outstanding calls, for the shutdown hook to wake. Guarded by
// g_factoryLock, which the thread holds while it closes the port.
HANDLE g_drainingPort = nullptr;

// A completion with no OVERLAPPED, which only wakes the thread.
void wake(HANDLE port) { PostQueuedCompletionStatus(port, 0, 0, nullptr); }

// Waits for one completion and runs its request. False when the port is broken.
bool handleOneCompletion(HANDLE port) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL succeeded = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
    const unsigned error = succeeded ? 0 : GetLastError();
    if (!overlapped) return succeeded != FALSE;
    IocpRequest::fromOverlapped(overlapped)->completed(error, bytes);
    return true;
}

// Calls that were cancelled when their sockets closed complete after the factory may have gone; their
// requests hold memory and references until then, and the library's stop waits for those.
void drainOutstandingCalls(auf::ThreadRef& thread, HANDLE port, unsigned cycle) {
    const auto isCycleOver = [cycle] { return g_shutdowns.load() != cycle; };
    {
        const std::lock_guard lock(g_factoryLock);
        g_drainingPort = port;
    }
    while (IocpRequest::outstanding() > 0 && !isCycleOver()) {
        if (!handleOneCompletion(port)) break;
    }
    // Under the lock, so that neither stop nor the shutdown hook wakes a port that has been closed.
    const std::lock_guard lock(g_factoryLock);
    if (g_drainingPort == port) g_drainingPort = nullptr;
    thread.setDone(true);
    CloseHandle(port);
}

// Holds the socket's extension function for the factory's lifetime; the process ends when it is missing.
template <typename Function>
void loadExtension(SOCKET socket, GUID guid, Function& function) {
    DWORD written = 0;
    // The output is a whole pointer, also on x64.
    if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid,
                 static_cast<void*>(&function), sizeof function, &written, nullptr, nullptr) != 0) {
        const unsigned error = static_cast<unsigned>(WSAGetLastError());
        VANTREL_FATAL(g_factoryLog, kNoWinsockExtension,
                      "WSAIoctl failed to get a function pointer with error code %u. BUG", error);
    }
}

void probeAddressFamily() {
    auto family = qel::priv::sysInfoIsWindowsVer(6, 0) ? qel::kSocketFamilyIPv6 : qel::kSocketFamilyIPv4;
    g_addressFamily = family;
    qel::Socket probe = qel::socketCreate(family, qel::kSocketDatagram, true);
    if (probe == qel::kInvalidSocket) {
        family = qel::kSocketFamilyIPv4;
        g_addressFamily = family;
        probe = qel::socketCreate(family, qel::kSocketDatagram, true);
        if (probe == qel::kInvalidSocket) {
            g_addressFamily = qel::kSocketFamilyUnspecified;
            AUF_LOG(g_factoryLog, auf::LL_Debug4,
                    "Warning: platform not capable of creating IPv4 or IPv6 sockets");
            return;
        }
    }
    qel::socketClose(probe);

    qel::Socket stream = qel::socketCreate(family, qel::kSocketStream, false);
    if (stream == qel::kInvalidSocket) {
        AUF_LOG(g_factoryLog, auf::LL_Debug4,
                "Warning: can't create TCP socket for loading extension functions");
        g_addressFamily = qel::kSocketFamilyUnspecified;
        return;
    }
    loadExtension(stream, WSAID_CONNECTEX, g_connectEx);
    loadExtension(stream, WSAID_ACCEPTEX, g_acceptEx);
    qel::socketClose(stream);
}

bool isIPv6CapableHook() { return isSystemIPv6Capable() != 0; }

void networkingStartAgainHook() {
    {
        const std::lock_guard lock(g_factoryLock);
        g_networkingStopped = false;
    }
    auf::internal::g_networkingHooks.isIPv6Capable = isIPv6CapableHook;
    probeAddressFamily();
}

void networkingPreShutdownHook() {
    destroySystemProxyManager();
    destroyProxyCache();
    releaseInternetConnectivityManager();
    shutdownTlsBackend();
    auf::IntrusivePtr<Factory> keepAlive;
    {
        const std::lock_guard lock(g_factoryLock);
        g_networkingStopped = true;
        keepAlive = std::exchange(g_factoryKeepAlive, nullptr);
    }
    // The factory goes here unless an operation or a caller still holds it.
}

bool networkingShutdownHook(unsigned /*budgetUs*/) {
    g_addressFamily = qel::kSocketFamilyUnspecified;
    resetInterfaceApiWrappers();
    destroyTlsBackend();
    auf::IntrusivePtr<Factory> factory;
    {
        const std::lock_guard lock(g_factoryLock);
        factory = g_factory.lock();
        g_factory.reset();
        ++g_shutdowns;
        if (g_drainingPort) wake(g_drainingPort);
    }
    if (factory) factory->stop();
    return true;
}

void installHooks() {
    auto& hooks = auf::internal::g_networkingHooks;
    hooks.networkingStartAgain = networkingStartAgainHook;
    hooks.networkingPreShutdown = networkingPreShutdownHook;
    hooks.networkingShutdown = networkingShutdownHook;
}

// The thread never keeps its factory alive while it waits: it ends once the factory has gone or has been
// stopped, after the calls still outstanding have completed.
void iocpThreadMain(auf::IntrusivePtr<Factory> factory, auf::ThreadRef thread, HANDLE port, unsigned cycle) {
    const auf::WeakIntrusivePtr<Factory> weakFactory(factory);
    factory.reset();
    while (!thread.done() && weakFactory.lock()) {
        if (!handleOneCompletion(port)) break;
    }
    drainOutstandingCalls(thread, port, cycle);
}

}  // namespace

LPFN_CONNECTEX g_connectEx = nullptr;
LPFN_ACCEPTEX g_acceptEx = nullptr;

int addressFamily() { return g_addressFamily.load(std::memory_order_relaxed); }

auf::IntrusivePtr<Factory> getFactory() {
    auf::IntrusivePtr<Factory> replaced;  // released after the lock, since a factory's destructor takes it
    const std::lock_guard lock(g_factoryLock);
    if (auto factory = g_factory.lock()) return factory;

    // Before the first start there are no threads to run the port on, and no weak pointer could name it.
    if (auf::g_aufInitShutdown || auf::g_aufUp == 0) {
        AUF_LOG(g_factoryLog, auf::LL_Warning, "Attempt to create vtnet::Factory during shutdown, failing");
        return nullptr;
    }
    auto& hooks = auf::internal::g_networkingHooks;
    if (!hooks.networkingStartAgain.load()) {
        hooks.isIPv6Capable = isIPv6CapableHook;
        probeAddressFamily();
    }
    installHooks();

    auto factory = createFactory();
    if (!factory) {
        VANTREL_FATAL(g_factoryLog, kNoSocketFactory,
                      "Unable to create vtnet::Factory. This is fatal, bye.\n");
    }
    g_factory = factory;
    if (!g_networkingStopped) replaced = std::exchange(g_factoryKeepAlive, factory);
    return factory;
}

bool isNetworkingUnavailable() {
    if (addressFamily() == qel::kSocketFamilyUnspecified) {
        AUF_LOG(g_vtnetLog, auf::LL_Error,
                "Vantrel network initialization failed to create any IPv4 or IPv6 sockets");
        return true;
    }
    if (const int error = qel::internal::winsockStartupError()) {
        AUF_LOG(g_vtnetLog, auf::LL_Error, "WSAStartup failed with error: %d. Networking is unavailable.\n",
                error);
        return true;
    }
    return false;
}

}  // namespace internal

int isSystemIPv6Capable() {
    return qel::priv::sysInfoIsWindowsVer(6, 0) && internal::addressFamily() == qel::kSocketFamilyIPv6;
}

auf::IntrusivePtr<Factory> internal::createFactory() {
    auto factory = auf::IntrusivePtr<Factory>::adopt(new Factory());
    return factory->isGood() ? factory : nullptr;
}

Factory::Factory()
    : port_(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)), thread_("IocpHandler") {
    AUF_LOG_OBJECT(internal::g_factoryLog, this, auf::LL_Trace, "Factory::ctor");
    if (!thread_.isGood()) VANTREL_FATAL(internal::g_factoryLog, kNoThread, "Failed to create IOCP thread");
    // Without a port the factory is not good, and its creator takes the fatal path.
    if (!port_) return;
    thread_.setSchedHint(auf::g_reactorHint);
    thread_.start([factory = auf::IntrusivePtr(this), thread = thread_, port = port_,
                   cycle = internal::g_shutdowns.load()]() mutable {
        internal::iocpThreadMain(std::move(factory), thread, port, cycle);
    });
}

Factory::~Factory() {
    AUF_LOG_OBJECT(internal::g_factoryLog, this, auf::LL_Trace, "Factory::dtor");
    stop();
}

bool Factory::isGood() const { return port_ && thread_.isGood(); }

void Factory::stop() {
    // Without a port no thread was started. Such a factory dies inside getFactory, under the lock.
    if (!port_) return;
    const std::lock_guard lock(internal::g_factoryLock);
    if (thread_.done()) return;  // also once the thread has closed the port
    thread_.setDone(true);
    if (thread_.state() == auf::ThreadRef::State::kRunning) internal::wake(port_);
}

bool Factory::associate(SOCKET socket) const {
    return CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port_, 0, 0) == port_;
}

}  // namespace vtnet
