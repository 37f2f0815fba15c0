// Connecting a TCP stream to a host given by name, directly or through an HTTP proxy.
//
// The name is resolved completely; its addresses are then tried on a fixed pace, the first one at once and
// the next one 150 ms later (300 ms when the first was IPv6 and an IPv4 address comes next), without waiting
// for an earlier attempt to fail. The first connection wins and every other attempt is cancelled. After a
// connection that fell back from IPv6 to IPv4, IPv6 addresses go behind the IPv4 ones for a while.
//
// With an HTTP proxy (given, or found in the system's settings) the connect goes through a CONNECT tunnel.
// A proxy found in the system's settings races a direct connect; the first path to connect wins.
//
//     auto operation = vtnet::connectTCPHostAsync("media.example.net", 443, transport, delegate, tag,
//                                                 nullptr, nullptr, 0);
//     // ... later the delegate gets connected(socket, tag), or error(tag, code).
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "qel/api.hpp"

namespace auf {
class AsyncOperation;
class ThreadPoolTransport;
struct AsyncTag;
}  // namespace auf

namespace vtnet {

class IStreamSocketDelegate;
class StreamSocketConnectOptions;
class StreamSocketOptions;

// Connects to `host` (a name or an address literal) on `port` and gives the delegate, on `transport`,
// exactly one result unless the returned operation is cancelled first:
// - `connected(socket, tag)`: the socket now reports to `delegate` with `tag`;
// - `error(tag, code)`: every path failed, and `code` is that of the path that failed last: 0 the host could
//   not be reached, 6 networking is unavailable; through a proxy also 1 the request failed, 2 forbidden,
//   3 authentication failed, 5 another status, 10 the proxy's connection went away.
// `streamOptions` (null for defaults) are shared with every socket the connect makes. `connectOptions` (null
// for the system's proxy setting) are read, never changed. `flags` is unused.
// Any thread may call. The transport may be a strand or a pool; the result may reach the delegate before
// this call returns. Cancelling the operation (any thread, any time) means no callback at all.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> connectTCPHostAsync(
    const char* host, int port, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag,
    const auf::IntrusivePtr<StreamSocketOptions>& streamOptions,
    const auf::IntrusivePtr<StreamSocketConnectOptions>& connectOptions, unsigned flags);

// The pace of the connect attempts, in microseconds: the delay from one attempt to the next, and the first
// such delay when the first address was IPv4. 150000.
extern VANTREL_API unsigned g_connectTCPHostAsyncGeneralFallbackDelay;
// The first delay when the first address was IPv6, in microseconds. 300000.
extern VANTREL_API unsigned g_connectTCPHostAsyncV4FallbackDelay;
// How long IPv6 addresses wait behind IPv4 ones after a connect that fell back to IPv4 won, in seconds. 600.
extern VANTREL_API int g_connectTCPHostAsyncV6QuarantineTime;
// The three are read at each use. Set them before connecting; a host connect started meanwhile may see the
// old value.

namespace internal {

// The same as vtnet::connectTCPHostAsync.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> connectTCPHostAsyncAnyTransport(
    const char* host, int port, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag,
    const auf::IntrusivePtr<StreamSocketOptions>& streamOptions,
    const auf::IntrusivePtr<StreamSocketConnectOptions>& connectOptions, unsigned flags);

// Starts the IPv6 quarantine now, as an IPv4 fallback win does. Any thread.
VANTREL_API void setConnectTCPHostAsyncCache();
// Ends the IPv6 quarantine, as an IPv6 win does. Any thread.
VANTREL_API void clearConnectTCPHostAsyncCache();

}  // namespace internal
}  // namespace vtnet
