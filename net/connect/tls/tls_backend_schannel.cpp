// Stream TLS over the system's SChannel package. Every byte goes through the caller's ITlsIO: the package
// only turns handshake input into handshake output, and records into plaintext and back.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "auf/utf8.hpp"
#include "net/connect/tls/log.hpp"
#include "net/connect/tls/sspi.hpp"
#include "net/connect/tls/tls_alert.hpp"
#include "net/connect/tls/tls_backend.hpp"
#include "net/connect/tls/tls_session_cache.hpp"
#include "platform/crypto/certificate_chain.hpp"
#include "platform/system/system_library.hpp"
#include "qel/pii.hpp"

namespace vtnet {
namespace internal {
namespace {

// Beyond the public results: the package needs more handshake input. Never leaves tlsConnect.
constexpr int kTlsNeedMoreInput = -4;

// First size of the handshake input. tlsConnect doubles it whenever it is full: 16384, 32768,
// 65536, 131072, then 262144, where a message that still does not fit fails the handshake.
constexpr std::size_t kHandshakeInputSize = 16384;
// A server's flight with a long certificate chain may need more; none needs more than this.
constexpr std::size_t kMaxHandshakeInputSize = 262144;
// Typed unsigned long to match the package's size fields, since std::max in completeHandshake
// needs both arguments of one type.
constexpr unsigned long kMinReceiveCapacity = 65536;

constexpr DWORD kTls10To12Protocols = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
// In bits: the package offers no cipher suite with a weaker key.
constexpr DWORD kMinCipherStrength = 128;
// Used for the handshake and again when sendAlert asks for an alert record.
// ISC_REQ_ALLOCATE_MEMORY makes the package allocate its output, which is why the output buffers
// are passed in empty and have to be released afterwards.
constexpr DWORD kRequestFlags = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
// Counted in UTF-8 bytes. A UTF-8 string never decodes to more UTF-16 units than it has bytes, so
// 1023 bytes and a terminator fit the 1024 wide characters in tlsCreate.
constexpr std::size_t kMaxTargetNameBytes = 1023;

// The chain must allow one of these: server authentication, or either of the two server-gated-cryptography
// usages that older server certificates carry instead.
const char* const kServerAuthUsages[] = {szOID_PKIX_KP_SERVER_AUTH, szOID_SERVER_GATED_CRYPTO,
                                         szOID_SGC_NETSCAPE};

// The protocol bits serve three purposes: they limit what the credential offers, they are part of
// the session cache key, and handshakeStep compares the server's version with them. A value
// outside the enumeration gets the full range.
DWORD protocolsFor(TlsVersion version) {
    switch (version) {
    case TlsVersion::kTls11Only: return SP_PROT_TLS1_1_CLIENT;
    case TlsVersion::kTls12Only: return SP_PROT_TLS1_2_CLIENT;
    case TlsVersion::kTls10To12: break;
    }
    return kTls10To12Protocols;
}

// The client protocol bit of a version on the wire; 0 for one that no session offers.
DWORD clientProtocolOf(std::uint16_t version) {
    // For example, 0x0303 gives the TLS 1.2 bit, while 0x0300 and 0x0304 give 0, which
    // handshakeStep takes as a version the session did not offer.
    switch (version) {
    case 0x0301: return SP_PROT_TLS1_0_CLIENT;
    case 0x0302: return SP_PROT_TLS1_1_CLIENT;
    case 0x0303: return SP_PROT_TLS1_2_CLIENT;
    default: return 0;
    }
}

// The package's status as a result of the TLS functions.
int toVtnetErrorCode(SECURITY_STATUS status) {
    // SEC_I_CONTINUE_NEEDED becomes "retry read" even when the package has also produced output;
    // tlsConnect sends that output before it reads. Statuses without a case of their own become
    // the general error.
    switch (status) {
    case SEC_E_OK: return VTNET_TLS_OK;
    case SEC_I_CONTINUE_NEEDED: return VTNET_TLS_RETRY_READ;
    case SEC_E_INCOMPLETE_MESSAGE:
        AUF_LOG(g_vtnetLog, auf::LL_Debug4, "toVtnetErrorCode: SEC_E_INCOMPLETE_MESSAGE");
        return kTlsNeedMoreInput;
    default:
        AUF_LOG(g_vtnetLog, auf::LL_Debug4, "toVtnetErrorCode: error: 0x%x", static_cast<unsigned>(status));
        return VTNET_TLS_ERROR;
    }
}

// An alert whose level has no name is left out of the log.
void logAlert(const TlsAlert& alert, bool fromServer) {
    if (const char* const level = tlsAlertLevelName(alert.level)) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "TLS %s Alert: %s %s", level,
                tlsAlertDescriptionName(alert.description), fromServer ? "from server" : "generated");
    }
}

// A block of bytes and how many of them are in use.
struct ByteBuffer {
    // For input, `used` is how much has been filled; for handshake output and the parked alert it
    // is how much has been written.
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;

    std::uint8_t* data() { return bytes.data(); }
    // Free space when the buffer collects input, and bytes still to be written when it holds
    // output. With 300 bytes of output and 120 written, room() is 180.
    std::size_t room() const { return bytes.size() - used; }
    // Leaves `bytes` empty, so room() is 0 and tlsConnect sees no output to send; an input buffer
    // is sized again before its next read.
    void release() {
        bytes = {};
        used = 0;
    }
};

}  // namespace
}  // namespace internal

