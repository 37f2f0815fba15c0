// What a DTLS session handle points to. Only the OpenSSL backend looks inside.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/owned.hpp"
#include "vtnet/tls.hpp"

namespace vtnet::internal {

using OwnedSslContext = qel::internal::Owned<SSL_CTX, SSL_CTX_free>;
using OwnedSsl = qel::internal::Owned<SSL, SSL_free>;
using OwnedBioAddress = qel::internal::Owned<BIO_ADDR, BIO_ADDR_free>;

inline constexpr std::size_t kDtlsCookieLength = 16;
// How often a server that is done sends its final flight again when the client repeats its own.
inline constexpr int kDtlsFinalFlightResends = 3;

// One handshake, driven by one thread at a time. Callers hold it as a TlsSession*, which is never
// dereferenced as such.
struct DtlsSession {
    enum class Stage {
        // A server answers each ClientHello without our cookie with a HelloVerifyRequest, keeping no state.
        kAwaitingCookie,
        kHandshaking,
        kDone,
    };

    bool isServer = false;
    Stage stage = Stage::kHandshaking;
    OwnedSslContext context;
    OwnedSsl connection;   // reads from and writes to two memory BIOs that it owns
    OwnedBioAddress peer;  // for DTLSv1_listen, which must have one even where the BIO knows no address

    std::array<std::uint8_t, kDtlsCookieLength> cookie{};
    unsigned helloVerifyRequests = 0;

    // The part of a flight longer than one datagram that has not been handed out yet, and the result to give
    // with its last datagram.
    std::vector<std::uint8_t> pending;
    std::size_t pendingPosition = 0;
    int pendingResult = 0;

    // A server's final flight, sent again when the client repeats its own, since ours was lost then.
    std::vector<std::uint8_t> finalFlight;
    int finalFlightResends = kDtlsFinalFlightResends;

    static DtlsSession* from(TlsSession* handle) { return reinterpret_cast<DtlsSession*>(handle); }
    TlsSession* handle() { return reinterpret_cast<TlsSession*>(this); }
};

}  // namespace vtnet::internal
