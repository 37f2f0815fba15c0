// The process's socket factory: the one completion port of networking, the thread that serves it, and the
// entry points that start socket operations on it.
//
// Networking has no start of its own. The first socket, address, resolver or interface call asks for the
// factory with getFactory, which probes the machine's IP family, loads the extended connect and accept
// functions, creates the port and its thread "IocpHandler", and installs networking's hooks into the
// runtime's start and stop. Stopping the library releases the factory's keep-alive reference (pre-shutdown)
// and stops a factory that still lives (shutdown); a later start probes again and a later getFactory makes a
// new factory.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <mswsock.h>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/thread_ref.hpp"
#include "auf/transport.hpp"
#include "platform/core/fatal.hpp"
#include "qel/api.hpp"

namespace vtnet {

class Address;
class StreamSocketOptions;
class DatagramSocketOptions;
class IStreamSocketDelegate;
class IDatagramSocketDelegate;
class INetworkInfoDelegate;
class IMobileConnectivityDelegate;
class Factory;

namespace internal {

// Null when the port or the thread cannot be made. Only getFactory calls it.
auf::IntrusivePtr<Factory> createFactory();

// The operations that every socket entry point reaches through the factory. Each writes what it started into
// `result`. The order of the operations is part of the interface.
class IFactory {
public:
    // Starts a TcpConnectOperation from `local` to `remote`. The new socket reports to `socketDelegate`, or
    // to `delegate` when that is null. Any thread may call it.
    virtual void connectTCPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                 const auf::IntrusivePtr<Address>& local,
                                 const auf::IntrusivePtr<Address>& remote,
                                 const auf::IntrusivePtr<StreamSocketOptions>& options,
                                 const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                 const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                                 const auf::IntrusivePtr<IStreamSocketDelegate>& socketDelegate,
                                 auf::AsyncTag* tag) = 0;

    // Starts a TcpListenOperation on `local`. Any thread may call it.
    virtual void listenTCPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                const auf::IntrusivePtr<Address>& local,
                                const auf::IntrusivePtr<StreamSocketOptions>& options,
                                const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                                auf::AsyncTag* tag) = 0;

    // The descriptor wait and the descriptor event listener take the third and fourth places.

    // Starts a UdpBindOperation on `local`. Any thread may call it.
    virtual void bindUDPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                              const auf::IntrusivePtr<Address>& local,
                              const auf::IntrusivePtr<DatagramSocketOptions>& options,
                              const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                              const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate,
                              auf::AsyncTag* tag) = 0;

    // Starts an InterfaceOperation, which lists the machine's interfaces once. Any thread may call it.
    virtual void listNetworkInterfacesAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                            const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                            const auf::IntrusivePtr<INetworkInfoDelegate>& delegate,
                                            auf::AsyncTag* tag) = 0;

    // Starts a MonitorOperation, which watches addresses and routes until it is cancelled. Any thread.
    virtual void listenNetworkConnectivityAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                                const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                                const auf::IntrusivePtr<INetworkInfoDelegate>& delegate,
                                                auf::AsyncTag* tag) = 0;

    // This platform has no mobile interfaces: both give null and let the delegate go.
    virtual void listenMobileConnectivityAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                               const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                               const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate,
                                               auf::AsyncTag* tag) = 0;
    virtual void listMobileInterfacesAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                           const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                           const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate,
                                           auf::AsyncTag* tag) = 0;

    // Whether the completion thread could be made.
    virtual bool isGood() const = 0;

    // Asks the completion thread to end. It first delivers the completions of calls still outstanding, then
    // closes the port. Any thread may call it, more than once.
    virtual void stop() = 0;

protected:
    ~IFactory() = default;
};

}  // namespace internal

