// A host's view of DTLS-SRTP: the library never touches the media socket. Each endpoint hands the datagrams
// it receives to its session and sends what comes out; once the handshake is done it takes the SRTP keys and
// checks the peer's fingerprint. Both endpoints run on one strand, so their members need no lock.
#include "srtp_keys.hpp"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/auf_log2.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "qel/hash.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/datagram_socket.hpp"
#include "vtnet/dtls.hpp"

namespace demo {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;

constexpr unsigned kPatienceUs = 30'000'000;
constexpr unsigned kDatagramBytes = 2048;
constexpr int kValiditySeconds = 24 * 60 * 60;

auf::LogComponent* g_log =
    auf::createLogComponent("demo.srtp", "The example host's SRTP key agreement", true);

// A certificate of this process for `subject`, and its SHA-256 fingerprint.
struct Identity {
    explicit Identity(const char* subject) {
        vtnet::X509CertName* name = vtnet::x509NameEncode(subject);
        const int now = static_cast<int>(std::time(nullptr));
        certificate =
            vtnet::getSelfSignedCert(name, now, now + kValiditySeconds, qel::HashAlgorithm::kSha256, nullptr);
        vtnet::x509NameDestroy(name);
        good = certificate && vtnet::getCertHash(certificate, qel::HashAlgorithm::kSha256, &fingerprint);
    }
    ~Identity() { vtnet::destroyCert(certificate); }
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;

    vtnet::X509Cert* certificate = nullptr;
    vtnet::CertHash fingerprint = {};
    bool good = false;
};

bool operator==(const vtnet::CertHash& a, const vtnet::CertHash& b) {
    return a.length == b.length && std::equal(a.hash, a.hash + a.length, b.hash);
}

class Endpoint final : public auf::Object, public vtnet::IDatagramSocketDelegate {
public:
    using IDatagramSocketDelegate::error;

    Endpoint(bool server, const IntrusivePtr<auf::ThreadPoolTransport>& transport)
        : server_(server),
          transport_(transport),
          identity_(server ? "CN=demo server" : "CN=demo client"),
          session_(identity_.good ? vtnet::dtlsCreate(server, identity_.certificate) : nullptr) {}
    ~Endpoint() override { vtnet::dtlsDestroy(session_); }

    // Any thread. `bound` follows.
    void bind() {
        bind_ = vtnet::bindUDPAsync(vtnet::Address::fromString("127.0.0.1", 0), transport_,
                                    IntrusivePtr(this), nullptr);
    }

    // On the strand, once both are bound: `peer` is the other endpoint, whose fingerprint came by signalling.
    void begin(Endpoint& peer) {
        peer_ = peer.socket_->localAddress();
        expectedFingerprint_ = peer.identity_.fingerprint;
        if (!session_) {
            finish(false);
        } else if (!server_) {
            step(nullptr, 0);  // the client speaks first
        }
    }

    void close() {
        if (socket_) socket_->clearDelegate();
        socket_.reset();
        bind_.reset();
    }

    auf::Event boundEvent;
    auf::Event finished;
    bool agreed = false;
    vtnet::DtlsSrtpParameters srtp = {};

private:
    void bound(const IntrusivePtr<vtnet::DatagramSocket>& socket, AsyncTag* /*tag*/) override {
        socket_ = socket;
        socket_->addInputBuffer(datagram_, nullptr);
        boundEvent.post();
    }

    void packetReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, unsigned bytes,
                        const IntrusivePtr<vtnet::Address>& /*source*/, AsyncTag* /*tag*/) override {
        step(datagram_->data(), bytes);
        if (socket_) socket_->addInputBuffer(datagram_, nullptr);
    }

    void error(AsyncTag* /*tag*/, int code) override {
        AUF_LOG(g_log, auf::LL_Debug1, "A UDP socket failed with code %d", code);
        finish(false);
    }

