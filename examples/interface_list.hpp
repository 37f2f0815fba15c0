// The demo's listing of the machine's network interfaces.
#pragma once

namespace demo {

// Lists the machine's interfaces and prints each with its type, flags, hardware address, addresses with
// their prefix lengths, and gateways. True when the list came. For a running library.
bool listInterfaces();

}  // namespace demo
