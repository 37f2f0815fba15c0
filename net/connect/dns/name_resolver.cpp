#include "net/connect/dns/name_resolver.hpp"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <utility>

#include "auf/call.hpp"
#include "auf/thread_pool.hpp"
#include "auf/utf8.hpp"
#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "net/connect/dns/log.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

NameResolverOperation::NameResolverOperation(IntrusivePtr<Factory> factory,
                                             const IntrusivePtr<ThreadPoolTransport>& transport,
                                             IntrusivePtr<IResolverDelegate> delegate, AsyncTag* tag,
                                             priv::GetAddrInfoWWrapper wrapper)
    : AsyncOperation(nullptr, nullptr, transport),
      factory_(std::move(factory)),
      delegate_(std::move(delegate)),
      tag_(tag),
      wrapper_(std::move(wrapper)) {
    AUF_LOG_OBJECT(internal::g_nameResolverLog, this, auf::LL_Trace, "ctor");
}

NameResolverOperation::~NameResolverOperation() { destructOperationCore(); }

void NameResolverOperation::startWithAddress(const IntrusivePtr<Address>& address) {
    AUF_LOG_OBJECT(internal::g_nameResolverLog, this, auf::LL_Trace, "startWithAddress");
    address_ = address;
    startOperationCore();
    auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kNormal),
              [self = IntrusivePtr(this)] { self->deferredLookup(); });
}

void NameResolverOperation::deferredLookup() {
    if (const ProgressScope progress{*this}; !progress) return;
    // Outside the progress section, so that a cancel takes effect at once; its result is dropped.
    const int error = getHostName();

    const ProgressScope progress{*this};
    if (!progress) return;
    if (error != 0) {
        AUF_LOG_OBJECT(internal::g_nameResolverLog, this, auf::LL_Debug4, "%s: error: %d",
                       internal::addressForLog(address_), error);
    } else {
        hostName_[kHostNameSize - 1] = '\0';
        name_ = hostName_;
        success_ = true;
    }
    complete();
}

namespace {

// The socket address to ask the system about. An IPv4 address in the mapped form, as a dual-stack system
// holds it, goes as the IPv4 address itself: its name is that address's name, and the system finds no
// name for the mapped form.
qel::SockAddr lookedUpStorage(const Address& address) {
    IPv6 mapped;
    if (address.type() == qel::kSocketFamilyIPv6 && address.asIPv6(mapped) && mapped.isIPv4Mapped()) {
        IPv4 plain;
        plain.fromIPv6(mapped);
        qel::SockAddr storage = qel::sockAddrAny(qel::kSocketFamilyIPv4, 0);
        qel::sockAddrSetAddress(storage, plain.bytes);
        return storage;
    }
    return internal::addressImpl(address).sockAddr();
}

}  // namespace

int NameResolverOperation::getHostName() {
    const qel::SockAddr storage = lookedUpStorage(*address_);
    const auto* const system = reinterpret_cast<const sockaddr*>(storage.bytes);
    const int length = qel::sockAddrLength(storage);
    if (!wrapper_.usable) {
        return getnameinfo(system, length, hostName_, kHostNameSize, nullptr, 0, NI_NAMEREQD);
    }
    wchar_t wide[kHostNameSize];
    if (const int error =
            wrapper_.getNameInfoW(system, length, wide, kHostNameSize, nullptr, 0, NI_NAMEREQD)) {
        return error;
    }
    // A name that does not fit in UTF-8 is no name that a host could use.
    if (auf::encodeUtf8(hostName_, kHostNameSize, wide, kHostNameSize) == 0) return WSANO_DATA;
    return 0;
}

void NameResolverOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(internal::g_nameResolverLog, this, auf::LL_Trace, "onTerminalStateReached");
    if (status() != Status::kCancelled) {
        if (success_) delegate_->nameResolvedCore(address_, auf::toSharedArray(name_), tag_);
        delegate_->resolutionCompleted(success_, tag_);
    }
    address_.reset();
    delegate_.reset();
}

IntrusivePtr<auf::AsyncOperation> reverseAddressAsync(const IntrusivePtr<Address>& address,
                                                      const IntrusivePtr<ThreadPoolTransport>& transport,
                                                      const IntrusivePtr<IResolverDelegate>& delegate,
                                                      AsyncTag* tag) {
    if (!address || !transport || !delegate) return nullptr;
    IntrusivePtr<Factory> factory = internal::getFactory();
    if (!factory) return nullptr;
    auto operation = auf::makeIntrusive<NameResolverOperation>(std::move(factory), transport, delegate, tag,
                                                               priv::GetAddrInfoWWrapper::load());
    operation->startWithAddress(address);
    return operation;
}

}  // namespace vtnet
