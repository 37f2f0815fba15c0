// DTLS-SRTP handshakes and self-signed certificates over OpenSSL 3, with memory BIOs between OpenSSL and
// the host's datagrams.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/srtp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auf/random.hpp"
#include "net/connect/dtls/dtls_backend.hpp"
#include "net/connect/dtls/dtls_records.hpp"
#include "net/connect/dtls/dtls_session.hpp"
#include "net/connect/dtls/subject_name.hpp"
#include "net/socket/log.hpp"
#include "platform/crypto/openssl_setup.hpp"
#include "qel/clock.hpp"

namespace vtnet::internal {

namespace {

using OwnedBio = qel::internal::Owned<BIO, BIO_free>;
using OwnedCertificate = qel::internal::Owned<X509, X509_free>;
using Bytes = std::vector<std::uint8_t>;

constexpr auf::LogLevel kLogLevel = auf::LL_Debug4;

constexpr const char* kCipherList = "DEFAULT:!ADH:!LOW:!EXP:!MD5:!RC4:!DES:@STRENGTH";
constexpr const char* kSrtpProfiles = "SRTP_AES128_CM_SHA1_80";
// RFC 5764: the client's and the server's master keys (16 bytes each), then their master salts (14 each).
constexpr std::string_view kSrtpExporterLabel = "EXTRACTOR-dtls_srtp";
constexpr std::size_t kSrtpKeyingMaterialLength = sizeof(DtlsSrtpParameters::keyingMaterial);
constexpr std::size_t kMaxNameCharacters = 1024;

// OpenSSL 3 refuses at its default level what DTLS-SRTP peers still use and we promise: DTLS 1.0, whose
// handshake signs with MD5 and SHA-1 together, and the SHA-1 signatures of DTLS 1.2. The handshake proves no
// identity anyway (any certificate is accepted, and the host compares its hash with the fingerprint it was
// given), so nothing is lost by allowing them.
constexpr int kSecurityLevel = 0;

// The host judges the peer's certificate by its hash; the handshake only asks for one.
int acceptAnyCertificate(int /*preverifyOk*/, X509_STORE_CTX* /*context*/) { return 1; }

DtlsSession* sessionOf(SSL* ssl) { return static_cast<DtlsSession*>(SSL_get_app_data(ssl)); }

// The cookie of a HelloVerifyRequest is the session's own random one: the host gives each peer a session
// of its own, so there is no address to bind it to.
int generateCookie(SSL* ssl, unsigned char* cookie, unsigned int* length) {
    const DtlsSession* const session = sessionOf(ssl);
    if (!session) return 0;
    std::memcpy(cookie, session->cookie.data(), session->cookie.size());
    *length = static_cast<unsigned>(session->cookie.size());
    return 1;
}

int verifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length) {
    const DtlsSession* const session = sessionOf(ssl);
    return session && length == session->cookie.size() &&
           CRYPTO_memcmp(cookie, session->cookie.data(), length) == 0;
}

bool copyTo(TlsBuf* out, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (!tlsBufAlloc(out, static_cast<unsigned long>(bytes.size()))) return false;
    std::memcpy(out->data, bytes.data(), bytes.size());
    return true;
}

// What OpenSSL has written since the last call.
Bytes takeOutput(SSL* ssl) {
    BIO* const bio = SSL_get_wbio(ssl);
    Bytes bytes(BIO_ctrl_pending(bio));
    if (!bytes.empty()) {
        const int read = BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    }
    return bytes;
}

dtls::SplitLength splitLength(std::span<const std::uint8_t> bytes) {
    const dtls::SplitLength split = dtls::findSplitLength(bytes);
    switch (split.stop) {
    case dtls::SplitStop::kNone: break;
    case dtls::SplitStop::kBadContentType:
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsFindSplitLen: Not a valid record header type: %u",
                static_cast<unsigned>(split.contentType));
        break;
    case dtls::SplitStop::kPastEnd:
        AUF_LOG(g_vtnetLog, kLogLevel,
                "dltsFindSplitLen: Record at offset %lu and length %u would exceed buffer size %lu",
                static_cast<unsigned long>(split.offset), static_cast<unsigned>(split.recordLength),
                static_cast<unsigned long>(bytes.size()));
        break;
    }
    return split;
}

