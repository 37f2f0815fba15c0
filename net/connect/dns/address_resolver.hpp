// A forward lookup: the addresses of a host name, handed to the caller one at a time as it asks for them.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

#include <string>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/connect/dns/get_addr_info_w.hpp"
#include "net/socket/factory.hpp"
#include "vtnet/resolver.hpp"

namespace vtnet {

// Runs the system's blocking lookup once on a worker of the normal-priority pool, keeps the list it
// returns, and delivers one usable entry for each resolveNextResultAsync, the first without being asked.
// Its own steps and every delegate call run on a strand over the caller's transport, so the cursor is never
// touched by two threads at once even when that transport is a pool.
class AddressResolverOperation final : public auf::AsyncOperation, public IResolverOperation {
public:
    // Null when the strand cannot be made. The wrapper decides between the wide and the narrow functions.
    static auf::IntrusivePtr<AddressResolverOperation> create(
        const char* host, int port, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
        const auf::IntrusivePtr<IResolverDelegate>& delegate, auf::AsyncTag* tag, bool wantCanonicalNames,
        priv::GetAddrInfoWWrapper wrapper);

    AddressResolverOperation(auf::IntrusivePtr<Factory> factory, const char* host, int port,
                             const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand,
                             auf::IntrusivePtr<IResolverDelegate> delegate, auf::AsyncTag* tag,
                             bool wantCanonicalNames, priv::GetAddrInfoWWrapper wrapper);
    ~AddressResolverOperation() override;

    // Starts the lookup. Any thread, once.
    void start() override;
    // Any thread; does nothing once the operation has ended.
    void resolveNextResultAsync() override;

private:
    void onTerminalStateReached() override;

    // On a pool worker.
    void deferredLookup();
    // Both return the system's result code and leave the list in the head on success.
    int lookUpWide(int flags);
    int lookUpNarrow(int flags);

    // On the strand.
    void deliverNext();
    template <typename Entry>
    void deliverFrom(Entry*& cursor);

    const auf::IntrusivePtr<Factory> factory_;
    const std::string host_;  // UTF-8
    const int port_;
    auf::IntrusivePtr<IResolverDelegate> delegate_;
    auf::AsyncTag* const tag_;
    // One of the two lists, as the wrapper says; null until the lookup has succeeded.
    ADDRINFOW* wideHead_ = nullptr;
    addrinfo* narrowHead_ = nullptr;
    // The next entry to look at.
    ADDRINFOW* wideCursor_ = nullptr;
    addrinfo* narrowCursor_ = nullptr;
    bool listObtained_ = false;
    bool delivered_ = false;
    const bool wantCanonicalNames_;
    const priv::GetAddrInfoWWrapper wrapper_;
};

}  // namespace vtnet