// A client session. Only its creator's thread, one call at a time, touches it.
struct TlsSession {
    // Not owned: destroying the session leaves it alone, so it has to outlive every call that
    // reads or writes.
    ITlsIO* io;
    // Declared before `context`, so it is destroyed after it: a security context has to go before
    // the credential it was made from. The credential may be shared with the cache and with other
    // sessions.
    internal::SharedCredential credential;
    internal::SecurityContext context;
    std::wstring targetName;  // empty without a host: then no name check
    std::string cacheKey;     // empty without a host: then no cache entry
    bool verifyPeer = true;

    // The handshake. `handshakeState` is the last result of tlsConnect.
    int handshakeState = VTNET_TLS_RETRY_READ;
    // False until the first handshakeStep. A client speaks first, so tlsConnect must not wait for
    // input before that step has produced the opening message.
    bool handshakeStarted = false;
    // Set as soon as the package has finished, even if the certificate is then refused. The record
    // buffers get their size only after acceptance, which is why tlsRead and tlsWrite test for an
    // empty buffer as well.
    bool handshakeDone = false;
    // Outlives a blocked read. Say 3000 bytes of a longer message are held and the pipe blocks:
    // the state becomes "retry read", and only this flag tells the next tlsConnect to read on
    // rather than offer the same 3000 bytes again.
    bool inputIncomplete = false;  // the package asked for more input than it has
    internal::ByteBuffer handshakeInput;
    internal::ByteBuffer handshakeOutput;  // `used` counts the bytes already written

    // Filled in by completeHandshake; the header, trailer and largest message sizes in it are zero
    // before then.
    SecPkgContext_StreamSizes sizes = {};

    // Records out: one encrypted record of `sendLength` bytes, `sendCursor` of which the pipe has taken.
    std::vector<std::uint8_t> sendBuffer;
    std::size_t sendCursor = 0;
    std::size_t sendLength = 0;
    // What tlsWrite returns once the whole record has gone out, since the caller counts plaintext
    // and not record bytes.
    unsigned sendTaken = 0;  // the plaintext in the pending record
    bool writePending = false;
    // An alert that has to wait for the pending record; `parkedAlert.used` counts the bytes written.
    internal::ByteBuffer parkedAlert;

    // Records in. Decrypted in place: plaintext not yet returned, then ciphertext not yet decrypted.
    std::vector<std::uint8_t> receiveBuffer;
    // Excludes the header and trailer room that `receiveBuffer` has on top of it.
    std::size_t receiveCapacity = 0;
    // This cursor and the next are offsets into `receiveBuffer`. A new record is decrypted only
    // when `plaintextLength` is 0, so there is one stretch of plaintext at a time.
    std::size_t plaintextCursor = 0;
    std::size_t plaintextLength = 0;
    std::size_t ciphertextCursor = 0;
    std::size_t ciphertextLength = 0;
    bool readBlocked = false;  // the next read must repeat the blocked one, into the same place

    // Once the session has ended, every read gives `endResult`, after what remains of the plaintext.
    bool ended = false;
    int endResult = VTNET_TLS_OK;
};

namespace internal {
namespace {

// Dereferences without a test: createTlsBackendSChannel makes no backend when the table is null,
// so code running in a backend has one.
const SecurityFunctionTableW& sspi() { return *securityFunctions(); }

class TlsBackendSChannel final : public ITlsBackend {
public:
    TlsBackendSChannel() = default;

    TlsSession* tlsCreate(bool server, ITlsIO* io, TlsVersion version, const char* host, int port) override;
    void tlsDestroy(TlsSession* session) override { delete session; }
    int tlsConnect(TlsSession* session) override;
    int tlsRead(TlsSession* session, void* buffer, unsigned length) override;
    int tlsWrite(TlsSession* session, const void* data, unsigned length) override;
    int tlsSetVerifyPeer(TlsSession* session, bool verify) override;
    void shutdown() override;

private:
    // What became of the first record. kPlaintext may come with zero bytes, for an empty record or
    // an alert that does not end the session, so the caller has to loop. kIncomplete leaves the
    // ciphertext as it was. kEnded means end() has been called and `result` says how.
    enum class Decrypted { kPlaintext, kIncomplete, kEnded };

    int handshakeStep(TlsSession& session);
    bool completeHandshake(TlsSession& session, std::span<const std::uint8_t> extra);
    bool verifyServerCert(TlsSession& session);
    Decrypted decrypt(TlsSession& session, int& result);
    void sendAlert(TlsSession& session, TlsAlertDescription description);
    int writeParkedAlert(TlsSession& session);

    // Null until the first store, and after shutdown: then sessions neither look up nor store credentials.
    auf::IntrusivePtr<TlsSessionCache> cache(bool make) {
        // The lock covers only the pointer and the flag. The caller receives its own counted
        // reference, so a cache in use stays alive when shutdown() takes it out of the backend at
        // the same moment.
        const std::lock_guard lock(cacheLock_);
        // Made on first need: the library's stop waits for the cache, and only a host that reuses sessions
        // needs one.
        if (!cache_ && make && !shutDown_) {
            cache_ = auf::makeIntrusive<TlsSessionCache>(kTlsSessionLifetimeMs, kTlsSessionPurgePeriodMs);
        }
        return cache_;
    }