// The next datagram of a flight that did not fit into one.
int handOutPending(DtlsSession& session, TlsBuf* out) {
    const std::span<const std::uint8_t> rest = std::span(session.pending).subspan(session.pendingPosition);
    const std::size_t length = splitLength(rest).length;
    if (length > dtls::kMtu) {
        AUF_LOG(g_vtnetLog, kLogLevel, "splitRecordsToMTUSize: cannot split DTLS packet to fit into MTU");
    }
    if (!copyTo(out, rest.first(length))) return VTNET_DTLS_ERROR;
    session.pendingPosition += length;
    if (session.pendingPosition < session.pending.size()) return VTNET_DTLS_WANT_WRITE;
    session.pending.clear();
    session.pendingPosition = 0;
    return session.pendingResult;
}

// Hands out a flight in datagrams of whole records that fit the MTU: the first now, with
// VTNET_DTLS_WANT_WRITE when more follow, and `result` with the last.
int handOut(DtlsSession& session, std::span<const std::uint8_t> flight, int result, TlsBuf* out) {
    if (flight.size() > dtls::kMtu) {
        const std::size_t length = splitLength(flight).length;
        if (length == flight.size()) {
            AUF_LOG(g_vtnetLog, kLogLevel,
                    "splitRecordsToMTUSize:  cannot split DTLS packet to fit into MTU 2");
            AUF_LOG(g_vtnetLog, kLogLevel,
                    "splitRecordsToMTUSize: cannot split DTLS packet to fit into MTU 1");
        } else {
            session.pending.assign(flight.begin() + static_cast<std::ptrdiff_t>(length), flight.end());
            session.pendingPosition = 0;
            session.pendingResult = result;
            flight = flight.first(length);
            result = VTNET_DTLS_WANT_WRITE;
        }
    }
    return copyTo(out, flight) ? result : VTNET_DTLS_ERROR;
}

// A handle to the DER form of `certificate`, or null when it cannot be encoded.
X509Cert* newCert(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return nullptr;
    return new X509Cert{new X509CertData{kX509CertDer, der, length, {0, 0}}};
}

const EVP_MD* signatureDigest(qel::HashAlgorithm algorithm) {
    switch (algorithm) {
    case qel::HashAlgorithm::kMd5: return EVP_md5();
    case qel::HashAlgorithm::kSha1: return EVP_sha1();
    case qel::HashAlgorithm::kSha256: return EVP_sha256();
    case qel::HashAlgorithm::kSha384: return EVP_sha384();
    case qel::HashAlgorithm::kSha512: return EVP_sha512();
    }
    return nullptr;
}

template <typename Hash>
bool digest(const X509CertData& cert, CertHash& out) {
    Hash hash;
    hash.update(cert.der, static_cast<std::size_t>(cert.derLength));
    hash.finalize(out.hash);
    out.length = Hash::kDigestLength;
    return hash.isGood();
}

// Seconds from now until `time`, or 0 for a time that has passed; "now" as the certificate times have always
// been reckoned, in local time.
long secondsUntil(int time) {
    int now = qel::unixTimestamp();
    now += qel::utcLocalBias(now);
    const std::int64_t seconds = std::int64_t{time} - now;
    return seconds > 0 ? static_cast<long>(std::min<std::int64_t>(seconds, LONG_MAX)) : 0;
}

class DtlsBackendOpenSsl final : public IDtlsBackend {
public:
    bool getCertHash(X509Cert* cert, qel::HashAlgorithm algorithm, CertHash* out) override;
    bool getDtlsSrtpParameters(TlsSession* session, DtlsSrtpParameters* out) override;
    X509CertName* x509NameEncode(const char* text) override;
    void x509NameDestroy(X509CertName* name) override;
    TlsSession* dtlsCreate(bool isServer, const X509Cert* cert) override;
    void dtlsDestroy(TlsSession* session) override;
    int dtlsConnect(TlsSession* session, TlsBuf* in, TlsBuf* out) override { return step(session, in, out); }
    int dtlsAccept(TlsSession* session, TlsBuf* in, TlsBuf* out, void* /*reserved*/) override {
        return step(session, in, out);
    }
    X509Cert* getSelfSignedCert(const X509CertName* name, int notBefore, int notAfter,
                                qel::HashAlgorithm signatureDigest, void* reserved) override;
    X509Cert* tlsGetPeerCert(TlsSession* session) override;
    void destroyCert(X509Cert* cert) override;

private:
    static OwnedSslContext newContext(bool isServer, const X509CertData& cert);
    static int step(TlsSession* handle, TlsBuf* in, TlsBuf* out);
    static int listen(DtlsSession& session, TlsBuf* out);
};