// The one factory of the process, shared by every socket operation. Get it with internal::getFactory.
class Factory final : public internal::IFactory, public auf::Object {
public:
    ~Factory() override;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Defined by the TCP connect, the TCP listen and the UDP bind.
    void connectTCPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                         const auf::IntrusivePtr<Address>& local, const auf::IntrusivePtr<Address>& remote,
                         const auf::IntrusivePtr<StreamSocketOptions>& options,
                         const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                         const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                         const auf::IntrusivePtr<IStreamSocketDelegate>& socketDelegate,
                         auf::AsyncTag* tag) override;
    void listenTCPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                        const auf::IntrusivePtr<Address>& local,
                        const auf::IntrusivePtr<StreamSocketOptions>& options,
                        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                        const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                        auf::AsyncTag* tag) override;
    void bindUDPAsync(auf::IntrusivePtr<auf::AsyncOperation>& result, const auf::IntrusivePtr<Address>& local,
                      const auf::IntrusivePtr<DatagramSocketOptions>& options,
                      const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                      const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate,
                      auf::AsyncTag* tag) override;

    // Defined by the interface listing and the change monitor.
    void listNetworkInterfacesAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                    const auf::IntrusivePtr<INetworkInfoDelegate>& delegate,
                                    auf::AsyncTag* tag) override;
    void listenNetworkConnectivityAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                        const auf::IntrusivePtr<INetworkInfoDelegate>& delegate,
                                        auf::AsyncTag* tag) override;
    void listenMobileConnectivityAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                       const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                       const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate,
                                       auf::AsyncTag* tag) override;
    void listMobileInterfacesAsync(auf::IntrusivePtr<auf::AsyncOperation>& result,
                                   const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                   const auf::IntrusivePtr<IMobileConnectivityDelegate>& delegate,
                                   auf::AsyncTag* tag) override;

    bool isGood() const override;
    void stop() override;

    // Associates a socket with the port under key 0, so that its overlapped calls complete on "IocpHandler".
    // Use internal::associateWithCompletionPort, which takes the fatal path on failure.
    bool associate(SOCKET socket) const;

private:
    friend auf::IntrusivePtr<Factory> internal::createFactory();
    Factory();

    // Null when it could not be created. The completion thread closes it when it ends, so once the thread
    // has started this is only a name for posting and associating.
    HANDLE port_;
    auf::ThreadRef thread_;
};

namespace internal {

// The factory, made on first use. Null only while the runtime starts or stops and none lives. Any thread.
auf::IntrusivePtr<Factory> getFactory();

// True, with an error line, when the family probe found no usable sockets or Winsock did not start. The
// socket operations ask before they create a socket, and fail with code 6. Any thread.
bool isNetworkingUnavailable();

// What the family probe found: 0 no usable sockets, 1 IPv4 only, 2 IPv6 (dual-stack sockets). Written only
// by the probe and by the shutdown hook.
int addressFamily();

// Loaded by the family probe; null before it has run, and when it found no usable sockets.
extern LPFN_CONNECTEX g_connectEx;
extern LPFN_ACCEPTEX g_acceptEx;

// Associates `socket` with the factory's port. On failure logs `bugMessage` at level 80, with the system's
// error as its one "%u", on `component`, and ends the process with reason kNoCompletionPort:
//
//     associateWithCompletionPort(*factory_, socket, g_tcpConnectLog,
//         "TcpConnectOperation::TcpConnectOperation: CreateIoCompletionPort failed with error code %u. BUG");
//
// The message must be a literal; the macro form keeps its format checked at compile time.
#define VTNET_ASSOCIATE_WITH_COMPLETION_PORT(factory, socket, component, bugMessage)      \
    do {                                                                                  \
        if (!(factory).associate(socket)) {                                               \
            const unsigned vtnetAssociateError = GetLastError();                          \
            VANTREL_FATAL(component, kNoCompletionPort, bugMessage, vtnetAssociateError); \
        }                                                                                 \
    } while (false)

// The refusal of a connect, listen or bind when there is no factory: an operation on `transport` that is
// cancelled before it is returned, and whose terminal callout calls the delegate's two-argument `error` with
// `tag` and `code` on that transport.
auf::IntrusivePtr<auf::AsyncOperation> createStreamErrorOperation(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag, int code);
auf::IntrusivePtr<auf::AsyncOperation> createDatagramErrorOperation(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate, auf::AsyncTag* tag, int code);

// The error code with which socket operations report that networking is unavailable or has no factory.
inline constexpr int kNetworkingUnavailableCode = 6;

}  // namespace internal
}  // namespace vtnet
