// The exported DTLS and certificate functions: each calls the backend's operation of the same name.
#include "net/connect/dtls/dtls_backend.hpp"
#include "qel/memory.hpp"
#include "vtnet/dtls.hpp"

namespace vtnet {

using internal::getDtlsBackend;

// The returned session is an opaque handle: here, as in the calls below, it is passed to the
// backend and not dereferenced.
TlsSession* dtlsCreate(bool isServer, const X509Cert* cert) {
    return getDtlsBackend().dtlsCreate(isServer, cert);
}

int dtlsConnect(TlsSession* session, TlsBuf* in, TlsBuf* out) {
    return getDtlsBackend().dtlsConnect(session, in, out);
}

int dtlsAccept(TlsSession* session, TlsBuf* in, TlsBuf* out, void* reserved) {
    return getDtlsBackend().dtlsAccept(session, in, out, reserved);
}

void dtlsDestroy(TlsSession* session) { getDtlsBackend().dtlsDestroy(session); }

bool getDtlsSrtpParameters(TlsSession* session, DtlsSrtpParameters* out) {
    return getDtlsBackend().getDtlsSrtpParameters(session, out);
}

// Unlike its neighbours, this one does its work here and not in the backend. It gives back the MKI
// buffer alone; the struct itself stays with the caller. A null pointer is accepted and does
// nothing.
void dtlsSrtpParametersFreeMkiBuffer(DtlsSrtpParameters* parameters) {
    if (!parameters) return;
    // The buffer is released through qel::memFree, so whoever fills mkiBuffer must allocate it
    // with the matching qel function.
    qel::memFree(parameters->mkiBuffer);
    // Pointer and length are cleared together, so the struct describes an empty MKI afterwards and
    // keeps no pointer to freed memory.
    parameters->mkiBuffer = nullptr;
    parameters->mkiLength = 0;
}

X509Cert* getSelfSignedCert(const X509CertName* name, int notBefore, int notAfter,
                            qel::HashAlgorithm signatureDigest, void* reserved) {
    return getDtlsBackend().getSelfSignedCert(name, notBefore, notAfter, signatureDigest, reserved);
}

bool getCertHash(X509Cert* cert, qel::HashAlgorithm algorithm, CertHash* out) {
    return getDtlsBackend().getCertHash(cert, algorithm, out);
}

X509Cert* tlsGetPeerCert(TlsSession* session) { return getDtlsBackend().tlsGetPeerCert(session); }

void destroyCert(X509Cert* cert) { getDtlsBackend().destroyCert(cert); }

X509CertName* x509NameEncode(const char* text) { return getDtlsBackend().x509NameEncode(text); }

void x509NameDestroy(X509CertName* name) { getDtlsBackend().x509NameDestroy(name); }

}  // namespace vtnet
