// TCP in the soak: an echo peer that listens with the library's own sockets, on a strand of its own, and
// clients that connect to it (by address or by name) or to the external TLS server, send patterned bytes,
// and check every byte that comes back.
#pragma once

#include <cstdint>

#include "auf/intrusive_ptr.hpp"
#include "soak/task.hpp"

namespace soak {

// The echo peer. Any thread may call it.
class EchoServer : public virtual auf::IReferenceCountable {
public:
    virtual int port() const = 0;
    // Resets the connection that `pick` chooses among those it holds, with an RST.
    virtual void reset(unsigned pick) = 0;
    // Ends every connection and the listening, and returns once that is done.
    virtual void stop() = 0;
};

// Starts listening on 127.0.0.1 with a port of the system's choice; null when that failed (reported).
auf::IntrusivePtr<EchoServer> startEchoServer();

enum class StreamRoute {
    kAddress,  // connectTCPAsync to the echo peer
    kName,     // connectTCPHostAsync to "localhost", the echo peer
    kTls,      // connectTCPHostAsync to "localhost", the TLS server, then the upgrade
};

struct StreamPlan {
    StreamRoute route;
    int port;
    unsigned messages;   // each is sent, then comes back whole
    unsigned maxBytes;   // of a message
    std::uint32_t seed;  // picks the sizes and the stream's pattern
};

auf::IntrusivePtr<Task> startStream(const StreamPlan& plan);

// Bytes that came back as they were sent.
std::uint64_t streamBytesChecked();

}  // namespace soak
