#include "net/connect/http/http_proxy_connect_operation.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "net/connect/http/log.hpp"

namespace vtnet::internal {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace {

constexpr int kNoStatus = 0;
constexpr int kSuccessFirst = 200;
constexpr int kSuccessLast = 299;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kProxyAuthenticationRequired = 407;
constexpr int kBadGateway = 502;
constexpr int kServiceUnavailable = 503;
constexpr int kGatewayTimeout = 504;

bool isSuccess(int status) { return status >= kSuccessFirst && status <= kSuccessLast; }

HttpProxyConnectOperation::ErrorCode errorCodeOf(int status) {
    using Code = HttpProxyConnectOperation::ErrorCode;
    switch (status) {
    case kBadGateway:
    case kServiceUnavailable:
    case kGatewayTimeout: return Code::kNoRoute;
    case kNoStatus: return Code::kRequestFailed;
    case kForbidden: return Code::kForbidden;
    case kUnauthorized:
    case kProxyAuthenticationRequired: return Code::kAuthenticationFailed;
    default: return Code::kOtherStatus;
    }
}

// The request target and Host header, with the port printed unsigned. A name never holds a colon, so a host
// that does is an IPv6 literal, which stands in brackets unless it came in them, to keep its colons apart
// from the port's.
std::string destinationOf(const char* host, int port) {
    const std::string_view name = host ? host : "";
    const bool bare = name.find(':') == name.npos || name.starts_with('[');
    const std::string authority = bare ? std::string(name) : "[" + std::string(name) + "]";
    return authority + ":" + std::to_string(static_cast<unsigned>(port));
}

}  // namespace

HttpProxyConnectOperation::HttpProxyConnectOperation(IntrusivePtr<IStreamSocketDelegate> resultDelegate,
                                                     IntrusivePtr<IStreamSocketDelegate> hostDelegate,
                                                     AsyncTag* tag,
                                                     const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                                     IntrusivePtr<StreamSocketOptions> streamOptions,
                                                     const char* host, int port,
                                                     IntrusivePtr<ProxyCredentials> credentials)
    : HttpOperation(transport, HttpTlsMode::kPlain, destinationOf(host, port), "CONNECT",
                    destinationOf(host, port), std::move(credentials)),
      streamOptions_(std::move(streamOptions)),
      resultDelegate_(std::move(resultDelegate)),
      hostDelegate_(std::move(hostDelegate)),
      tag_(tag) {
    setRequestHeader("Host", destinationOf(host, port));
}

HttpProxyConnectOperation::~HttpProxyConnectOperation() = default;

void HttpProxyConnectOperation::responseComplete(HttpSerializer& serializer) {
    if (isSuccess(statusCode())) {
        serializer_ = IntrusivePtr(&serializer);
    } else {
        errorCode_ = errorCodeOf(statusCode());
    }
    complete();
}

void HttpProxyConnectOperation::requestFailure(HttpSerializer* /*serializer*/, int /*code*/) {
    errorCode_ = kRequestFailed;
    complete();
}

void HttpProxyConnectOperation::completed() {
    if (!serializer_) {
        resultDelegate_->error(tag_, errorCode_);
        return;
    }
    const IntrusivePtr<StreamSocket> socket =
        serializer_->decouple(hostDelegate_, pathTag(tag_, -kTunnelTagOffset));
    serializer_.reset();
    if (socket) {
        resultDelegate_->connected(socket, tag_);
    } else {
        AUF_LOG_OBJECT(g_httpProxyConnectLog, this, auf::LL_Debug4,
                       "Apparently proxy disconnected. Response code: %u",
                       static_cast<unsigned>(statusCode()));
        resultDelegate_->error(tag_, kTunnelLost);
    }
}

}  // namespace vtnet::internal
