#include "net/connect/http/http_operation.hpp"

#include <utility>

#include "auf/call.hpp"
#include "auf/random.hpp"
#include "net/connect/http/log.hpp"
#include "net/connect/http/ntlm_authenticator.hpp"
#include "net/socket/socket_options_impl.hpp"
#include "net/socket/strand_of.hpp"
#include "qel/pii.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

using auf::IntrusivePtr;

namespace {

constexpr int kUnauthorized = 401;
constexpr int kProxyAuthenticationRequired = 407;
constexpr std::string_view kNtlmScheme = "NTLM";

}  // namespace

HttpOperation::HttpOperation(const IntrusivePtr<auf::ThreadPoolTransport>& transport, HttpTlsMode tlsMode,
                             std::string host, std::string method, std::string target,
                             IntrusivePtr<ProxyCredentials> credentials)
    : AsyncOperation(nullptr, nullptr, strandOf(transport)),
      tlsMode_(tlsMode),
      host_(std::move(host)),
      method_(std::move(method)),
      target_(std::move(target)),
      credentials_(std::move(credentials)) {
    AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace, "ctor");
}

HttpOperation::~HttpOperation() {
    AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace, "dtor");
    destructOperationCore();
}

void HttpOperation::start(IntrusivePtr<StreamSocketOptions> streamOptions,
                          IntrusivePtr<SocketConnectOptions> connectOptions, unsigned flags) {
    startOperationCore();
    const ProgressScope progress{*this};
    if (!progress) return;
    headers_.try_emplace("Host", host_);
    if (!streamOptions) streamOptions = auf::makeIntrusive<StreamSocketOptions>();
    if (!connectOptions) connectOptions = auf::makeIntrusive<SocketConnectOptions>();
    if (connectOptions->proxyType() == ProxyType::kHttp) streamOptions->impl()->setProxyInfo(*connectOptions);
    connection_.streamOptions = std::move(streamOptions);
    connection_.flags = flags;
    // A copy, since the operation writes into it.
    connection_.connectOptions = auf::makeIntrusive<StreamSocketConnectOptions>();
    *connection_.connectOptions = *connectOptions;
    connection_.address = Address::fromString(connectOptions->proxyAddress(), connectOptions->proxyPort());
    if (!connection_.address) {
        // A proxy given by name is itself reached directly.
        connection_.connectOptions->setProxy(ProxyType::kNone, "", 0);
        connection_.host = connectOptions->proxyAddress();
        connection_.port = connectOptions->proxyPort();
    }
    auf::post(strand(), [self = IntrusivePtr(this)] { self->begin(); });
}

void HttpOperation::begin() {
    if (const ProgressScope progress{*this}) {
        // A request that would not stay on its lines is never sent, nor is a connection made for it.
        if (!isSafeRequestHead(method_, target_, headers_)) {
            AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Debug4, "Refusing an unsafe request to %s",
                           qel::PiiOmittedString(host_.c_str()));
            requestFailure(nullptr, 0);
            return;
        }
        sendRequest(headers_);
    }
}

HttpSerializer* HttpOperation::serializer() {
    if (serializer_ && !serializer_->closesAfterResponse()) return serializer_.get();
    if (serializer_) serializer_->cancel();  // its answer is no longer wanted
    if (connectOperation_) connectOperation_->cancel();
    serializer_ = auf::makeIntrusive<HttpSerializer>(strand(), tlsMode_ == HttpTlsMode::kTlsFirst, host_);
    if (connection_.address) {
        const auto ports = connection_.connectOptions->portSpecification();
        const IntrusivePtr<Address> local = ports ? Address::any(*ports) : Address::any(0);
        // A later connection must not claim the same local port again.
        connection_.connectOptions->setPortSpecification({});
        connectOperation_ =
            connectTCPAsyncEx(local, connection_.address, strand(), serializer_, serializer_->connectTag(),
                              connection_.streamOptions, connection_.flags);
    } else {
        connectOperation_ = connectTCPHostAsync(
            connection_.host.c_str(), connection_.port, strand(), serializer_, serializer_->connectTag(),
            connection_.streamOptions, connection_.connectOptions, connection_.flags);
    }
    return serializer_.get();
}

void HttpOperation::sendRequest(const RequestHeaders& headers) {
    serializer()->sendRequest(method_, target_, headers, IntrusivePtr<IHttpSerializerDelegate>(this));
}

void HttpOperation::requestHeadersSent(HttpSerializer& /*serializer*/) {
    if (const ProgressScope progress{*this}) {
        AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace, "requestBodyDone()");
    }
}

void HttpOperation::responseHeadersReceived(HttpSerializer& serializer, int status,
                                            const ResponseHeaders& headers) {
    if (const ProgressScope progress{*this}) {
        statusCode_ = status;
        const bool repeated = answerChallenges(status, headers);
        if (!repeated) {
            AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace, "Final response received: %u",
                           static_cast<unsigned>(status));
            final_ = true;
        }
        responseHeaders(serializer, final_, status, headers);
    }
}

bool HttpOperation::answerChallenges(int status, const ResponseHeaders& headers) {
    if (status != kUnauthorized && status != kProxyAuthenticationRequired) return false;
    const bool proxy = status == kProxyAuthenticationRequired;
    const auto [first, last] = headers.equal_range(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    for (auto challenge = first; credentials_ && challenge != last; ++challenge) {
        if (!authenticator_ && challenge->second == kNtlmScheme) {
            authenticator_ = auf::makeIntrusive<NtlmAuthenticator>();
        }
        std::string answer;
        if (authenticator_ &&
            authenticator_->respond(challenge->second, answer, *credentials_, auf::randomUInt64())) {
            AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace,
                           "Resending request with authentication details");
            RequestHeaders repeated = headers_;
            repeated[proxy ? "Proxy-Authorization" : "Authorization"] = std::move(answer);
            sendRequest(repeated);
            return true;
        }
    }
    AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Debug4, "Unknown authentication algorithm");
    return false;
}

void HttpOperation::requestCompleted(HttpSerializer& serializer) {
    if (const ProgressScope progress{*this}) {
        if (final_) responseComplete(serializer);
    }
}

void HttpOperation::requestFailed(HttpSerializer& serializer, int code) {
    if (const ProgressScope progress{*this}) requestFailure(&serializer, code);
}

void HttpOperation::responseHeaders(HttpSerializer& serializer, bool /*final*/, int /*status*/,
                                    const ResponseHeaders& /*headers*/) {
    serializer.discardResponseBody();
}

void HttpOperation::responseComplete(HttpSerializer& /*serializer*/) { complete(); }

void HttpOperation::requestFailure(HttpSerializer* /*serializer*/, int /*code*/) { complete(); }

void HttpOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_httpOperationLog, this, auf::LL_Trace, "onTerminalStateReached()");
    if (status() == Status::kCompleted) completed();
    if (connectOperation_) {
        connectOperation_->cancel();
        connectOperation_.reset();
    }
    if (serializer_) {
        serializer_->cancel();
        serializer_.reset();
    }
}

}  // namespace vtnet::internal