    auf::UncheckedMutex cacheLock_{"vtnet::internal::TlsBackendSChannel::cacheLock_"};
    auf::IntrusivePtr<TlsSessionCache> cache_;
    // Guarded by `cacheLock_`. Without it, a handshake that completes after shutdown() would make
    // a new cache, with a purge timer that nobody cancels.
    bool shutDown_ = false;
};

// Marks the session as ended: reads give what plaintext remains, then `result`.
void end(TlsSession& session, int result) {
    session.ended = true;
    session.endResult = result;
    // Drops ciphertext that has not been decrypted, so tlsRead will not call decrypt again.
    // Plaintext already decrypted is left for the caller.
    session.ciphertextLength = 0;
}

// Prepares a client session without any traffic; the first bytes move in tlsConnect. Gives null
// when the host name cannot be converted or no credential can be had. The caller owns the result
// and returns it through tlsDestroy.
TlsSession* TlsBackendSChannel::tlsCreate(bool /*server*/, ITlsIO* io, TlsVersion version, const char* host,
                                          int port) {
    const DWORD protocols = protocolsFor(version);
    // A null and an empty host mean the same: no name to check the certificate against, and no
    // cache entry.
    const bool hasHost = host && *host;
    std::wstring targetName;
    if (hasHost) {
        wchar_t wide[kMaxTargetNameBytes + 1];
        const std::size_t length = std::strlen(host);
        if (length > kMaxTargetNameBytes || auf::decodeUtf8(wide, std::size(wide), host, length) == 0) {
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsCreate: cannot convert the host name %s",
                    qel::PiiOmittedString(host));
            return nullptr;
        }
        targetName = wide;
    }
    // The protocols are part of the key, so a session limited to TLS 1.2 does not pick up a
    // credential that also allows TLS 1.0.
    std::string cacheKey = hasHost ? tlsSessionCacheKey(host, port, protocols) : std::string();

    SharedCredential credential;
    // SChannel ties the sessions it can resume to the credential handle, so sharing the handle is
    // what makes an abbreviated handshake possible. A lookup does not create the cache: before the
    // first store there is nothing to find.
    if (g_configTlsSessionReuse && hasHost) {
        if (const auto cache = this->cache(false)) {
            credential = cache->find(cacheKey).value_or(SharedCredential());
        }
        if (credential) {
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsCreate: credential of an earlier session");
        }
    }
    if (!credential) {
        SCHANNEL_CRED description = {};
        description.dwVersion = SCHANNEL_CRED_VERSION;
        description.grbitEnabledProtocols = protocols;
        description.dwMinimumCipherStrength = kMinCipherStrength;
        // Manual validation makes the package accept whatever certificate the server presents, so
        // verifyServerCert is the only check there is. The second flag keeps the package from
        // choosing a client certificate by itself.
        description.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        CredHandle handle;
        TimeStamp expiry;
        const SECURITY_STATUS status = sspi().AcquireCredentialsHandleW(
            nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &description, nullptr,
            nullptr, &handle, &expiry);
        if (status != SEC_E_OK) {
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsCreate: AcquireCredentialsHandle failed, status %u",
                    static_cast<unsigned>(status));
            return nullptr;
        }
        // Keeps the protocols beside the handle, because handshakeStep needs them to tell whether
        // the server answered with a version that was offered.
        credential = auf::makeIntrusive<Credential>(handle, protocols);
    }

    // Allocated last, so the early returns above have no session to free.
    auto* const session = new TlsSession{};
    session->io = io;
    session->credential = std::move(credential);
    session->targetName = std::move(targetName);
    session->cacheKey = std::move(cacheKey);
    return session;
}

// Has an effect only until the handshake completes: the flag is read once, by verifyServerCert,
// and a later change does not check or drop a connection that is already up.
int TlsBackendSChannel::tlsSetVerifyPeer(TlsSession* session, bool verify) {
    if (!session) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsSetVerifyPeer: invalid session");
        return VTNET_TLS_ERROR;
    }
    session->verifyPeer = verify;
    return VTNET_TLS_OK;
}

// Runs the handshake as far as the pipe allows: read input if wanted, let the package take a step,
// write its output, repeat. On a "retry" result the caller calls again when the pipe is ready, and
// the session's state and buffers pick up where they stopped. The other results are final.
int TlsBackendSChannel::tlsConnect(TlsSession* session) {
    if (!session) return VTNET_TLS_ERROR;
    TlsSession& s = *session;
    int& state = s.handshakeState;
    // A finished handshake is not run again. Success is repeated, but a failed negotiation is
    // reported as such only once; later calls get the general error.
    if (state == VTNET_TLS_OK || state == VTNET_TLS_ERROR || state == VTNET_TLS_NEGOTIATION_FAILED) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: called after handshake");
        return state == VTNET_TLS_OK ? VTNET_TLS_OK : VTNET_TLS_ERROR;
    }
    for (;;) {
        // More input when the package asked for it, or when it has consumed all of it.
        const bool wantsInput =
            state == kTlsNeedMoreInput ||
            (state == VTNET_TLS_RETRY_READ && (s.handshakeInput.used == 0 || s.inputIncomplete));
        if (s.handshakeStarted && !s.handshakeDone && wantsInput) {
            ByteBuffer& input = s.handshakeInput;
            // Also happens on a session's first read, since the buffer starts without any storage.
            if (input.bytes.empty()) input.bytes.resize(kHandshakeInputSize);
            if (input.room() == 0) {
                if (input.bytes.size() >= kMaxHandshakeInputSize) {
                    AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: handshake message beyond %u bytes",
                            kMaxHandshakeInputSize);
                    state = VTNET_TLS_ERROR;
                    break;
                }
                input.bytes.resize(input.bytes.size() * 2);
            }
            const int read =
                s.io->read(session, input.data() + input.used, static_cast<unsigned>(input.room()));
            // Returns directly, past the release below the loop, because input collected so far is
            // needed by the next call.
            if (read == VTNET_TLS_RETRY_READ) return state = VTNET_TLS_RETRY_READ;
            if (read < 0) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: read error");
                state = VTNET_TLS_ERROR;
                break;
            }
            // Zero bytes means the peer has closed the pipe, which is a failure while the
            // handshake is unfinished.
            if (read == 0) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: server disconnected");
                state = VTNET_TLS_ERROR;
                break;
            }
            input.used += static_cast<unsigned>(read);
        }
        // In the "retry write" state the last step's output is still on its way. Another step
        // would replace it and leave the server with a torn message.
        if (!s.handshakeDone && state != VTNET_TLS_RETRY_WRITE) {
            // Emptied first, so that a step without output leaves nothing to write below.
            s.handshakeOutput.release();
            state = handshakeStep(s);
            s.handshakeStarted = true;
            if (state == VTNET_TLS_ERROR || state == VTNET_TLS_NEGOTIATION_FAILED) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: doHandshakeStep failed");
                break;
            }
        }
        ByteBuffer& output = s.handshakeOutput;
        if (output.room() > 0) {
            const int written =
                s.io->write(session, output.data() + output.used, static_cast<unsigned>(output.room()));
            // The state stays "retry write" for the next call, which therefore skips reading and
            // stepping and offers the same remaining bytes.
            if (written == VTNET_TLS_RETRY_WRITE) return state = VTNET_TLS_RETRY_WRITE;
            if (written < 0) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: write error");
                state = VTNET_TLS_ERROR;
                break;
            }
            if (written == 0) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsConnect: server disconnected");
                state = VTNET_TLS_ERROR;
                break;
            }
            output.used += static_cast<unsigned>(written);
            if (output.room() > 0) {
                // For example, if the pipe takes 200 of 517 bytes, `used` becomes 200 and the next
                // round writes the other 317 without a step in between.
                state = VTNET_TLS_RETRY_WRITE;  // The pipe took part: offer it the rest.
                continue;
            }
            // The client's last message may be produced by the very step that completes the
            // handshake, so success is reported only after it has been written.
            if (s.handshakeDone) {
                state = VTNET_TLS_OK;
                break;
            }
            // The server's turn. If the last step left unused input behind and did not call it
            // incomplete, the next round steps on that before reading from the pipe.
            state = VTNET_TLS_RETRY_READ;
            continue;
        }
        // Reached with nothing to write. Both "read" states go round again for input; otherwise
        // the handshake has completed without a last message.
        if (state != VTNET_TLS_RETRY_READ && state != kTlsNeedMoreInput) break;
    }
    s.handshakeInput.release();
    s.handshakeOutput.release();
    return state;
}

