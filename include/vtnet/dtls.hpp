// DTLS-SRTP handshakes that the host carries over its own datagrams, and the self-signed certificates that
// they use.
//
// The host moves every datagram itself: it hands each one it receives to dtlsConnect or dtlsAccept and
// sends each one that comes out. Once the handshake is done it takes the SRTP keys and compares the peer's
// certificate hash with the fingerprint it expects; the handshake itself accepts any peer certificate. One
// thread drives a session at a time; the functions may be called on any thread while the library runs.
// Every certificate of a process is made with one RSA key of that process.
#pragma once

#include <cstdint>

#include "qel/api.hpp"
#include "qel/hash.hpp"
#include "vtnet/tls.hpp"

namespace vtnet {

// A certificate in DER form, made by getSelfSignedCert or tlsGetPeerCert and freed by destroyCert.
struct X509CertData {
    int kind;  // kX509CertDer
    std::uint8_t* der;
    int derLength;
    int reserved[2];
};
inline constexpr int kX509CertDer = 1;

// What getSelfSignedCert and tlsGetPeerCert return. The caller owns it and frees it with destroyCert.
struct X509Cert {
    X509CertData* data;
};

// A certificate subject in UTF-8: comma-separated key=value pairs that name X.509 attributes by their
// short or long names ("CN=example, O=Example"). Made by x509NameEncode, freed by x509NameDestroy.
struct X509CertName {
    char* utf8Name;
    unsigned size;  // bytes with the terminator; 1 for an empty name
};

// A digest of a certificate's DER bytes; `length` bytes of `hash` are used.
struct CertHash {
    std::uint8_t hash[512];
    unsigned length;
};

// The SRTP protection profile that a handshake chose and the keying material exported for it: the client's
// and the server's master keys, then their master salts.
struct DtlsSrtpParameters {
    int srtpProfileId;
    unsigned mkiLength;
    std::uint8_t* mkiBuffer;
    std::uint8_t keyingMaterial[60];
};

// The results of dtlsConnect and dtlsAccept.
inline constexpr int VTNET_DTLS_DONE = 1;
inline constexpr int VTNET_DTLS_NO_SESSION = 0;
inline constexpr int VTNET_DTLS_ERROR = -1;
// Send `out` when it holds data, then wait for the next datagram.
inline constexpr int VTNET_DTLS_WANT_READ = -2;
// Send `out`, then call again at once with an empty `in`: more output follows.
inline constexpr int VTNET_DTLS_WANT_WRITE = -3;

// A new client or server session that presents `cert` (made by this process, since it must match the
// process key). Null on failure. The host destroys it with dtlsDestroy.
VANTREL_API TlsSession* dtlsCreate(bool isServer, const X509Cert* cert);
// One step of the handshake. `in` holds the datagram just received, or nothing; `out` is freed first and
// then receives what is to be sent (the caller frees it with tlsBufFree). A host that waits too long for a
// datagram calls again with an empty `in`, which resends the last flight when its time has come.
VANTREL_API int dtlsConnect(TlsSession* session, TlsBuf* in, TlsBuf* out);
VANTREL_API int dtlsAccept(TlsSession* session, TlsBuf* in, TlsBuf* out, void* reserved);
// Frees the session; null is ignored.
VANTREL_API void dtlsDestroy(TlsSession* session);
// The SRTP profile and keys of a session whose handshake is done; false before that or without a profile.
VANTREL_API bool getDtlsSrtpParameters(TlsSession* session, DtlsSrtpParameters* out);
// Frees the MKI of `parameters` and clears it; null is ignored.
VANTREL_API void dtlsSrtpParametersFreeMkiBuffer(DtlsSrtpParameters* parameters);

// A certificate for `name`, valid from `notBefore` to `notAfter` (seconds since 1970; times in the past
// mean now), signed with `signatureDigest` (MD5 to SHA-512). Null on failure.
VANTREL_API X509Cert* getSelfSignedCert(const X509CertName* name, int notBefore, int notAfter,
                                        qel::HashAlgorithm signatureDigest, void* reserved);
// The MD5, SHA-1 or SHA-256 digest of the certificate's DER bytes. False for another algorithm.
VANTREL_API bool getCertHash(X509Cert* cert, qel::HashAlgorithm algorithm, CertHash* out);
// The certificate that the peer of a DTLS session presented, or null.
VANTREL_API X509Cert* tlsGetPeerCert(TlsSession* session);
// Null is ignored.
VANTREL_API void destroyCert(X509Cert* cert);
// A copy of at most 1024 characters of `text`.
VANTREL_API X509CertName* x509NameEncode(const char* text);
VANTREL_API void x509NameDestroy(X509CertName* name);

}  // namespace vtnet