bool DtlsBackendOpenSsl::getCertHash(X509Cert* cert, qel::HashAlgorithm algorithm, CertHash* out) {
    if (!cert || !cert->data || !cert->data->der || cert->data->derLength < 0 || !out) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getCertHash: bad arguments");
        return false;
    }
    *out = CertHash{};
    switch (algorithm) {
    case qel::HashAlgorithm::kMd5: return digest<qel::MD5Hash>(*cert->data, *out);
    case qel::HashAlgorithm::kSha1: return digest<qel::SHA1Hash>(*cert->data, *out);
    case qel::HashAlgorithm::kSha256: return digest<qel::SHA256Hash>(*cert->data, *out);
    case qel::HashAlgorithm::kSha384:
    case qel::HashAlgorithm::kSha512: break;
    }
    AUF_LOG(g_vtnetLog, kLogLevel, "getCertHash: bad algorithm selected");
    return false;
}

bool DtlsBackendOpenSsl::getDtlsSrtpParameters(TlsSession* handle, DtlsSrtpParameters* out) {
    DtlsSession* const session = DtlsSession::from(handle);
    if (!session || !session->connection || !out || session->stage != DtlsSession::Stage::kDone) return false;
    SSL* const ssl = session->connection.get();
    const SRTP_PROTECTION_PROFILE* const profile = SSL_get_selected_srtp_profile(ssl);
    if (!profile) return false;
    *out = DtlsSrtpParameters{};
    out->srtpProfileId = static_cast<int>(profile->id);
    return SSL_export_keying_material(ssl, out->keyingMaterial, kSrtpKeyingMaterialLength,
                                      kSrtpExporterLabel.data(), kSrtpExporterLabel.size(), nullptr, 0,
                                      0) == 1;
}

X509CertName* DtlsBackendOpenSsl::x509NameEncode(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = strnlen(text, kMaxNameCharacters);
    auto* const copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return new X509CertName{copy, static_cast<unsigned>(length + 1)};
}

void DtlsBackendOpenSsl::x509NameDestroy(X509CertName* name) {
    if (!name) return;
    delete[] name->utf8Name;
    delete name;
}

OwnedSslContext DtlsBackendOpenSsl::newContext(bool isServer, const X509CertData& cert) {
    OwnedSslContext context(SSL_CTX_new(isServer ? DTLS_server_method() : DTLS_client_method()));
    SSL_CTX* const ctx = context.get();
    if (!ctx) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: SSL_CTX_new() failed");
        return nullptr;
    }
    // Before the certificate, which the level also judges.
    SSL_CTX_set_security_level(ctx, kSecurityLevel);
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
        AUF_LOG(g_vtnetLog, kLogLevel,
                "dtlsCreate: SSL_CTX_set_cipher_list() failed, no cipher could be selected");
        return nullptr;
    }
    // OpenSSL 3 always chooses the ECDH curve with the peer; there is nothing to switch on.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, acceptAnyCertificate);
    // This one gives 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) != 0) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: SSL_CTX_set_tlsext_use_srtp() failed");
        return nullptr;
    }
    if (SSL_CTX_use_certificate_ASN1(ctx, cert.derLength, cert.der) != 1) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: failed to load certificate");
        return nullptr;
    }
    EVP_PKEY* const key = qel::priv::opensslProcessKey();
    if (!key) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: no private key found");
        return nullptr;
    }
    // OpenSSL 3 refuses a key that does not match the certificate as it takes it, so a certificate made by
    // another process (with another key) is told apart first.
    if (X509_check_private_key(SSL_CTX_get0_certificate(ctx), key) != 1) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: private key check failed");
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: failed to import private key");
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: private key check failed");
        return nullptr;
    }
    SSL_CTX_set_cookie_generate_cb(ctx, generateCookie);
    SSL_CTX_set_cookie_verify_cb(ctx, verifyCookie);
    return context;
}