// Gives the package all the input held, then sorts out three things: why it failed, if it did,
// which input it left unused, and what has to be sent. The result is a TLS result or
// kTlsNeedMoreInput, both for tlsConnect.
int TlsBackendSChannel::handshakeStep(TlsSession& s) {
    ByteBuffer& input = s.handshakeInput;
    // The package turns the second, empty buffer into SECBUFFER_EXTRA when it has not used all of
    // the input.
    std::array<SecBuffer, 2> in = {{{static_cast<unsigned long>(input.used), SECBUFFER_TOKEN, input.data()},
                                    {0, SECBUFFER_EMPTY, nullptr}}};
    std::array<SecBuffer, 2> out = {{{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}}};
    SecBufferDesc inDescription = {SECBUFFER_VERSION, static_cast<unsigned long>(in.size()), in.data()};
    SecBufferDesc outDescription = {SECBUFFER_VERSION, static_cast<unsigned long>(out.size()), out.data()};
    // The first call has no context and passes no input; later calls continue the context that the
    // first one made.
    const bool continuing = s.context.made();
    unsigned long attributes = 0;
    SECURITY_STATUS status = sspi().InitializeSecurityContextW(
        s.credential->handle(), s.context.get(), s.targetName.empty() ? nullptr : s.targetName.data(),
        kRequestFlags, 0, SECURITY_NATIVE_DREP, continuing ? &inDescription : nullptr, 0, s.context.storage(),
        &outDescription, &attributes, nullptr);
    // Both outputs are the package's allocations, and these two hold them until the function
    // returns. Anything needed longer, such as the token, has to be copied.
    const ContextBuffer token(out[0].pvBuffer);
    const ContextBuffer alertRecord(out[1].pvBuffer);
    // Only a first call that succeeds gives a usable handle, so a failed one must not leave the
    // context marked as made.
    if (!continuing && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) s.context.markMade();

    bool negotiationFailed = false;
    // An alert without a token means the package itself gave up, so this one is logged as
    // generated here.
    if (out[1].cbBuffer > 0 && out[0].cbBuffer == 0) {
        const std::span record(static_cast<const std::uint8_t*>(out[1].pvBuffer), out[1].cbBuffer);
        if (const auto alert = parseTlsAlertRecord(record, kTlsRecordHeaderSize)) {
            logAlert(*alert, false);
            negotiationFailed = alert->isNegotiationFailure();
        }
    } else if (FAILED(status) && status != SEC_E_INCOMPLETE_MESSAGE) {
        // The package may keep the server's alert to itself; before the keys are agreed it is plaintext.
        const std::span record(input.data(), input.used);
        // Bytes 3 and 4 of a record hold its length. A plaintext alert is exactly two bytes, a
        // level and a description; an encrypted one is longer, and its bytes must not be read as
        // an alert.
        constexpr std::uint8_t kPlainAlertLength[] = {0, 2};
        if (record.size() >= kTlsRecordHeaderSize + 2 &&
            std::equal(std::begin(kPlainAlertLength), std::end(kPlainAlertLength), record.begin() + 3)) {
            if (const auto alert = parseTlsAlertRecord(record, kTlsRecordHeaderSize)) {
                logAlert(*alert, true);
                negotiationFailed = alert->isNegotiationFailure();
            }
        }
        // Or the server chose a version that this session does not offer.
        if (const auto version = parseServerHelloVersion(record)) {
            // For example, a session offering only TLS 1.2 that is answered with 0x0301 compares
            // the TLS 1.0 bit with the TLS 1.2 bit, gets 0, and reports a failed negotiation
            // rather than a general error.
            negotiationFailed =
                negotiationFailed || (clientProtocolOf(*version) & s.credential->protocols()) == 0;
        }
    }

    std::span<const std::uint8_t> extra;
    s.inputIncomplete = status == SEC_E_INCOMPLETE_MESSAGE;
    // The package gives only the number of unused bytes, and they are the last ones. With 5000
    // bytes of input and 1200 unused, they start at offset 3800.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= input.used) {
        extra = {input.data() + input.used - in[1].cbBuffer, in[1].cbBuffer};
    } else if (!s.inputIncomplete) {
        // Everything was consumed. After an incomplete message the input has to stay instead,
        // because the next read appends to it.
        input.used = 0;
    }

    if (status == SEC_E_OK) {
        s.handshakeDone = true;
        // Runs while `extra` still points into the handshake input. Clearing the input first would
        // lose track of records that arrived along with the last handshake message.
        if (!completeHandshake(s, extra)) status = SEC_E_CERT_UNKNOWN;
        extra = {};
        input.used = 0;
    }
    if (!extra.empty()) {
        // Source and destination lie in one buffer and may overlap, hence memmove. In the example
        // above, 1200 bytes go to the front and the next read continues at offset 1200.
        std::memmove(input.data(), extra.data(), extra.size());
        input.used = extra.size();
    }

    // SEC_E_OK counts too, as the completing step may still have a message for the server. When
    // completeHandshake has refused the certificate, `status` is an error by now and the token is
    // dropped.
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && out[0].cbBuffer > 0) {
        const auto* const bytes = static_cast<const std::uint8_t*>(out[0].pvBuffer);
        s.handshakeOutput.bytes.assign(bytes, bytes + out[0].cbBuffer);
        s.handshakeOutput.used = 0;
    }
    // Takes precedence over the status, which would come out as the general error.
    if (negotiationFailed) return VTNET_TLS_NEGOTIATION_FAILED;
    return toVtnetErrorCode(status);
}

