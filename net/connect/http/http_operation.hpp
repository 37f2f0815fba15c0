// One HTTP request with its answer, on a connection to an HTTP proxy.
#pragma once

#include <cstdint>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/connect/http/http_authenticator.hpp"
#include "net/connect/http/http_message.hpp"
#include "net/connect/http/http_serializer.hpp"
#include "net/connect/http/proxy_credentials.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet::internal {

// How the connection is opened before the request goes on it.
enum class HttpTlsMode : int {
    kPlain = 0,
    kTlsFirst = 1,  // TLS to the host on the connection before the first request
};

// Sends one request to the proxy of the connect options given to `start`, repeats it with an answer to each
// authentication challenge it can answer, and hands the final answer to the hooks of a subclass. Its steps
// run one at a time on a strand of the transport given, which is where the hooks run too. Construct and
// start on any thread.
class HttpOperation : public auf::AsyncOperation, public IHttpSerializerDelegate {
public:
    HttpOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport, HttpTlsMode tlsMode,
                  std::string host, std::string method, std::string target,
                  auf::IntrusivePtr<ProxyCredentials> credentials);
    ~HttpOperation() override;

    // `streamOptions` may be null (then defaults); the connect options name the proxy and may carry a local
    // port range. The options record the proxy when it is an HTTP one. `flags` go to the connect.
    using auf::AsyncOperation::start;
    void start(auf::IntrusivePtr<StreamSocketOptions> streamOptions,
               auf::IntrusivePtr<SocketConnectOptions> connectOptions, unsigned flags);

    // Sets a request header, replacing one of the same name (in any case). Before `start` only.
    void setRequestHeader(std::string name, std::string value) {
        headers_[std::move(name)] = std::move(value);
    }

    // The status of the last answer.
    int statusCode() const { return statusCode_; }

protected:
    // The hooks, each on the strand and inside a progress scope. The defaults: the headers hook drops the
    // body, the complete and failure hooks complete the operation, the others do nothing.
    virtual void responseHeaders(HttpSerializer& serializer, bool final, int status,
                                 const ResponseHeaders& headers);
    virtual void responseComplete(HttpSerializer& serializer);
    // `serializer` is null for a request that could not be written at all.
    virtual void requestFailure(HttpSerializer* serializer, int code);
    // Runs first in the terminal step, only when the operation completed; the serializer of the final answer
    // may be decoupled here.
    virtual void completed() {}

    // The strand that the operation's steps run on.
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand() const { return transport(); }

private:
    void onTerminalStateReached() override;

    // IHttpSerializerDelegate, each on the strand.
    void requestHeadersSent(HttpSerializer& serializer) override;
    void responseHeadersReceived(HttpSerializer& serializer, int status,
                                 const ResponseHeaders& headers) override;
    void requestCompleted(HttpSerializer& serializer) override;
    void requestFailed(HttpSerializer& serializer, int code) override;

    void begin();
    // True when a repeated request with an answer to one of the challenges is on its way.
    bool answerChallenges(int status, const ResponseHeaders& headers);
    // The connection for the next request: the current one unless it closes after its answer.
    HttpSerializer* serializer();
    void sendRequest(const RequestHeaders& headers);

    const HttpTlsMode tlsMode_;
    const std::string host_;
    const std::string method_;
    const std::string target_;
    RequestHeaders headers_;
    const auf::IntrusivePtr<ProxyCredentials> credentials_;
    auf::IntrusivePtr<IHttpAuthenticator> authenticator_;
    auf::IntrusivePtr<HttpSerializer> serializer_;
    auf::IntrusivePtr<auf::AsyncOperation> connectOperation_;
    int statusCode_ = 0;
    bool final_ = false;

    // Where the connection goes: the proxy's address, or its name and port.
    struct Target {
        auf::IntrusivePtr<Address> address;
        std::string host;
        int port = -1;
        auf::IntrusivePtr<StreamSocketConnectOptions> connectOptions;
        auf::IntrusivePtr<StreamSocketOptions> streamOptions;
        unsigned flags = 0;
    } connection_;
};

}  // namespace vtnet::internal
