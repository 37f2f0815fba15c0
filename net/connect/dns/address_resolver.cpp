#include "net/connect/dns/address_resolver.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "auf/utf8.hpp"
#include "net/connect/dns/log.hpp"
#include "qel/pii.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

namespace {

constexpr int kHighestPort = 65535;

// The canonical name that the system gave an entry, as UTF-8; empty for an entry without one.
std::string canonicalName(const ADDRINFOW& entry) {
    if (!entry.ai_canonname) return {};
    const std::size_t length = std::wcslen(entry.ai_canonname);
    std::string text(length * 3 + 1, '\0');  // three bytes for each unit are always enough
    text.resize(auf::encodeUtf8(text.data(), text.size(), entry.ai_canonname, length));
    return text;
}

std::string canonicalName(const addrinfo& entry) { return entry.ai_canonname ? entry.ai_canonname : ""; }

}  // namespace

IntrusivePtr<AddressResolverOperation> AddressResolverOperation::create(
    const char* host, int port, const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IResolverDelegate>& delegate, AsyncTag* tag, bool wantCanonicalNames,
    priv::GetAddrInfoWWrapper wrapper) {
    if (!host || !transport || !delegate) return nullptr;
    // The factory has probed the family that decides which results are usable.
    IntrusivePtr<Factory> factory = internal::getFactory();
    IntrusivePtr<ThreadPoolTransport> strand = auf::createStrandWithTransport(transport);
    if (!factory || !strand) return nullptr;
    return auf::makeIntrusive<AddressResolverOperation>(std::move(factory), host, port, strand, delegate, tag,
                                                        wantCanonicalNames, std::move(wrapper));
}

AddressResolverOperation::AddressResolverOperation(IntrusivePtr<Factory> factory, const char* host, int port,
                                                   const IntrusivePtr<ThreadPoolTransport>& strand,
                                                   IntrusivePtr<IResolverDelegate> delegate, AsyncTag* tag,
                                                   bool wantCanonicalNames, priv::GetAddrInfoWWrapper wrapper)
    : AsyncOperation(nullptr, nullptr, strand),
      factory_(std::move(factory)),
      host_(host),
      port_(port),
      delegate_(std::move(delegate)),
      tag_(tag),
      wantCanonicalNames_(wantCanonicalNames),
      wrapper_(std::move(wrapper)) {}

AddressResolverOperation::~AddressResolverOperation() {
    destructOperationCore();
    if (wideHead_) wrapper_.freeAddrInfoW(wideHead_);
    if (narrowHead_) freeaddrinfo(narrowHead_);
}

void AddressResolverOperation::start() {
    AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Trace, "start");
    startOperationCore();
    auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kNormal),
              [self = IntrusivePtr(this)] { self->deferredLookup(); });
}

void AddressResolverOperation::deferredLookup() {
    {
        const ProgressScope progress{*this};
        if (!progress) return;
        AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Trace, "deferredLookup: '%s':%d",
                       qel::PiiOmittedString(host_.c_str()), port_);
        if (port_ < 0 || port_ > kHighestPort) return complete();
    }
    // Outside the progress section, so that a cancel takes effect at once; its result is dropped.
    const int flags = (port_ != 0 ? AI_NUMERICSERV : 0) | (wantCanonicalNames_ ? AI_CANONNAME : 0);
    const int result = wrapper_.usable ? lookUpWide(flags) : lookUpNarrow(flags);

    const ProgressScope progress{*this};
    if (!progress) return;
    if (result != 0) {
        AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Debug4, "getaddrinfo(%s, %d): %d",
                       qel::PiiOmittedString(host_.c_str()), port_, result);
        return complete();
    }
    listObtained_ = true;
    wideCursor_ = wideHead_;
    narrowCursor_ = narrowHead_;
    resolveNextResultAsync();
}