// After the package has completed the handshake: false when the server's certificate is refused.
bool TlsBackendSChannel::completeHandshake(TlsSession& s, std::span<const std::uint8_t> extra) {
    // The sizes come first because the record buffers below are made from them.
    if (sspi().QueryContextAttributesW(s.context.get(), SECPKG_ATTR_STREAM_SIZES, &s.sizes) != SEC_E_OK) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsHandshakeStep: QueryContextAttributes failed");
        return false;
    }
    // Also runs when the session was resumed: a reused credential does not stand in for the check.
    // It comes before the cache store, so a refused server leaves no credential there.
    if (!verifyServerCert(s)) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsHandshakeStep: Certificate verification failed");
        sendAlert(s, TlsAlertDescription::kBadCertificate);
        return false;
    }
    // Sized only now, so a refused session keeps empty buffers and its reads and writes fail.
    s.receiveCapacity = std::max(s.sizes.cbMaximumMessage, kMinReceiveCapacity);
    s.receiveBuffer.resize(s.sizes.cbHeader + s.receiveCapacity + s.sizes.cbTrailer);
    s.sendBuffer.resize(s.sizes.cbHeader + s.sizes.cbMaximumMessage + s.sizes.cbTrailer);
    // The first records of the server may have come with its last handshake message.
    std::copy(extra.begin(), extra.end(), s.receiveBuffer.begin());
    s.ciphertextLength = extra.size();

    SecPkgContext_SessionInfo info = {};
    const char* kind = "unknown";
    if (sspi().QueryContextAttributesW(s.context.get(), SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK) {
        kind = (info.dwFlags & SSL_SESSION_RECONNECT) != 0 ? "abbreviated (session reused)"
                                                           : "full (new session)";
    }
    AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "TLS session handshake: %s", kind);

    // Stores on every completed handshake with a host, including one that used a cached
    // credential. It is the one place that may create the cache.
    if (g_configTlsSessionReuse && !s.cacheKey.empty()) {
        if (const auto cache = this->cache(true)) cache->store(s.cacheKey, s.credential);
    }
    return true;
}

// Looks at the certificate in three stages: whether the checks could run at all, what the policy
// said, and what the chain's own trust status is. A failure at any stage refuses the server.
bool TlsBackendSChannel::verifyServerCert(TlsSession& s) {
    if (!s.verifyPeer) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4,
                "verifyServerCert: Certificate checking disabled. Succeeding.");
        return true;
    }
    PCCERT_CONTEXT remote = nullptr;
    const SECURITY_STATUS status = sspi().QueryContextAttributesW(
        s.context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&remote));
    // Takes over the certificate before the status is looked at, so that each return below
    // releases it.
    const OwnedCertificate certificate(remote);
    if (status != SEC_E_OK || !certificate) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "verifyServerCert: Error 0x%x querying remote certificate",
                static_cast<unsigned>(status));
        return false;
    }
    // A null name leaves out the name check, so a session without a host accepts any certificate
    // with a good chain and one of the allowed usages.
    const qel::internal::ChainCheck check = qel::internal::checkCertificateChain(
        *certificate, s.targetName.empty() ? nullptr : s.targetName.c_str(), kServerAuthUsages);
    // Asks first whether a step failed to run: only after both have run do the policy and trust
    // results below say something about the certificate.
    switch (check.failedStep) {
    case qel::internal::ChainCheckStep::kBuildChain:
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "verifyServerCert: error: CertGetCertificateChain failed %x",
                check.stepError);
        return false;
    case qel::internal::ChainCheckStep::kCheckPolicy:
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4,
                "verifyServerCert: CertVerifyCertificateChainPolicy failed 0x%x", check.stepError);
        return false;
    case qel::internal::ChainCheckStep::kNone: break;
    }
    if (check.policyError != 0) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4,
                "verifyServerCert: CertVerifyCertificateChainPolicy trust error: 0x%x: %s", check.policyError,
                certificateTrustErrorName(check.policyError));
        return false;
    }
    if (check.trustErrorStatus != 0) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "verifyServerCert: chain trust status error: 0x%x",
                check.trustErrorStatus);
        return false;
    }
    // The last word belongs to the check itself, even when none of the errors above was found.
    return check.trusted();
}

