/*
 * Forwards the exported TLS calls to one process-wide backend, held in the atomic `g_backend`.
 * Creation takes no lock: two threads may each build a backend, and a compare-exchange keeps one.
 * `shutdownTlsBackend` leaves the backend in place, while `destroyTlsBackend` takes the pointer
 * out and deletes it. So shutdown has to come first, and no thread may still be inside a call when
 * the backend is destroyed.
 */
#include "net/connect/tls/tls_backend.hpp"

#include <atomic>

#include "net/connect/tls/log.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "platform/core/fatal.hpp"

namespace vtnet {
namespace {

// Null until the first TLS call, and again after the networking shutdown.
std::atomic<internal::ITlsBackend*> g_backend = nullptr;

}  // namespace

bool g_configTlsSessionReuse = false;

internal::ITlsBackend* getTlsBackend() {
    if (internal::ITlsBackend* const backend = g_backend.load(std::memory_order_acquire)) return backend;
    internal::ITlsBackend* made = internal::createTlsBackendSChannel();
    if (!made) {
        VANTREL_FATAL(internal::g_vtnetLog, kNoTlsBackend,
                      "getTlsBackend(): attempt to use TSL without backend implementation");
    }
    internal::ITlsBackend* expected = nullptr;
    // A failed exchange stores the winner's pointer in `expected`, so the losing thread returns
    // the same backend as the winner.
    if (g_backend.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete made;  // Another thread was first.
    return expected;
}

TlsSession* tlsCreate(bool server, ITlsIO* io, TlsVersion version, const char* host, int port) {
    return getTlsBackend()->tlsCreate(server, io, version, host, port);
}

int tlsConnect(TlsSession* session) { return getTlsBackend()->tlsConnect(session); }

int tlsRead(TlsSession* session, void* buffer, unsigned length) {
    return getTlsBackend()->tlsRead(session, buffer, length);
}

int tlsWrite(TlsSession* session, const void* data, unsigned length) {
    return getTlsBackend()->tlsWrite(session, data, length);
}

int tlsSetVerifyPeer(TlsSession* session, bool verify) {
    return getTlsBackend()->tlsSetVerifyPeer(session, verify);
}

void tlsDestroy(TlsSession* session) { getTlsBackend()->tlsDestroy(session); }

namespace internal {

// Without a backend there is nothing to stop, and none is made just for this.
void shutdownTlsBackend() {
    if (ITlsBackend* const backend = g_backend.load(std::memory_order_acquire)) backend->shutdown();
}

void destroyTlsBackend() { delete g_backend.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace internal
}  // namespace vtnet
