// An address as a log statement shows it, anonymised while anonymisation is on (see vtnet/pii.hpp):
//
//     AUF_LOG(g_tcpConnectLog, auf::LL_Trace, "connecting to [%s]:%d", addressForLog(remote),
//     remote->port());
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "vtnet/address.hpp"

namespace vtnet::internal {

// The text of an address in a buffer of its own, which lives until the end of the statement.
struct AddressForLog {
    const char* c_str() const { return buffer; }

    char buffer[48];
};

// Empty text for a null address. Any thread may call it; it starts networking as presentationString does.
AddressForLog addressForLog(const Address& address);
// The same for the text of an address, or of a name, which comes out as an address would. Any thread.
AddressForLog addressTextForLog(const char* text);
AddressForLog addressForLog(const auf::IntrusivePtr<Address>& address);

}  // namespace vtnet::internal