// Sends an alert as a record of the session, through the package: never as application data. When the
// package cannot make the record, nothing is sent.
void TlsBackendSChannel::sendAlert(TlsSession& s, TlsAlertDescription description) {
    const auto number = static_cast<std::uint8_t>(description);
    AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWriteAlert: sending Alert: %s",
            tlsAlertDescriptionName(number));
    // Without a context the package has no state from which to make a record.
    if (!s.context.made()) return;
    const bool closing = description == TlsAlertDescription::kCloseNotify;
    // Only close_notify is a warning. The others go out as fatal, including the refusal to
    // renegotiate, because the session ends with them.
    const TlsAlert alert{static_cast<std::uint8_t>(closing ? TlsAlertLevel::kWarning : TlsAlertLevel::kFatal),
                         number};
    DWORD shutdownToken = SCHANNEL_SHUTDOWN;
    SCHANNEL_ALERT_TOKEN alertToken = {SCHANNEL_ALERT, alert.level, alert.description};
    // The package has a separate control token for an orderly shutdown; other alerts carry their
    // level and number.
    SecBuffer control = closing ? SecBuffer{sizeof shutdownToken, SECBUFFER_TOKEN, &shutdownToken}
                                : SecBuffer{sizeof alertToken, SECBUFFER_TOKEN, &alertToken};
    SecBufferDesc controlDescription = {SECBUFFER_VERSION, 1, &control};
    // Only tells the package what is wanted. The bytes of the alert come from the
    // InitializeSecurityContextW call that follows, which takes no handshake input.
    SECURITY_STATUS status = sspi().ApplyControlToken(s.context.get(), &controlDescription);
    if (status != SEC_E_OK) {
        // Some packages make only a close_notify: then the alert is left out, rather than sent as data.
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWriteAlert: the package cannot send Alert %s: 0x%x",
                tlsAlertDescriptionName(number), static_cast<unsigned>(status));
        return;
    }
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription = {SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    status = sspi().InitializeSecurityContextW(s.credential->handle(), s.context.get(),
                                               s.targetName.empty() ? nullptr : s.targetName.data(),
                                               kRequestFlags, 0, SECURITY_NATIVE_DREP, nullptr, 0,
                                               s.context.storage(), &outDescription, &attributes, nullptr);
    const ContextBuffer record(out.pvBuffer);
    if (FAILED(status) || out.cbBuffer == 0) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWriteAlert: Encrypting Alert failed: err %d",
                static_cast<int>(status));
        return;
    }
    logAlert(alert, false);
    // The buffer is not cleared once written, so a session sends at most one alert, and tlsWrite
    // takes a non-empty buffer as a sign that no more data may go out.
    if (!s.parkedAlert.bytes.empty()) return;  // The session already ends with an alert.
    const auto* const bytes = static_cast<const std::uint8_t*>(out.pvBuffer);
    s.parkedAlert.bytes.assign(bytes, bytes + out.cbBuffer);
    // Behind a pending record it waits for the next tlsWrite; otherwise it goes now, as far as the pipe lets
    // it.
    if (!s.writePending) writeParkedAlert(s);
}

// Writes what is left of the parked alert: the pipe's result.
int TlsBackendSChannel::writeParkedAlert(TlsSession& s) {
    ByteBuffer& alert = s.parkedAlert;
    int written = 0;
    while (alert.room() > 0) {
        written = s.io->write(&s, alert.data() + alert.used, static_cast<unsigned>(alert.room()));
        // Blocked, closed or failed: `used` keeps the position, so a later call goes on from
        // there. With nothing left to write the function returns 0.
        if (written <= 0) return written;
        alert.used += static_cast<unsigned>(written);
    }
    return written;
}

