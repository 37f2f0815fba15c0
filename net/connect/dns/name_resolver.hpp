// A reverse lookup: the host name of an address.
#pragma once

#include <string>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/connect/dns/get_addr_info_w.hpp"
#include "net/socket/factory.hpp"
#include "vtnet/resolver.hpp"

namespace vtnet {

// Runs the system's blocking reverse lookup once on a worker of the normal-priority pool, then tells the
// delegate on the caller's transport. Only a name counts: an address without one is a failure.
class NameResolverOperation final : public auf::AsyncOperation {
public:
    // The longest host name that the system returns, with its terminator.
    static constexpr std::size_t kHostNameSize = 1025;

    NameResolverOperation(auf::IntrusivePtr<Factory> factory,
                          const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                          auf::IntrusivePtr<IResolverDelegate> delegate, auf::AsyncTag* tag,
                          priv::GetAddrInfoWWrapper wrapper);
    ~NameResolverOperation() override;

    // Starts the lookup of `address`, which must not be null. Any thread, once.
    void startWithAddress(const auf::IntrusivePtr<Address>& address);

private:
    void onTerminalStateReached() override;

    // On a pool worker.
    void deferredLookup();
    // Fills the host-name buffer; the system's error code, or 0.
    int getHostName();

    const auf::IntrusivePtr<Factory> factory_;
    auf::IntrusivePtr<IResolverDelegate> delegate_;
    auf::AsyncTag* const tag_;
    bool success_ = false;
    char hostName_[kHostNameSize] = {};  // UTF-8
    const priv::GetAddrInfoWWrapper wrapper_;
    std::string name_;
    auf::IntrusivePtr<Address> address_;
};

}  // namespace vtnet
