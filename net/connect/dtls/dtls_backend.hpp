// The process's one implementation of the DTLS and certificate functions of vtnet/dtls.hpp, which each of
// them calls by the same name.
#pragma once

#include "qel/hash.hpp"
#include "vtnet/dtls.hpp"

namespace vtnet::internal {

// The operations mean what the functions of the same names in vtnet/dtls.hpp say. Any thread.
class IDtlsBackend {
public:
    virtual ~IDtlsBackend() = default;
    virtual bool getCertHash(X509Cert* cert, qel::HashAlgorithm algorithm, CertHash* out) = 0;
    virtual bool getDtlsSrtpParameters(TlsSession* session, DtlsSrtpParameters* out) = 0;
    virtual X509CertName* x509NameEncode(const char* text) = 0;
    virtual void x509NameDestroy(X509CertName* name) = 0;
    virtual TlsSession* dtlsCreate(bool isServer, const X509Cert* cert) = 0;
    virtual void dtlsDestroy(TlsSession* session) = 0;
    virtual int dtlsConnect(TlsSession* session, TlsBuf* in, TlsBuf* out) = 0;
    virtual int dtlsAccept(TlsSession* session, TlsBuf* in, TlsBuf* out, void* reserved) = 0;
    virtual X509Cert* getSelfSignedCert(const X509CertName* name, int notBefore, int notAfter,
                                        qel::HashAlgorithm signatureDigest, void* reserved) = 0;
    virtual X509Cert* tlsGetPeerCert(TlsSession* session) = 0;
    virtual void destroyCert(X509Cert* cert) = 0;
};

// The backend over OpenSSL, made on first use and kept until the library is unloaded. Any thread.
IDtlsBackend& getDtlsBackend();

}  // namespace vtnet::internal