// Fills the caller's buffer from as many records as it takes, stopping early only when the pipe
// has no more or the session ends. With records of 40 bytes and a length of 100 it copies 40, 40
// and 20, and keeps the last 20 for the next call.
int TlsBackendSChannel::tlsRead(TlsSession* session, void* buffer, unsigned length) {
    if (!session || !session->handshakeDone || session->receiveBuffer.empty()) return VTNET_TLS_ERROR;
    TlsSession& s = *session;
    if (s.ended && s.endResult != VTNET_TLS_OK) return s.endResult;
    auto* const out = static_cast<std::uint8_t*>(buffer);
    unsigned copied = 0;
    const auto takePlaintext = [&] {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(length - copied, s.plaintextLength));
        std::memcpy(out + copied, s.receiveBuffer.data() + s.plaintextCursor, n);
        copied += n;
        s.plaintextCursor += n;
        s.plaintextLength -= n;
    };
    // Data already copied goes to the caller before any result. An error that ended the session is
    // in `endResult` and is returned by the next call; a blocked read is simply tried again.
    const auto orCopied = [&](int result) { return copied > 0 ? static_cast<int>(copied) : result; };
    takePlaintext();
    while (copied < length) {
        int result = VTNET_TLS_OK;
        // Without ciphertext there is nothing to decrypt, so this goes the same way as a partial
        // record: on to the pipe.
        switch (s.ciphertextLength > 0 ? decrypt(s, result) : Decrypted::kIncomplete) {
        case Decrypted::kPlaintext: takePlaintext(); continue;
        case Decrypted::kEnded:
            if (result != VTNET_TLS_OK) return orCopied(result);
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsRead: decrpytion finished");
            return static_cast<int>(copied);
        case Decrypted::kIncomplete: break;
        }
        // The session ended in an earlier call, and its plaintext is now used up. The pipe must
        // not be read again.
        if (s.ended) return static_cast<int>(copied);
        // All plaintext has been taken, so only ciphertext need stay in place.
        if (!s.readBlocked) {
            if (s.ciphertextLength == 0) {
                s.ciphertextCursor = 0;
            } else if (s.ciphertextCursor > s.receiveCapacity / 4 * 3) {
                std::memmove(s.receiveBuffer.data(), s.receiveBuffer.data() + s.ciphertextCursor,
                             s.ciphertextLength);
                s.ciphertextCursor = 0;
            }
        }
        const std::size_t filled = s.ciphertextCursor + s.ciphertextLength;
        const int read = s.io->read(session, s.receiveBuffer.data() + filled,
                                    static_cast<unsigned>(s.receiveBuffer.size() - filled));
        // While a read is blocked, the buffer is not rearranged, so the repeated read gets the
        // same address and the same size.
        s.readBlocked = read == VTNET_TLS_RETRY_READ;
        if (read == VTNET_TLS_RETRY_READ) return orCopied(VTNET_TLS_RETRY_READ);
        if (read <= 0) {
            if (s.ciphertextLength > 0) {
                AUF_LOG(g_tlsBackendLog, auf::LL_Debug4,
                        "tlsRead: hard error, some data not decrypted and not returned to user");
            }
            // The pipe's result becomes the session's, so later reads return it without touching
            // the pipe.
            end(s, read);
            return orCopied(read);
        }
        s.ciphertextLength += static_cast<unsigned>(read);
    }
    return static_cast<int>(copied);
}

// Decrypts the record at the start of the ciphertext. A record counts as an alert only once it has been
// decrypted, so that no forged one can end the session.
TlsBackendSChannel::Decrypted TlsBackendSChannel::decrypt(TlsSession& s, int& result) {
    std::uint8_t* const record = s.receiveBuffer.data() + s.ciphertextCursor;
    // Taken before the call, because decryption works in place and may change the record.
    const bool isAlert = record[0] == kTlsAlertContentType;
    std::array<SecBuffer, 4> buffers = {
        {{static_cast<unsigned long>(s.ciphertextLength), SECBUFFER_DATA, record},
         {0, SECBUFFER_EMPTY, nullptr},
         {0, SECBUFFER_EMPTY, nullptr},
         {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc description = {SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()),
                                 buffers.data()};
    const SECURITY_STATUS status = sspi().DecryptMessage(s.context.get(), &description, 0, nullptr);
    switch (status) {
    case SEC_E_OK: break;
    // Nothing has been consumed, so the cursors stay and the next attempt sees the same bytes with
    // more behind them.
    case SEC_E_INCOMPLETE_MESSAGE: return Decrypted::kIncomplete;
    case SEC_I_CONTEXT_EXPIRED:
        // The server's close_notify, as the package reports it.
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsDecrypt: Context expired. cPtr %p, cLen %u", record,
                s.ciphertextLength);
        end(s, result = VTNET_TLS_OK);
        // Answers the server's close with our own. It follows end(), so the session counts as
        // ended whether or not the pipe takes the alert.
        sendAlert(s, TlsAlertDescription::kCloseNotify);
        return Decrypted::kEnded;
    case SEC_I_RENEGOTIATE:
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsDecrypt: Session renegotiation not supported");
        end(s, result = VTNET_TLS_ERROR);
        sendAlert(s, TlsAlertDescription::kNoRenegotiation);
        return Decrypted::kEnded;
    default:
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsDecrypt: Unspecified error: 0x%x",
                static_cast<unsigned>(status));
        end(s, result = VTNET_TLS_ERROR);
        return Decrypted::kEnded;
    }

    const SecBuffer* data = nullptr;
    const SecBuffer* extra = nullptr;
    // Starts at the second buffer, since the first went in as SECBUFFER_DATA itself and must not
    // be mistaken for the plaintext.
    for (const SecBuffer& buffer : std::span(buffers).subspan(1)) {
        if (buffer.BufferType == SECBUFFER_DATA && !data) data = &buffer;
        if (buffer.BufferType == SECBUFFER_EXTRA) extra = &buffer;
    }
    if (buffers[1].BufferType != SECBUFFER_DATA) {
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsDecrypt: Impossible branch");
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "Buf types: %d %d %d %d", buffers[0].BufferType,
                buffers[1].BufferType, buffers[2].BufferType, buffers[3].BufferType);
    }
    // With 500 bytes of ciphertext and 120 left over, the record had 380: the cursor moves on by
    // 380 and 120 bytes remain.
    const std::size_t recordLength = extra && extra->cbBuffer <= s.ciphertextLength
                                         ? s.ciphertextLength - extra->cbBuffer
                                         : s.ciphertextLength;
    s.ciphertextCursor += recordLength;
    s.ciphertextLength -= recordLength;
    std::span<const std::uint8_t> plaintext;
    if (data) plaintext = {static_cast<const std::uint8_t*>(data->pvBuffer), data->cbBuffer};

    if (isAlert) {
        // A package may keep an alert's body to itself: then it is the end of its stream, a close_notify.
        const TlsAlert alert = plaintext.size() >= 2
                                   ? TlsAlert{plaintext[0], plaintext[1]}
                                   : TlsAlert{static_cast<std::uint8_t>(TlsAlertLevel::kWarning),
                                              static_cast<std::uint8_t>(TlsAlertDescription::kCloseNotify)};
        logAlert(alert, true);
        // A mere warning: no plaintext is set, so tlsRead takes zero bytes and goes on to the next
        // record.
        if (!alert.endsSession()) return Decrypted::kPlaintext;
        const bool closeNotify =
            alert.description == static_cast<std::uint8_t>(TlsAlertDescription::kCloseNotify);
        // Only close_notify is an orderly end. After any other ending alert reads give an error,
        // and no alert is sent back.
        end(s, result = closeNotify ? VTNET_TLS_OK : VTNET_TLS_ERROR);
        if (closeNotify) sendAlert(s, TlsAlertDescription::kCloseNotify);
        return Decrypted::kEnded;
    }
    // Kept as an offset into the receive buffer, where the package left the plaintext. It lies
    // before the ciphertext cursor, so later reads from the pipe, which append after the
    // ciphertext, do not overwrite it.
    s.plaintextCursor =
        plaintext.empty() ? 0 : static_cast<std::size_t>(plaintext.data() - s.receiveBuffer.data());
    s.plaintextLength = plaintext.size();
    result = static_cast<int>(plaintext.size());
    return Decrypted::kPlaintext;
}