int AddressResolverOperation::lookUpWide(int flags) {
    // One unit for each byte, and one for the terminator, are always enough.
    std::vector<wchar_t> host(host_.size() + 1);
    if (!host_.empty() && auf::decodeUtf8(host.data(), host.size(), host_.data(), host_.size()) == 0) {
        return WSAHOST_NOT_FOUND;  // Not UTF-8, so no name the system could know.
    }
    const std::wstring service = std::to_wstring(port_);
    ADDRINFOW hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return wrapper_.getAddrInfoW(host.data(), port_ != 0 ? service.c_str() : nullptr, &hints, &wideHead_);
}

int AddressResolverOperation::lookUpNarrow(int flags) {
    const std::string service = std::to_string(port_);
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(host_.c_str(), port_ != 0 ? service.c_str() : nullptr, &hints, &narrowHead_);
}

void AddressResolverOperation::resolveNextResultAsync() {
    auf::post(transport(), [self = IntrusivePtr(this)] { self->deliverNext(); });
}

void AddressResolverOperation::deliverNext() {
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Trace, "resolveNextResultAsync");
    if (wrapper_.usable) {
        deliverFrom(wideCursor_);
    } else {
        deliverFrom(narrowCursor_);
    }
}

template <typename Entry>
void AddressResolverOperation::deliverFrom(Entry*& cursor) {
    for (; cursor; cursor = cursor->ai_next) {
        const Entry& entry = *cursor;
        if (entry.ai_family == AF_INET6 && internal::addressFamily() != qel::kSocketFamilyIPv6) {
            AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Debug4,
                           "Skipping v6 result because of incompatible address family");
            continue;
        }
        if ((entry.ai_family != AF_INET && entry.ai_family != AF_INET6) || !entry.ai_addr) {
            AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Debug4,
                           "Skipping result because of incompatible address family");
            continue;
        }
        qel::SockAddr storage;
        std::memcpy(storage.bytes, entry.ai_addr,
                    std::min(sizeof storage.bytes, std::size_t{entry.ai_addrlen}));
        // Through the text, so that an IPv4 result takes the mapped form on a dual-stack system.
        std::string text;
        if (!qel::sockAddrPresentationString(storage, text)) continue;
        const IntrusivePtr<Address> address = Address::fromString(text.c_str(), qel::sockAddrPort(storage));
        if (!address) continue;
        const auf::SharedArray<char> name = auf::toSharedArray(canonicalName(entry));

        cursor = cursor->ai_next;
        delivered_ = true;
        const IntrusivePtr<IResolverOperation> self(this);
        if (wantCanonicalNames_) {
            delegate_->addressResolvedWithNameCore(self, address, name, tag_);
        } else {
            delegate_->addressResolved(self, address, tag_);
        }
        return;
    }
    complete();
}

void AddressResolverOperation::onTerminalStateReached() {
    if (status() != Status::kCancelled) {
        if (listObtained_ && !delivered_) {
            AUF_LOG_OBJECT(internal::g_addressResolverLog, this, auf::LL_Debug4,
                           "Warning: no compatible results were dispatched");
        }
        delegate_->resolutionCompleted(listObtained_ && delivered_, tag_);
    }
    delegate_.reset();
}

IntrusivePtr<auf::AsyncOperation> resolveAddressAsync(const char* host, int port,
                                                      const IntrusivePtr<ThreadPoolTransport>& transport,
                                                      const IntrusivePtr<IResolverDelegate>& delegate,
                                                      AsyncTag* tag) {
    IntrusivePtr<AddressResolverOperation> operation = AddressResolverOperation::create(
        host, port, transport, delegate, tag, false, priv::GetAddrInfoWWrapper::load());
    if (operation) operation->start();
    return operation;
}

IntrusivePtr<auf::AsyncOperation> resolveAddressAsyncEx(const char* host, int port,
                                                        const IntrusivePtr<ThreadPoolTransport>& transport,
                                                        const IntrusivePtr<IResolverDelegate>& delegate,
                                                        AsyncTag* tag) {
    IntrusivePtr<AddressResolverOperation> operation = AddressResolverOperation::create(
        host, port, transport, delegate, tag, true, priv::GetAddrInfoWWrapper::load());
    if (operation) operation->start();
    return operation;
}

}  // namespace vtnet