TlsSession* DtlsBackendOpenSsl::dtlsCreate(bool isServer, const X509Cert* cert) {
    if (!cert || !cert->data || !cert->data->der || cert->data->derLength <= 0) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: certificate not provided");
        return nullptr;
    }
    qel::priv::opensslInit();
    auto session = std::make_unique<DtlsSession>();
    session->isServer = isServer;
    session->context = newContext(isServer, *cert->data);
    if (!session->context) {
        ERR_clear_error();  // OpenSSL's reasons stay with the calling thread, which has its own use for them
        return nullptr;
    }

    session->connection.reset(SSL_new(session->context.get()));
    OwnedBio input(BIO_new(BIO_s_mem()));
    OwnedBio output(BIO_new(BIO_s_mem()));
    if (isServer) session->peer.reset(BIO_ADDR_new());
    SSL* const ssl = session->connection.get();
    if (!ssl || !input || !output || (isServer && !session->peer)) {
        AUF_LOG(g_vtnetLog, kLogLevel, "dtlsCreate: failed creating ssl");
        return nullptr;
    }
    // An empty BIO means "no datagram yet", not the end of the connection.
    BIO_set_mem_eof_return(input.get(), -1);
    BIO_set_mem_eof_return(output.get(), -1);
    SSL_set_bio(ssl, input.release(), output.release());
    // We cut the output into datagrams ourselves, and a memory BIO knows no path MTU.
    SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU | SSL_OP_COOKIE_EXCHANGE);
    SSL_set_mtu(ssl, dtls::kMtu);
    SSL_set_app_data(ssl, session.get());

    for (std::size_t i = 0; i < session->cookie.size(); i += sizeof(std::uint64_t)) {
        const std::uint64_t random = auf::randomUInt64();
        std::memcpy(session->cookie.data() + i, &random, sizeof random);
    }
    if (isServer) {
        SSL_set_accept_state(ssl);
        session->stage = DtlsSession::Stage::kAwaitingCookie;
    } else {
        SSL_set_connect_state(ssl);
    }
    return session.release()->handle();
}

void DtlsBackendOpenSsl::dtlsDestroy(TlsSession* session) { delete DtlsSession::from(session); }

// Until a ClientHello carries our cookie, a server answers each one without it with a HelloVerifyRequest
// and keeps nothing, so a client whose HelloVerifyRequest was lost and who repeats its ClientHello is
// simply answered again.
int DtlsBackendOpenSsl::listen(DtlsSession& session, TlsBuf* out) {
    SSL* const ssl = session.connection.get();
    const int listened = DTLSv1_listen(ssl, session.peer.get());
    ERR_clear_error();  // a datagram that is no ClientHello leaves its reason, which no one reads
    if (listened > 0) {
        session.stage = DtlsSession::Stage::kHandshaking;
        return VTNET_DTLS_DONE;
    }
    const Bytes request = takeOutput(ssl);
    if (!request.empty() && ++session.helloVerifyRequests > 1) {
        AUF_LOG(g_vtnetLog, kLogLevel,
                "doDtlsConnectAccept: another ClientHello without our cookie, as when the "
                "HelloVerifyRequest was lost; answered it again (%u)",
                session.helloVerifyRequests);
    }
    if (listened < 0) return VTNET_DTLS_ERROR;
    return handOut(session, request, VTNET_DTLS_WANT_READ, out);
}

int DtlsBackendOpenSsl::step(TlsSession* handle, TlsBuf* in, TlsBuf* out) {
    DtlsSession* const session = DtlsSession::from(handle);
    if (!session || !session->connection) {
        AUF_LOG(g_vtnetLog, kLogLevel, "doDtlsConnectAccept: session or ssl not set");
        return VTNET_DTLS_NO_SESSION;
    }
    if (!out) {
        AUF_LOG(g_vtnetLog, kLogLevel, "doDtlsConnectAccept: no output buffer");
        return VTNET_DTLS_ERROR;
    }
    tlsBufFree(out);
    SSL* const ssl = session->connection.get();

    if (in && in->data && in->len > 0) {
        if (session->stage == DtlsSession::Stage::kDone) {
            // Nothing reads a finished session's input. A server's peer that repeats its final flight has
            // lost ours.
            if (session->finalFlight.empty() || session->finalFlightResends == 0) return VTNET_DTLS_DONE;
            --session->finalFlightResends;
            return handOut(*session, session->finalFlight, VTNET_DTLS_DONE, out);
        }
        if (in->len > INT_MAX ||
            BIO_write(SSL_get_rbio(ssl), in->data, static_cast<int>(in->len)) != static_cast<int>(in->len)) {
            return VTNET_DTLS_ERROR;
        }
    }
    if (!session->pending.empty()) return handOutPending(*session, out);
    if (session->stage == DtlsSession::Stage::kDone) return VTNET_DTLS_DONE;
    if (session->stage == DtlsSession::Stage::kAwaitingCookie) {
        const int listened = listen(*session, out);
        if (listened != VTNET_DTLS_DONE) return listened;
    }

    // OpenSSL also sends its last flight again here when its retransmission timer has run out.
    const int status = session->isServer ? SSL_accept(ssl) : SSL_connect(ssl);
    int result = VTNET_DTLS_DONE;
    if (status != 1) {
        switch (SSL_get_error(ssl, status)) {
        case SSL_ERROR_WANT_READ: result = VTNET_DTLS_WANT_READ; break;
        case SSL_ERROR_WANT_WRITE: result = VTNET_DTLS_WANT_WRITE; break;
        default: result = VTNET_DTLS_ERROR; break;
        }
    }
    ERR_clear_error();
    Bytes flight = takeOutput(ssl);
    flight.erase(flight.begin(),
                 flight.begin() + static_cast<std::ptrdiff_t>(dtls::repeatedFlightLength(flight)));
    if (result == VTNET_DTLS_DONE) {
        session->stage = DtlsSession::Stage::kDone;
        if (session->isServer) session->finalFlight = flight;
    }
    return handOut(*session, flight, result, out);
}