// Sends at most one record per call. With a largest message of 16384, a write of 40000 returns
// 16384 and the caller offers the rest again. After "retry write" the next call only finishes the
// pending record: its `data` and `length` are not looked at, so the caller should repeat the same
// ones.
int TlsBackendSChannel::tlsWrite(TlsSession* session, const void* data, unsigned length) {
    if (!session || !session->handshakeDone || session->sendBuffer.empty()) return VTNET_TLS_ERROR;
    TlsSession& s = *session;
    if (!s.writePending) {
        // The session has ended with an alert. Each further write pushes on what is left of it and
        // fails, so no data follows it.
        if (!s.parkedAlert.bytes.empty()) {
            const int written = writeParkedAlert(s);
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWrite: tried to write Alert, rc %d", written);
            return VTNET_TLS_ERROR;
        }
        const unsigned n = std::min<unsigned>(length, s.sizes.cbMaximumMessage);
        std::uint8_t* const header = s.sendBuffer.data();
        // Encryption works in place, so the plaintext is copied behind the room for the header;
        // the caller's buffer is not changed.
        std::memcpy(header + s.sizes.cbHeader, data, n);
        std::array<SecBuffer, 4> buffers = {
            {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
             {n, SECBUFFER_DATA, header + s.sizes.cbHeader},
             {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, header + s.sizes.cbHeader + n},
             {0, SECBUFFER_EMPTY, nullptr}}};
        SecBufferDesc description = {SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()),
                                     buffers.data()};
        const SECURITY_STATUS status = sspi().EncryptMessage(s.context.get(), 0, &description, 0);
        if (status != SEC_E_OK) {
            AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWrite: exit: Encryption failed: err %d",
                    static_cast<int>(status));
            sendAlert(s, TlsAlertDescription::kInternalError);
            return VTNET_TLS_ERROR;
        }
        s.sendCursor = 0;
        // Added up after the call, as the package may use less than the largest trailer it
        // announced.
        s.sendLength = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        s.sendTaken = n;
    }
    const unsigned remaining = static_cast<unsigned>(s.sendLength - s.sendCursor);
    const int written = s.io->write(session, s.sendBuffer.data() + s.sendCursor, remaining);
    if (written == VTNET_TLS_RETRY_WRITE) {
        s.writePending = true;
        return VTNET_TLS_RETRY_WRITE;
    }
    // Say 1000 bytes of plaintext make a record of 1029 and the pipe takes 600. The caller gets
    // "retry write", the next call offers the other 429, and once they are gone it returns 1000.
    if (written > 0 && static_cast<unsigned>(written) < remaining) {
        s.sendCursor += static_cast<unsigned>(written);
        s.writePending = true;
        AUF_LOG(g_tlsBackendLog, auf::LL_Debug4, "tlsWrite: exit partial write: wrote %d instead of %u",
                written, remaining);
        return VTNET_TLS_RETRY_WRITE;
    }
    s.writePending = false;
    return written > 0 ? static_cast<int>(s.sendTaken) : written;
}

// Takes the cache out under the lock, but cancels its timer after letting go, so that other
// sessions are not held up meanwhile. A session that already has a reference can finish with it;
// the cache goes with the last reference.
void TlsBackendSChannel::shutdown() {
    auf::IntrusivePtr<TlsSessionCache> cache;
    {
        const std::lock_guard lock(cacheLock_);
        cache = std::move(cache_);
        shutDown_ = true;
    }
    if (cache) cache->cancelPurge();
}

}  // namespace

const SecurityFunctionTableW* securityFunctions() {
    // Runs once, even when several threads arrive together. A failure is kept as well: later calls
    // get null without trying to load the library again.
    static const SecurityFunctionTableW* const table = []() -> const SecurityFunctionTableW* {
        // Never unloaded: sessions and credentials may outlive any backend.
        static qel::internal::SystemLibrary library;
        static INIT_SECURITY_INTERFACE_W initialise = nullptr;
        if (!library.load(L"secur32.dll", {{"InitSecurityInterfaceW", initialise}}) || !initialise) {
            return nullptr;
        }
        return initialise();
    }();
    return table;
}

ITlsBackend* createTlsBackendSChannel() {
    AUF_LOG(g_vtnetLog, auf::LL_Debug4, "Creating TLS SChannel backend");
    // Tests the table before making a backend, which relies on it in every later call. For
    // getTlsBackend, null here is fatal.
    if (!securityFunctions()) return nullptr;
    return new TlsBackendSChannel();
}

}  // namespace internal
}  // namespace vtnet
