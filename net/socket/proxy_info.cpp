#include "vtnet/proxy_info.hpp"

#include <utility>

#include "net/socket/proxy_record.hpp"

namespace vtnet {

using internal::nullWhenEmpty;

ProxyInfo::ProxyInfo(internal::ProxyRecord* record) : record_(record) {}

ProxyInfo::~ProxyInfo() { dtorCore(); }

// Out of line, so that hosts find it among the exports; the record goes with the object.
void ProxyInfo::dtorCore() {}

const char* ProxyInfo::getHostname() const { return record_->hostname.c_str(); }
unsigned ProxyInfo::getPort() const { return record_->port; }
const char* ProxyInfo::getUsername() const { return nullWhenEmpty(record_->username); }
const char* ProxyInfo::getPassword() const { return nullWhenEmpty(record_->password); }
ProxyType ProxyInfo::getType() const { return ProxyType::kHttp; }

auf::IntrusivePtr<ProxyInfo> internal::makeProxyInfo(ProxyRecord record) {
    return auf::makeIntrusive<ProxyInfo>(new ProxyRecord(std::move(record)));
}

}  // namespace vtnet