X509Cert* DtlsBackendOpenSsl::getSelfSignedCert(const X509CertName* name, int notBefore, int notAfter,
                                                qel::HashAlgorithm signatureDigestNumber,
                                                void* /*reserved*/) {
    qel::priv::opensslInit();
    if (!name || !name->utf8Name || name->size <= 1) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: utf8Name not set");
        return nullptr;
    }
    EVP_PKEY* const key = qel::priv::opensslProcessKey();
    if (!key) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: no RSA keys");
        return nullptr;
    }
    OwnedCertificate certificate(X509_new());
    X509* const x509 = certificate.get();
    if (!x509) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: X509_new failed");
        return nullptr;
    }
    X509_set_version(x509, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 0);
    X509_gmtime_adj(X509_getm_notBefore(x509), secondsUntil(notBefore));
    X509_gmtime_adj(X509_getm_notAfter(x509), secondsUntil(notAfter));
    X509_set_pubkey(x509, key);

    const std::optional<std::vector<dtls::SubjectAttribute>> attributes =
        dtls::parseSubjectName({name->utf8Name, strnlen(name->utf8Name, name->size - 1)});
    X509_NAME* const subject = X509_get_subject_name(x509);
    bool named = attributes.has_value();
    for (std::size_t i = 0; named && i < attributes->size(); ++i) {
        const dtls::SubjectAttribute& attribute = (*attributes)[i];
        named = X509_NAME_add_entry_by_txt(subject, std::string(attribute.key).c_str(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(attribute.value.data()),
                                           static_cast<int>(attribute.value.size()), -1, 0) == 1;
    }
    if (!named) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: failed to convert name string");
        return nullptr;
    }
    X509_set_issuer_name(x509, subject);

    const EVP_MD* const digest = signatureDigest(signatureDigestNumber);
    if (!digest) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: bad hash algorithm");
        return nullptr;
    }
    if (X509_sign(x509, key, digest) <= 0) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: signing the cert failed");
        return nullptr;
    }
    X509Cert* const cert = newCert(x509);
    if (!cert) AUF_LOG(g_vtnetLog, kLogLevel, "getSelfSignedCert: encoding cert to DER failed");
    return cert;
}

X509Cert* DtlsBackendOpenSsl::tlsGetPeerCert(TlsSession* handle) {
    DtlsSession* const session = DtlsSession::from(handle);
    if (!session || !session->connection) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getPeerCert: invalid argument");
        return nullptr;
    }
    OwnedCertificate certificate(SSL_get1_peer_certificate(session->connection.get()));
    if (!certificate) {
        AUF_LOG(g_vtnetLog, kLogLevel, "getPeerCert: no peer certificate present");
        return nullptr;
    }
    X509Cert* const cert = newCert(certificate.get());
    if (!cert) AUF_LOG(g_vtnetLog, kLogLevel, "getPeerCert: encoding cert to DER failed");
    return cert;
}

void DtlsBackendOpenSsl::destroyCert(X509Cert* cert) {
    if (!cert) return;
    if (cert->data) OPENSSL_free(cert->data->der);
    delete cert->data;
    delete cert;
}

// Deleted when the library is unloaded; it has no state, so a stop and a start of the library keep it.
std::atomic<IDtlsBackend*> g_backend = nullptr;
struct BackendRelease {
    ~BackendRelease() { delete g_backend.exchange(nullptr); }
} g_backendRelease;

}  // namespace

IDtlsBackend& getDtlsBackend() {
    if (IDtlsBackend* const backend = g_backend.load(std::memory_order_acquire)) return *backend;
    auto made = std::make_unique<DtlsBackendOpenSsl>();
    AUF_LOG(g_vtnetLog, kLogLevel, "Initialized DTLS OpenSSL backend");
    IDtlsBackend* expected = nullptr;
    if (g_backend.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        return *made.release();
    }
    return *expected;
}

}  // namespace vtnet::internal