    // Feeds one datagram (or none) to the handshake and sends what it answers.
    void step(unsigned char* data, unsigned bytes) {
        vtnet::TlsBuf in{data, bytes};
        vtnet::TlsBuf out;
        vtnet::tlsBufInit(&out);
        for (;;) {
            const int result = server_ ? vtnet::dtlsAccept(session_, &in, &out, nullptr)
                                       : vtnet::dtlsConnect(session_, &in, &out);
            if (out.len != 0) {
                socket_->sendtoAsync(peer_, vtnet::SimpleBuffer::createWithData(out.data, out.len), nullptr);
            }
            vtnet::tlsBufFree(&out);
            if (result == vtnet::VTNET_DTLS_WANT_WRITE) {
                in = {nullptr, 0};
                continue;
            }
            if (result == vtnet::VTNET_DTLS_DONE) finish(true);
            if (result != vtnet::VTNET_DTLS_WANT_READ && result != vtnet::VTNET_DTLS_DONE) finish(false);
            return;
        }
    }

    void finish(bool done) {
        if (finishedOnce_) return;
        finishedOnce_ = true;
        if (done && vtnet::getDtlsSrtpParameters(session_, &srtp)) {
            vtnet::X509Cert* peerCertificate = vtnet::tlsGetPeerCert(session_);
            vtnet::CertHash fingerprint = {};
            agreed = peerCertificate &&
                     vtnet::getCertHash(peerCertificate, qel::HashAlgorithm::kSha256, &fingerprint) &&
                     fingerprint == expectedFingerprint_;
            vtnet::destroyCert(peerCertificate);
            AUF_LOG(g_log, auf::LL_Debug1, "The %s agreed on SRTP profile %d; the peer's fingerprint %s",
                    server_ ? "server" : "client", srtp.srtpProfileId, agreed ? "matches" : "does not match");
        } else {
            AUF_LOG(g_log, auf::LL_Debug1, "The %s's DTLS handshake failed", server_ ? "server" : "client");
        }
        finished.post();
    }

    const bool server_;
    const IntrusivePtr<auf::ThreadPoolTransport> transport_;
    const Identity identity_;
    vtnet::TlsSession* const session_;
    const IntrusivePtr<vtnet::SimpleBuffer> datagram_ = vtnet::SimpleBuffer::createWithSize(kDatagramBytes);
    IntrusivePtr<auf::AsyncOperation> bind_;
    IntrusivePtr<vtnet::DatagramSocket> socket_;
    IntrusivePtr<vtnet::Address> peer_;
    vtnet::CertHash expectedFingerprint_ = {};
    bool finishedOnce_ = false;
};

}  // namespace

bool agreeSrtpKeys() {
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto client = auf::makeIntrusive<Endpoint>(false, strand);
    const auto server = auf::makeIntrusive<Endpoint>(true, strand);
    client->bind();
    server->bind();
    bool finished = client->boundEvent.wait(kPatienceUs) && server->boundEvent.wait(kPatienceUs);
    if (finished) {
        auf::post(strand, [&] {
            server->begin(*client);
            client->begin(*server);
        });
        finished = client->finished.wait(kPatienceUs) && server->finished.wait(kPatienceUs);
    }
    const bool agreed =
        finished && client->agreed && server->agreed &&
        client->srtp.srtpProfileId == server->srtp.srtpProfileId &&
        std::equal(std::begin(client->srtp.keyingMaterial), std::end(client->srtp.keyingMaterial),
                   std::begin(server->srtp.keyingMaterial));
    if (agreed) AUF_LOG(g_log, auf::LL_Debug1, "Both ends hold the same SRTP keys");
    auf::Event closed;
    auf::post(strand, [&] {
        client->close();
        server->close();
        vtnet::dtlsSrtpParametersFreeMkiBuffer(&client->srtp);
        vtnet::dtlsSrtpParametersFreeMkiBuffer(&server->srtp);
        closed.post();
    });
    closed.wait();
    return agreed;
}

}  // namespace demo
