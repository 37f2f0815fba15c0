// The proxy that a connection goes through, and the one that the system names.
#pragma once

#include <memory>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "qel/api.hpp"

namespace qel {
enum class MobileInterfaceType : int;
}  // namespace qel

namespace vtnet {

namespace internal {
struct ProxyRecord;
}  // namespace internal

// How a host connect reaches its destination.
enum class ProxyType : int { kNone = 0, kHttp = 1, kSystemDefault = 100 };

// An HTTP proxy: made only by the library, and never changed once made, so any thread may read it. The
// texts live as long as the object.
class VANTREL_API ProxyInfo : public auf::Object {
public:
    // Takes over the record.
    explicit ProxyInfo(internal::ProxyRecord* record);
    ~ProxyInfo() override;

    // Possibly empty, never null.
    const char* getHostname() const;
    unsigned getPort() const;
    // Null when empty.
    const char* getUsername() const;
    const char* getPassword() const;
    // Always kHttp.
    ProxyType getType() const;

protected:
    void dtorCore();

private:
    const std::unique_ptr<const internal::ProxyRecord> record_;
};

// The HTTP proxy that the system's settings name, or null for none. The first call asks the system, which may
// take a second; later ones ask again only when the answer has aged. The interface type is not looked at.
// Any thread may call it while the library runs; it gives null while the library starts or stops.
VANTREL_API auf::IntrusivePtr<ProxyInfo> getProxyInfo(qel::MobileInterfaceType type);

}  // namespace vtnet
