// A host's side of a DTLS session: it steps the handshake with each datagram that arrives, or with nothing
// when none came for a while, and collects what is to be sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qel/clock.hpp"
#include "vtnet/dtls.hpp"

namespace test {

using Datagram = std::vector<std::uint8_t>;

// How long a host waits for a datagram before it steps its session with nothing: OpenSSL's retransmission
// timer starts at one second, and a step before it runs out only finds nothing to do.
inline constexpr unsigned kDtlsIdleStepUs = 20'000;

struct DtlsHost {
    // `cert` stays the caller's.
    DtlsHost(bool isServer, const vtnet::X509Cert* cert)
        : server(isServer), session(vtnet::dtlsCreate(isServer, cert)) {}
    ~DtlsHost() { vtnet::dtlsDestroy(session); }
    DtlsHost(const DtlsHost&) = delete;
    DtlsHost& operator=(const DtlsHost&) = delete;

    bool done() const { return result == vtnet::VTNET_DTLS_DONE; }

    // One step with `in` (or nothing), followed by as many as vtnet::VTNET_DTLS_WANT_WRITE asks for: the
    // datagrams of one flight. Each is at most one MTU long, unless it is a single record.
    std::vector<Datagram> step(const Datagram* in) {
        std::vector<Datagram> flight;
        vtnet::TlsBuf input{};
        if (in) input = {const_cast<std::uint8_t*>(in->data()), static_cast<unsigned long>(in->size())};
        vtnet::TlsBuf out{};
        for (bool first = true;; first = false) {
            vtnet::TlsBuf empty{};
            vtnet::TlsBuf* const with = first ? &input : &empty;
            result = server ? vtnet::dtlsAccept(session, with, &out, nullptr)
                            : vtnet::dtlsConnect(session, with, &out);
            if (out.len > 0) flight.emplace_back(out.data, out.data + out.len);
            vtnet::tlsBufFree(&out);
            if (result != vtnet::VTNET_DTLS_WANT_WRITE) break;
            ++wantWrites;
        }
        results.push_back(result);
        return flight;
    }

    const bool server;
    vtnet::TlsSession* const session;
    int result = vtnet::VTNET_DTLS_WANT_READ;
    int wantWrites = 0;
    std::vector<int> results;  // of each step, after its vtnet::VTNET_DTLS_WANT_WRITE parts
};

// The SRTP parameters of a finished session; a failure when there are none.
inline vtnet::DtlsSrtpParameters srtpParameters(vtnet::TlsSession* session) {
    vtnet::DtlsSrtpParameters parameters{};
    EXPECT_TRUE(vtnet::getDtlsSrtpParameters(session, &parameters));
    return parameters;
}

inline std::string hex(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

inline std::string certHash(vtnet::X509Cert* cert,
                            qel::HashAlgorithm algorithm = qel::HashAlgorithm::kSha256) {
    vtnet::CertHash hash{};
    EXPECT_TRUE(vtnet::getCertHash(cert, algorithm, &hash));
    return hex(hash.hash, hash.length);
}

// The hash of the certificate that the peer of `session` presented.
inline std::string peerCertHash(vtnet::TlsSession* session) {
    vtnet::X509Cert* const cert = vtnet::tlsGetPeerCert(session);
    if (!cert) return "no peer certificate";
    std::string hash = certHash(cert);
    vtnet::destroyCert(cert);
    return hash;
}

// A self-signed certificate of the process key for "CN=<name>", valid from now on for a day.
inline vtnet::X509Cert* makeCert(const std::string& subject,
                                 qel::HashAlgorithm digest = qel::HashAlgorithm::kSha256) {
    vtnet::X509CertName* const name = vtnet::x509NameEncode(subject.c_str());
    vtnet::X509Cert* const cert =
        vtnet::getSelfSignedCert(name, 0, qel::unixTimestamp() + 86'400, digest, nullptr);
    vtnet::x509NameDestroy(name);
    return cert;
}

}  // namespace test
