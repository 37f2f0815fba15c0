// The process's one stream-TLS backend, which the exported TLS functions call.
#pragma once

#include "vtnet/tls.hpp"

namespace vtnet::internal {

// What the exported TLS functions do, each under the same name. Any thread may call it; a session is used by
// one caller at a time.
class ITlsBackend {
public:
    virtual ~ITlsBackend() = default;
    virtual TlsSession* tlsCreate(bool server, ITlsIO* io, TlsVersion version, const char* host,
                                  int port) = 0;
    virtual void tlsDestroy(TlsSession* session) = 0;
    virtual int tlsConnect(TlsSession* session) = 0;
    virtual int tlsRead(TlsSession* session, void* buffer, unsigned length) = 0;
    virtual int tlsWrite(TlsSession* session, const void* data, unsigned length) = 0;
    virtual int tlsSetVerifyPeer(TlsSession* session, bool verify) = 0;
    // Stops the session cache's timer and releases the cache. Sessions go on working.
    virtual void shutdown() = 0;
};

// A new backend over the system's security package; null when that cannot be had.
ITlsBackend* createTlsBackendSChannel();

}  // namespace vtnet::internal

namespace vtnet {

// The backend, made on first use; the process ends when none can be made.
internal::ITlsBackend* getTlsBackend();

}  // namespace vtnet
