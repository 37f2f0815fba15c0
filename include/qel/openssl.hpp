// OpenSSL's set-up for hosts, a verify callback for their OpenSSL contexts that falls back to the system's
// trusted roots, and an enumerator of the certificates that the system trusts as roots.
//
// OpenSSL lives inside the DLL; its interface is not exported, apart from the two entry points below, which
// keep the names that hosts written against OpenSSL call.
#pragma once

#include "qel/api.hpp"

struct x509_store_ctx_st;
struct _CERT_CONTEXT;  // NOLINT(bugprone-reserved-identifier): the system's name for it

extern "C" {

// Sets OpenSSL up as the library does before its own first use of it: 1 once it is set up, 0 when OpenSSL
// could not be initialised. Any thread; cheap after the first call of each start of the library.
VANTREL_API int SSL_library_init();

#if !defined(VANTREL_BUILDING_DLL)
// Adds 64 bytes from the system's random source to OpenSSL's pool: 1, or 0 when the system gave none. Any
// thread. (Inside the DLL OpenSSL has a function of this name too, which is why only hosts see this one.)
VANTREL_API int RAND_poll();
#endif

}  // extern "C"

namespace qel {

// Decides a certificate that OpenSSL's own verification judged (preverifyOk 0 when it failed), as
// OpenSSL's verify callbacks do: non-zero accepts.
using SslVerifyCallback = int (*)(int preverifyOk, x509_store_ctx_st* context);

// The verification error with which a caller asks winOpensslVerifyCallback to judge the certificate against
// the system's trusted roots instead.
inline constexpr int kVerifyWithSystemRoots = -1111;

// Accepts what OpenSSL accepted. A certificate that it rejected with kVerifyWithSystemRoots as the
// context's error is accepted when the system builds it a trusted chain and the SSL policy passes it (the
// name is not checked); every other error rejects it. Logs why it rejects. Any thread.
VANTREL_API int winOpensslVerifyCallback(int preverifyOk, x509_store_ctx_st* context);

// A verify callback for the host's own OpenSSL contexts, winOpensslVerifyCallback unless the host sets
// another. The library reads it nowhere: its DTLS contexts accept any certificate and leave the judgement to
// the host's fingerprint check.
extern VANTREL_API SslVerifyCallback g_sslVerifyCallback;

// Kept for hosts that set it; the library neither sets nor calls it.
struct CyasslStoreContext;
extern VANTREL_API int (*g_cyasslVerifyCallback)(int preverifyOk, CyasslStoreContext* context);

// Walks the current user's trusted root certificates, once. One thread at a time; create it with
// rootCertStoreOpen.
class VANTREL_API CertStore {
public:
    CertStore() = default;
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;
    // Closes the store, releasing the current certificate.
    virtual ~CertStore();

    // Opens the system store "ROOT" (`name` is not used) and sets `count` to 1. False when it cannot be
    // opened.
    virtual bool open(unsigned& count, const char* name);
    // The next certificate's DER bytes, with their size, valid until the next call or the destruction; null
    // at the end. A certificate without bytes ends the walk.
    virtual const void* next(unsigned& size);

private:
    void* store_ = nullptr;
    const _CERT_CONTEXT* current_ = nullptr;
    bool done_ = false;
};

// A new enumerator, which the caller closes with rootCertStoreClose; null when the store cannot be opened.
VANTREL_API CertStore* rootCertStoreOpen(unsigned& count, const char* name);
// The next certificate of `store` (see CertStore::next).
VANTREL_API const void* rootCertStoreNext(CertStore* store, unsigned& size);
// Deletes the enumerator; null is ignored.
VANTREL_API void rootCertStoreClose(CertStore* store);

}  // namespace qel
